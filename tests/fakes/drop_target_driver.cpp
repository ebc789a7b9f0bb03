// Drives the host's drop target the way OLE's drag loop would, with a file-list data object and a
// text-only one, and prints what it answered and raised as one JSON document on standard output.
// Linked with host/page/drop_target_win.cpp itself; run under Wine by tests/wine/test_page_events.py.
//
//   drop_target_driver                 the direct run above
//   drop_target_driver drag <title> files|text
//                                      a real OLE drag of a file list (or of text only) from this
//                                      process onto the middle of the client area of the window
//                                      titled <title>; prints the effect that the drop answered
#include <windows.h>
#include <ole2.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <wrl/client.h>

#include "common/utf.hpp"
#include "host/page/drop_target_win.hpp"
#include "unknown.hpp"

using Microsoft::WRL::ComPtr;
using nlohmann::json;

namespace {

// A data object offering either a CF_HDROP file list or only CF_UNICODETEXT.
class DataObject final : public fake::Unknown<fake::Lifetime::Counted, IDataObject> {
public:
  // The flag alone picks the format the object offers: with `has_files` false the path list is
  // never read, and only plain text is offered.
  explicit DataObject(std::vector<std::wstring> files, bool has_files)
      : files_(std::move(files)), has_files_(has_files) {}

  // Every call is counted, refused ones included, so the report shows how often a target asked the
  // text-only object at all. Only an HGLOBAL medium of the content aspect is served.
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
    ++get_data_calls;
    if (!(format->tymed & TYMED_HGLOBAL) || format->dwAspect != DVASPECT_CONTENT)
      return DV_E_FORMATETC;
    if (format->cfFormat == CF_HDROP && has_files_) {
      // One character for the empty string that closes the list, plus each path and its own
      // terminator: for "a" and "bc" that is 1 + 2 + 3 = 6, laid out as a, NUL, b, c, NUL, NUL.
      std::size_t chars = 1;
      for (const auto& f : files_) chars += f.size() + 1;
      // GHND allocates moveable, zero-filled memory, so the block has to be locked to write it.
      HGLOBAL g = GlobalAlloc(GHND, sizeof(DROPFILES) + chars * sizeof(wchar_t));
      auto* drop = static_cast<DROPFILES*>(GlobalLock(g));
      // pFiles is the offset from the start of the block to the first path; the paths follow the
      // header directly.
      drop->pFiles = sizeof(DROPFILES);
      // The paths are UTF-16, so a reader must take them as wide strings.
      drop->fWide = TRUE;
      auto* p = reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(drop) + sizeof(DROPFILES));
      for (const auto& f : files_) {
        std::memcpy(p, f.c_str(), (f.size() + 1) * sizeof(wchar_t));
        p += f.size() + 1;
      }
      *p = L'\0';
      GlobalUnlock(g);
      // The medium now owns the block; with no pUnkForRelease the receiver frees it with
      // ReleaseStgMedium.
      medium->tymed = TYMED_HGLOBAL;
      medium->hGlobal = g;
      medium->pUnkForRelease = nullptr;
      // Counts only completed file lists, read back as `files_handed_out` after the steps.
      ++handed_out;
      return S_OK;
    }
    // Text is offered only by the text-only object, mirroring QueryGetData, so a file drag never
    // looks like a text drag.
    if (format->cfFormat == CF_UNICODETEXT && !has_files_) {
      const wchar_t text[] = L"selected text";
      // sizeof covers the terminating NUL, so the copied string arrives terminated.
      HGLOBAL g = GlobalAlloc(GHND, sizeof(text));
      std::memcpy(GlobalLock(g), text, sizeof(text));
      GlobalUnlock(g);
      medium->tymed = TYMED_HGLOBAL;
      medium->hGlobal = g;
      medium->pUnkForRelease = nullptr;
      return S_OK;
    }
    return DV_E_FORMATETC;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  // Answers the same pairing as GetData from the format alone, without looking at the medium or
  // aspect.
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
    if (format->cfFormat == CF_HDROP) return has_files_ ? S_OK : DV_E_FORMATETC;
    if (format->cfFormat == CF_UNICODETEXT) return has_files_ ? DV_E_FORMATETC : S_OK;
    return DV_E_FORMATETC;
  }
  // The out structure gets a null target device before the call declines.
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
    out->ptd = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }

  // Public counters that wmain reads once all the steps have run.
  int get_data_calls = 0;
  int handed_out = 0;

private:
  // The destructor is private, so the object can end only through its last Release and has to be
  // created with new.
  ~DataObject() override = default;
  std::vector<std::wstring> files_;
  bool has_files_;
};

// A drop target that only counts its references: stands for the runtime's own.
class CountingTarget final : public fake::Unknown<fake::Lifetime::Owned, IDropTarget> {
public:
  // Answers move for every call; it only has to be registered on the child so that the take-over
  // has something to revoke and its reference count can be compared.
  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject*, DWORD, POINTL, DWORD* e) override {
    *e = DROPEFFECT_MOVE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* e) override {
    *e = DROPEFFECT_MOVE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragLeave() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject*, DWORD, POINTL, DWORD* e) override {
    *e = DROPEFFECT_MOVE;
    return S_OK;
  }
};

