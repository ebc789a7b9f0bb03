#pragma once
// The host's takeover of everything dragged into the web view from outside: the runtime's own
// acceptance switched off and the host's drop target on the web view's windows, so that nothing
// dropped reaches the page. Windows only.
#include <windows.h>
#include <ole2.h>

#include <optional>

#include "host/win32/com_win.hpp"
#include "host/page/drop_target_win.hpp"
#include "host/shell.hpp"
#include "host/webview2/webview2_win.hpp"

namespace cart::host {

class ExternalDrops {
public:
  ExternalDrops() = default;
  ExternalDrops(const ExternalDrops&) = delete;
  ExternalDrops& operator=(const ExternalDrops&) = delete;
  ~ExternalDrops() { revoke(); }

  // AllowExternalDrop off when the controller offers it, and the host's target on every child
  // window `container` has now.
  void take_over(ICoreWebView2Controller* controller, HWND container, ShellEvents* events);

  // Revokes the registrations; call it while their windows still exist.
  void revoke();

private:
  // Declared first so that it is torn down last, after every registration is revoked.
  std::optional<Apartment> ole_;
  ComPtr<IDropTarget> target_;
  std::optional<DropRegistrations> registrations_;
};

}  // namespace cart::host
