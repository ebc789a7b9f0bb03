// The host's OLE drop target and its registrations on the web view's windows. Every call ends
// inside it: nothing dragged in reaches the page, and no exception reaches OLE.
#include "host/page/drop_target_win.hpp"

#include <shellapi.h>

#include <optional>
#include <utility>

#include "common/utf.hpp"
#include "host/exception_boundary.hpp"
#include "host/win32/com_win.hpp"
#include "common/handles_win.hpp"

namespace cart::host {
namespace {

// The dragged file list (CF_HDROP), or nothing when the data holds none or it cannot be read.
// Without `keep_paths` every entry is still read, and the list comes back empty: only whether it
// could be read counts.
std::optional<std::vector<std::string>> read_file_list(IDataObject* data, bool keep_paths) {
  if (!data) return std::nullopt;
  FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  StorageMedium medium;
  if (FAILED(data->GetData(&format, medium.put()))) return std::nullopt;
  if (medium->tymed != TYMED_HGLOBAL || !medium->hGlobal) return std::nullopt;

  const GlobalMemoryLock locked(medium->hGlobal);
  const auto drop = static_cast<HDROP>(locked.get());
  if (!drop) return std::nullopt;

  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  std::vector<std::string> paths;
  if (keep_paths) paths.reserve(count);
  for (UINT i = 0; i < count; ++i) {
    const UINT length = DragQueryFileW(drop, i, nullptr, 0);
    if (length == 0) return std::nullopt;
    std::wstring path(length + 1, L'\0');
    if (DragQueryFileW(drop, i, path.data(), length + 1) != length) return std::nullopt;
    path.resize(length);
    if (keep_paths) paths.push_back(narrow(path));
  }
  return paths;
}

class DropTarget final : public ComObject<DropTarget, IDropTarget> {
public:
  DropTarget(HWND container, DragDropObserver observer, ErrorParker park)
      : container_(container), observer_(std::move(observer)), park_(std::move(park)) {}

  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL point,
                                      DWORD* effect) override {
    return guarded(effect, [&] {
      // Nothing is taken from content without files, and the mark of an earlier file drag
      // must not turn this drag's moves into events.
      valid_ = false;
      effect_ = DROPEFFECT_NONE;
      std::optional<std::vector<std::string>> paths = read_file_list(data, observer_ != nullptr);
      if (!paths) return;
      valid_ = true;
      effect_ = DROPEFFECT_COPY;
      raise({DragDropEvent::Kind::Enter, std::move(*paths), client_point(point)});
    });
  }

  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL point, DWORD* effect) override {
    return guarded(effect, [&] {
      if (valid_) raise({DragDropEvent::Kind::Over, {}, client_point(point)});
    });
  }

  HRESULT STDMETHODCALLTYPE DragLeave() override {
    return guarded(nullptr, [&] {
      if (valid_) raise({DragDropEvent::Kind::Leave, {}, {}});
    });
  }

  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL point, DWORD* effect) override {
    return guarded(effect, [&] {
      // The effect was decided at the drag's entry; the list is read again only for an observer.
      if (!valid_ || !observer_) return;
      std::optional<std::vector<std::string>> paths = read_file_list(data, true);
      if (!paths) return;
      raise({DragDropEvent::Kind::Drop, std::move(*paths), client_point(point)});
    });
  }

private:
  // OLE gets the effect decided so far whatever the observer did.
  template <typename F>
  HRESULT guarded(DWORD* effect, F&& body) {
    run_or_park(park_, body);
    if (effect) *effect = effect_;
    return S_OK;
  }

  POINT client_point(POINTL screen) const {
    POINT p{screen.x, screen.y};
    ScreenToClient(container_, &p);
    return p;
  }

  void raise(const DragDropEvent& event) {
    if (observer_) observer_(event);
  }

  HWND container_;
  DragDropObserver observer_;
  ErrorParker park_;
  bool valid_ = false;
  DWORD effect_ = DROPEFFECT_NONE;
};

BOOL CALLBACK collect_child(HWND child, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
  return TRUE;
}

}  // namespace

Microsoft::WRL::ComPtr<IDropTarget> make_drop_target(HWND container, DragDropObserver observer,
                                                     ErrorParker park) {
  return make_com_object<DropTarget>(container, std::move(observer), std::move(park));
}

void DropRegistrations::take_over_children(HWND container, IDropTarget* target) {
  std::vector<HWND> children;
  EnumChildWindows(container, collect_child, reinterpret_cast<LPARAM>(&children));
  for (HWND child : children) {
    RevokeDragDrop(child);   // fails harmlessly where nothing was registered
    if (SUCCEEDED(RegisterDragDrop(child, target))) windows_.push_back(child);
  }
}

DropRegistrations::~DropRegistrations() {
  for (HWND window : windows_) {
    if (IsWindow(window)) RevokeDragDrop(window);
  }
}

}  // namespace cart::host
