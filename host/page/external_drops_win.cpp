// The takeover of external drops: the runtime's own acceptance off, and the host's drop target on
// every window the web view has in its container.
#include "host/page/external_drops_win.hpp"

namespace cart::host {

void ExternalDrops::take_over(ICoreWebView2Controller* controller, HWND container, ShellEvents* events) {
  ComPtr<ICoreWebView2Controller4> controller4;
  if (SUCCEEDED(controller->QueryInterface(IID_PPV_ARGS(&controller4))) && controller4)
    controller4->put_AllowExternalDrop(FALSE);
  if (!container) return;
  // RegisterDragDrop needs OLE, not only COM, on this thread.
  if (!ole_) ole_.emplace(Apartment::Kind::Ole);
  // Nothing in this program acts on a drag as it passes: the target is there only to take the
  // drop away from the page, so it has no observer.
  target_ = make_drop_target(container, nullptr, [events](std::exception_ptr error) {
    if (events) events->park(error);
  });
  registrations_.emplace();
  registrations_->take_over_children(container, target_.Get());
}

void ExternalDrops::revoke() {
  registrations_.reset();
  target_.Reset();
}

}  // namespace cart::host