// Names each event kind for the JSON report; "?" covers a value outside the enumerators.
const char* kind_name(cart::host::DragDropEvent::Kind k) {
  switch (k) {
    case cart::host::DragDropEvent::Kind::Enter: return "enter";
    case cart::host::DragDropEvent::Kind::Over: return "over";
    case cart::host::DragDropEvent::Kind::Drop: return "drop";
    case cart::host::DragDropEvent::Kind::Leave: return "leave";
  }
  return "?";
}

}  // namespace

// Ends the drag with a drop after a few rounds of OLE's drag loop; the mouse is never pressed.
class DropSource final : public fake::Unknown<fake::Lifetime::Owned, IDropSource> {
public:
  // Escape cancels; otherwise the eighth call answers drop and earlier ones keep the loop going,
  // so a drag finishes without a pressed button.
  HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escape, DWORD) override {
    if (escape) return DRAGDROP_S_CANCEL;
    return ++rounds >= 8 ? DRAGDROP_S_DROP : S_OK;
  }
  // Records each effect the target answered, in order, and leaves the cursor to OLE.
  HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD effect) override {
    feedback.push_back(effect);
    return DRAGDROP_S_USEDEFAULTCURSORS;
  }
  int rounds = 0;
  std::vector<DWORD> feedback;
};

