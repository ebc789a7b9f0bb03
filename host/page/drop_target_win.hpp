#pragma once
// The host's own OLE drop target: it takes everything dragged into the web view from outside, so
// that nothing dropped ever reaches the page, and tells an observer where files are dragged.
#include <windows.h>
#include <ole2.h>

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include <wrl/client.h>

namespace cart::host {

struct DragDropEvent {
  enum class Kind { Enter, Over, Drop, Leave };
  Kind kind = Kind::Enter;
  std::vector<std::string> paths;   // Enter and Drop: full paths in the dragged list's order
  POINT position{};                 // physical pixels in the container's client area
};

using DragDropObserver = std::function<void(const DragDropEvent&)>;
// Where an exception thrown by the observer goes; it never crosses into OLE.
using ErrorParker = std::function<void(std::exception_ptr)>;

// A drop target for the web view whose container is `container`. `observer` may be empty (the
// program's own takeover has none): the target then only decides the drag's effect.
Microsoft::WRL::ComPtr<IDropTarget> make_drop_target(HWND container, DragDropObserver observer,
                                                     ErrorParker park);

// The windows a drop target has been registered on; revokes them when it goes away.
class DropRegistrations {
public:
  DropRegistrations() = default;
  DropRegistrations(const DropRegistrations&) = delete;
  DropRegistrations& operator=(const DropRegistrations&) = delete;
  ~DropRegistrations();

  // Replaces whatever drop target each current child window of `container` has with `target`.
  // A child that refuses keeps its own; OLE must be initialised on this thread.
  void take_over_children(HWND container, IDropTarget* target);
  const std::vector<HWND>& windows() const { return windows_; }

private:
  std::vector<HWND> windows_;
};

}  // namespace cart::host