// Returns 3 when no window has the title. The cursor is put on the client area's middle first,
// because the drag loop looks for the target under the cursor.
int drag_onto(const wchar_t* title, bool files) {
  HWND window = FindWindowW(nullptr, title);
  if (!window) {
    std::fputs("no such window\n", stderr);
    return 3;
  }
  RECT client{};
  GetClientRect(window, &client);
  // For a 400 by 300 client area the point is (200, 150) in client coordinates, converted next to
  // screen coordinates.
  POINT middle{client.right / 2, client.bottom / 2};
  ClientToScreen(window, &middle);
  SetForegroundWindow(window);
  SetCursorPos(middle.x, middle.y);
  // The class of the window under that point goes into the report as "under", showing which window
  // the drop actually reached.
  wchar_t class_name[128] = L"";
  GetClassNameW(WindowFromPoint(middle), class_name, 128);

  // A file drag carries one path; a text drag carries no paths and offers only text.
  auto* data = files ? new DataObject({L"C:\\Users\\shopper\\Pictures\\one.png"}, true)
                     : new DataObject({}, false);
  DropSource source;
  DWORD effect = DROPEFFECT_NONE;
  // All three effects are allowed; `effect` receives what the target's drop answered.
  const HRESULT hr =
      DoDragDrop(data, &source, DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK, &effect);
  // Gives up the reference that new created, once DoDragDrop has returned.
  data->Release();
  json out{{"hr", hr},
           {"effect", effect},
           {"under", cart::narrow(class_name)},
           {"rounds", source.rounds},
           {"feedback", source.feedback}};
  const std::string text = out.dump();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

// OLE has to be initialized for RegisterDragDrop and DoDragDrop. Exit code 2 means OLE failed, 3 a
// missing window.
int wmain(int argc, wchar_t** argv) {
  if (FAILED(OleInitialize(nullptr))) {
    std::fputs("OleInitialize failed\n", stderr);
    return 2;
  }
  // Exactly three arguments after the program name start a drag; any last word but "files" means a
  // text drag.
  if (argc == 4 && std::wstring(argv[1]) == L"drag") {
    const int code = drag_onto(argv[2], std::wstring(argv[3]) == L"files");
    OleUninitialize();
    return code;
  }
  // Three nested windows of one class with the default procedure: a popup container, a child
  // filling its client area, and a grandchild inside the child, giving the take-over a tree to
  // walk.
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"DropDriverContainer";
  RegisterClassW(&wc);
  HWND container = CreateWindowExW(0, wc.lpszClassName, L"drop driver", WS_POPUP | WS_VISIBLE,
                                   130, 170, 400, 300, nullptr, nullptr, wc.hInstance, nullptr);
  HWND child = CreateWindowExW(0, wc.lpszClassName, L"", WS_CHILD | WS_VISIBLE, 0, 0, 400, 300,
                               container, nullptr, wc.hInstance, nullptr);
  HWND grandchild = CreateWindowExW(0, wc.lpszClassName, L"", WS_CHILD | WS_VISIBLE, 10, 10, 50,
                                    50, child, nullptr, wc.hInstance, nullptr);
  // Any window that could not be created ends the run with code 3.
  if (!container || !child || !grandchild) return 3;

  json out;
  json events = json::array();
  // `throw_next` makes the observer throw once, during the last step; `parked` counts the
  // exceptions handed to the second callback.
  bool throw_next = false;
  int parked = 0;
  // The first callback appends each event to `events` with its kind, paths and position; the
  // second receives exceptions and only counts them.
  auto target = cart::host::make_drop_target(
      container,
      [&](const cart::host::DragDropEvent& e) {
        json paths = json::array();
        for (const auto& p : e.paths) paths.push_back(p);
        events.push_back({{"kind", kind_name(e.kind)},
                          {"paths", paths},
                          {"x", e.position.x},
                          {"y", e.position.y}});
        if (throw_next) {
          throw_next = false;
          throw std::runtime_error("observer failed");
        }
      },
      [&](std::exception_ptr) { ++parked; });

  // Take over: the runtime's own target on the child is revoked (released) and ours registered.
  CountingTarget runtime_target;
  // Registered first so that the take-over finds a foreign target on the child; its reference
  // counts before and after show whether it was released.
  out["runtime_registered"] = SUCCEEDED(RegisterDragDrop(child, &runtime_target));
  out["runtime_refs_before"] = runtime_target.references();
  {
    // The registrations live only in this block, so what the report records inside it shows the
    // take-over while it is in force.
    cart::host::DropRegistrations registrations;
    registrations.take_over_children(container, target.Get());
    out["registered"] = registrations.windows().size();
    // The child is expected first in the list of windows that were taken over.
    out["registered_child"] = registrations.windows().size() >= 1 && registrations.windows()[0] == child;
    out["runtime_refs_after"] = runtime_target.references();
    // While the host's target holds the child, a second registration there has to fail with
    // DRAGDROP_E_ALREADYREGISTERED.
    out["child_taken"] = RegisterDragDrop(child, &runtime_target) == DRAGDROP_E_ALREADYREGISTERED;
  }
  // Leaving scope revoked ours again.
  out["revoked"] = SUCCEEDED(RegisterDragDrop(child, &runtime_target));
  // Removes the counting target registered just above, leaving the child with no target.
  RevokeDragDrop(child);

  // The screen position of the container's client corner; `at` adds it, so each step names client
  // coordinates. A borderless popup at (130, 170) gives that origin, and at(50, 60) becomes (180,
  // 230).
  POINT origin{0, 0};
  ClientToScreen(container, &origin);
  out["origin"] = {origin.x, origin.y};

  // Paths with a space, accented letters and CJK characters test the wide-string conversion of the
  // list.
  const std::vector<std::wstring> files = {L"C:\\Users\\shopper\\Pictures\\one.png",
                                           L"C:\\a b\\zwei \u00e4\u00f6\u00fc.txt",
                                           L"D:\\\u6587\u4ef6.pdf"};
  // Created with new because of the private destructor; released only after their counters have
  // been read.
  auto* with_files = new DataObject(files, true);
  auto* text_only = new DataObject({}, false);

  json steps = json::array();
  // Each step clears the events first, so it reports only the events it raised, and seeds the
  // effect with all three so an untouched value shows.
  auto step = [&](const char* name, auto&& call) {
    events = json::array();
    DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
    HRESULT hr = call(&effect);
    steps.push_back({{"step", name}, {"hr", hr}, {"effect", effect}, {"events", events}});
  };
  auto at = [&](LONG x, LONG y) { return POINTL{origin.x + x, origin.y + y}; };
  const DWORD allowed = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;

  // The file sequence: enter, move, drop, then enter again at a point left of and below the client
  // area, then leave.
  step("files-enter", [&](DWORD* e) { return target->DragEnter(with_files, MK_LBUTTON, at(50, 60), e); });
  step("files-over", [&](DWORD* e) { return target->DragOver(MK_LBUTTON, at(70, 90), e); });
  step("files-drop", [&](DWORD* e) { return target->Drop(with_files, 0, at(71, 91), e); });
  step("files-enter-again", [&](DWORD* e) { return target->DragEnter(with_files, MK_LBUTTON, at(-5, 400), e); });
  step("files-leave", [&](DWORD*) { return target->DragLeave(); });
  // The text sequence runs enter, move and leave, then enter and drop, to show what a drag without
  // paths raises and answers.
  step("text-enter", [&](DWORD* e) { return target->DragEnter(text_only, MK_LBUTTON, at(10, 10), e); });
  step("text-over", [&](DWORD* e) { return target->DragOver(MK_LBUTTON, at(20, 20), e); });
  step("text-leave", [&](DWORD*) { return target->DragLeave(); });
  step("text-enter-2", [&](DWORD* e) { return target->DragEnter(text_only, MK_LBUTTON, at(10, 10), e); });
  step("text-drop", [&](DWORD* e) { return target->Drop(text_only, 0, at(20, 20), e); });
  // The observer throws during the next step; `parked` then shows whether the target passed the
  // exception on instead of letting it out.
  throw_next = true;
  step("throwing-enter", [&](DWORD* e) { return target->DragEnter(with_files, MK_LBUTTON, at(1, 2), e); });
  (void)allowed;

  out["steps"] = steps;
  out["parked"] = parked;
  // How many file lists the target actually pulled out of the data object across all steps.
  out["files_handed_out"] = with_files->handed_out;
  out["text_get_data_calls"] = text_only->get_data_calls;
  with_files->Release();
  text_only->Release();

  // The driver's reference to the target goes before the container it was made for is destroyed
  // and OLE is shut down.
  target.Reset();
  DestroyWindow(container);
  OleUninitialize();
  const std::string text = out.dump();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}
