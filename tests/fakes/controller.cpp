// The controller: the runtime's own child window inside the program's parent window, its
// bounds, visibility and focus, and the drop target the runtime registers on that window.
#include <map>
#include <memory>

#include "dispatcher.hpp"
#include "engine.hpp"
#include "runtime.hpp"
#include "unknown.hpp"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace fake {

namespace {

constexpr wchar_t kChildClass[] = L"FakeWebView2Child";

Controller* controller_of(HWND hwnd) { return reinterpret_cast<Controller*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)); }

// A controller being created: its window is already in the parent, the controller is not made yet.
struct Pending {
  Ref<Environment> environment;
  Ref<ControllerOptions> options;
  UnkRef handler;
  HWND parent = nullptr;
  HWND child = nullptr;
  bool done = false;
};
std::map<HWND, std::shared_ptr<Pending>> pending_windows;

void abort_creation(const std::shared_ptr<Pending>& p) {
  p->done = true;
  pending_windows.erase(p->child);
  log_line({{"event", "CreateCoreWebView2ControllerCompleted"},
            {"errorCode", hresult_text(E_ABORT)},
            {"parentWindow", to_json(p->parent)},
            {"aborted", "the parent window was destroyed before the creation finished"}});
  // The posted completion may never run (the program can end its loop here): let go now.
  UnkRef handler = std::exchange(p->handler, {});
  p->environment = {};
  p->options = {};
  invoke<"ICoreWebView2CreateCoreWebView2ControllerCompletedHandler">(handler.get(), E_ABORT,
                                                                       static_cast<Controller*>(nullptr));
}

void post_focus(Controller* c, bool got) {
  // Objects are never freed, so the pointer stays readable; focus_changed checks it is live.
  post([c, got] { focus_changed(c, got, "window"); });
}

// ---- keys ------------------------------------------------------------------------------------------

struct KeyArgs : Object {
  PhysicalKeyStatus status{};
};

HRESULT get_physical_key_status(KeyArgs* a, PhysicalKeyStatus* out) {
  if (!out) return E_POINTER;
  *out = a->status;
  return S_OK;
}

const void* const* key_args_vtable() {
  return vtable<"ICoreWebView2AcceleratorKeyPressedEventArgs",
                Bind<"ICoreWebView2AcceleratorKeyPressedEventArgs", "get_PhysicalKeyStatus", &get_physical_key_status>>();
}

const Kind kKeyArgs{"AcceleratorKeyPressedEventArgs", "ICoreWebView2AcceleratorKeyPressedEventArgs", key_args_vtable,
                    nullptr};

// COREWEBVIEW2_KEY_EVENT_KIND of a key message, or -1.
int key_event_kind(UINT msg) {
  switch (msg) {
    case WM_KEYDOWN: return 0;
    case WM_KEYUP: return 1;
    case WM_SYSKEYDOWN: return 2;
    case WM_SYSKEYUP: return 3;
    default: return -1;
  }
}

// A key reaching the page: AcceleratorKeyPressed first (in windowed hosting it "runs
// synchronously"), and whether or not the host handles it, the key goes no further. The real
// page's window belongs to the browser process, which keeps system keys to itself: Alt+Space
// opens no system menu (WebView2Feedback #3840) and Alt+F4 does not close a Win32 host
// (WebView2Feedback #4477), so nothing here reaches DefWindowProc.
void key_pressed(HWND hwnd, UINT msg, int kind, WPARAM wp, LPARAM lp) {
  Controller* c = controller_of(hwnd);
  Json line{{"event", "AcceleratorKeyPressed"}, {"kind", kind}, {"key", static_cast<unsigned>(wp)},
            {"lParam", static_cast<std::int64_t>(static_cast<std::int32_t>(lp))}};
  if (!c || c->dead || c->closed || c->crashed) {
    line["handlers"] = 0;
    line["handled"] = false;
    log_line(line);
    return;
  }
  Ref<Controller> keep(c);
  Ref<KeyArgs> args(create<KeyArgs>(kKeyArgs), false);
  const auto bits = static_cast<std::uint32_t>(lp);
  args->status = {bits & 0xFFFF, (bits >> 16) & 0xFF, (bits >> 24) & 1 ? TRUE : FALSE, (bits >> 29) & 1 ? TRUE : FALSE,
                  (bits >> 30) & 1 ? TRUE : FALSE, (bits >> 31) & 1 ? TRUE : FALSE};
  args->set("KeyEventKind", std::int64_t{kind});
  args->set("VirtualKey", static_cast<std::int64_t>(wp));
  args->set("KeyEventLParam", static_cast<std::int64_t>(static_cast<std::int32_t>(lp)));
  args->set("Handled", false);
  line["handlers"] = c->events.raise<"ICoreWebView2AcceleratorKeyPressedEventHandler">("AcceleratorKeyPressed", c, args.get());
  line["handled"] = args->get<bool>("Handled");
  log_line(line);
  // "Handled: ... the key is not passed on to the web content" (the reference of put_Handled):
  // with a real page behind, an unhandled key goes on to it.
  if (engine::on()) {
    const bool handled = line["handled"].get<bool>();
    if (!handled) engine::key_message(c, msg, wp, lp);
    // The character a handled key makes is the key's too: it does not reach the page either.
    if (kind == 0 || kind == 2) c->suppress_char = handled;
  }
}

LRESULT CALLBACK child_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  InRuntime own;
  if (int kind = key_event_kind(msg); kind >= 0) {
    key_pressed(hwnd, msg, kind, wp, lp);
    return 0;
  }
  if (engine::on())
    if (Controller* c = controller_of(hwnd); c && !c->dead && engine::mouse_message(c, hwnd, msg, wp, lp)) return 0;
  switch (msg) {
    // The characters of those keys are the page's too: DefWindowProc would turn Alt+Space into the
    // host's system menu.
    case WM_CHAR:
    case WM_SYSCHAR:
      if (Controller* c = controller_of(hwnd); c && engine::on()) {
        if (!std::exchange(c->suppress_char, false)) engine::key_message(c, msg, wp, lp);
      }
      return 0;
    case WM_DEADCHAR:
    case WM_SYSDEADCHAR:
      return 0;
    case WM_SETFOCUS:
      if (Controller* c = controller_of(hwnd)) {
        post_focus(c, true);
        if (engine::on()) engine::focus_changed(c, true);
      }
      return 0;
    case WM_KILLFOCUS:
      if (Controller* c = controller_of(hwnd)) {
        post_focus(c, false);
        if (engine::on()) engine::focus_changed(c, false);
      }
      return 0;
    case WM_ERASEBKGND:
      if (engine::on()) return 1;  // the page's frame covers it all: no white flash between frames
      break;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT r;
      GetClientRect(hwnd, &r);
      if (Controller* c = controller_of(hwnd); c && engine::on() && !c->dead && engine::paint(c, dc, r)) {
        EndPaint(hwnd, &ps);
        return 0;
      }
      FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
      Controller* c = controller_of(hwnd);
      if (c && !c->dead && c->webview) {
        std::wstring text = L"Fake WebView2 runtime: " + c->webview->source;
        DrawTextW(dc, text.c_str(), -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_DESTROY:
      log_line({{"event", "childWindowDestroyed"}, {"hwnd", to_json(hwnd)}});
      if (auto it = pending_windows.find(hwnd); it != pending_windows.end()) {
        // Documented: the handler runs before the DestroyWindow that took the parent returns.
        auto p = it->second;
        abort_creation(p);
        return 0;
      }
      if (Controller* c = controller_of(hwnd)) {
        // Close destroys this window after marking the controller closed; anything else taking
        // it down is the parent window going first, which leaves the runtime in a state the
        // documentation does not describe. A crashed browser process took its windows with it:
        // nothing is left to close (assumption: the real page's window belongs to that process).
        if (!c->closed && !c->crashed)
          log_error("the controller's parent window was destroyed before Close",
                    {{"parentWindow", to_json(c->parent)}, {"childWindow", to_json(hwnd)}});
        c->child = nullptr;
      }
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// The runtime accepts files dragged in from outside unless AllowExternalDrop is off. The program
// is expected to replace this target with its own; every call that still reaches it is logged.
class FakeDropTarget final : public Unknown<Lifetime::Counted, IDropTarget> {
 public:
  explicit FakeDropTarget(Controller* c) : controller_(c) {}

  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject*, DWORD, POINTL pt, DWORD* effect) override {
    return answer("DragEnter", pt, effect);
  }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL pt, DWORD* effect) override { return answer("DragOver", pt, effect); }
  HRESULT STDMETHODCALLTYPE DragLeave() override {
    log_line({{"event", "FakeDropTarget.DragLeave"}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject*, DWORD, POINTL pt, DWORD* effect) override {
    return answer("Drop", pt, effect);
  }

 private:
  HRESULT answer(const char* what, POINTL pt, DWORD* effect) {
    bool allowed = !controller_->dead && controller_->get<bool>("AllowExternalDrop");
    if (effect) *effect = allowed ? (*effect & DROPEFFECT_COPY) : DROPEFFECT_NONE;
    log_line({{"event", std::string("FakeDropTarget.") + what},
              {"x", pt.x},
              {"y", pt.y},
              {"effect", effect ? static_cast<int>(*effect) : 0}});
    return S_OK;
  }

  Controller* controller_;
};

// The runtime's window, added to the parent while the creating call runs; empty until put_Bounds.
HWND make_child_window(HWND parent) {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = child_proc;
    wc.hInstance = reinterpret_cast<HINSTANCE>(&__ImageBase);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kChildClass;
    return RegisterClassExW(&wc) != 0;
  }();
  (void)registered;
  return CreateWindowExW(0, kChildClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0, 0, parent, nullptr,
                         reinterpret_cast<HINSTANCE>(&__ImageBase), nullptr);
}

void adopt_child_window(Controller* c, HWND child, Json& line) {
  c->child = child;
  line["childWindow"] = to_json(c->child);
  if (!c->child) return;
  SetWindowLongPtrW(c->child, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(c));
  // Like a browser's UI thread, the runtime initialises OLE for drag and drop on this thread.
  line["oleInitialize"] = hresult_text(OleInitialize(nullptr));
  auto* target = new FakeDropTarget(c);
  line["registerDragDrop"] = hresult_text(RegisterDragDrop(c->child, target));
  target->Release();  // the registration holds its own reference
}

void move_child(Controller* c) {
  if (c->child)
    SetWindowPos(c->child, nullptr, c->bounds.left, c->bounds.top, c->bounds.right - c->bounds.left,
                 c->bounds.bottom - c->bounds.top, SWP_NOZORDER | SWP_NOACTIVATE);
  if (engine::on()) engine::bounds_changed(c);
}

// ---- controller methods --------------------------------------------------------------------------

HRESULT put_is_visible(Controller* c, Bool32 v) {
  c->set("IsVisible", v.value != FALSE);
  if (c->child) ShowWindow(c->child, v.value ? SW_SHOWNA : SW_HIDE);
  if (engine::on()) engine::visibility_changed(c);
  return S_OK;
}

HRESULT get_bounds(Controller* c, RECT* out) {
  if (!out) return E_POINTER;
  *out = c->bounds;
  return S_OK;
}

HRESULT put_bounds(Controller* c, RECT r) {
  c->bounds = r;
  move_child(c);
  return S_OK;
}

HRESULT set_bounds_and_zoom(Controller* c, RECT r, double zoom) {
  if (zoom <= 0) return E_INVALIDARG;
  c->bounds = r;
  c->set("ZoomFactor", zoom);
  move_child(c);
  return S_OK;
}

HRESULT move_focus(Controller* c, int reason) {
  if (reason < 0 || reason > 2) return E_INVALIDARG;
  // Microsoft's own WinUI control had to stop calling MoveFocus while its window was minimised
  // (microsoft-ui-xaml PR 6667), and a modal dialog that disables the owner does the same
  // (WebView2Feedback #3256): the runtime answers E_INVALIDARG.
  HWND root = c->parent ? GetAncestor(c->parent, GA_ROOT) : nullptr;
  if (root && (IsIconic(root) || !IsWindowEnabled(root))) return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
  if (c->child && IsWindowVisible(c->child)) SetFocus(c->child);
  return S_OK;
}

HRESULT get_parent_window(Controller* c, HWND* out) {
  if (!out) return E_POINTER;
  *out = c->parent;
  return S_OK;
}

HRESULT put_parent_window(Controller* c, HWND parent) {
  if (!IsWindow(parent)) return E_INVALIDARG;
  c->parent = parent;
  if (c->child) SetParent(c->child, parent);
  return S_OK;
}

HRESULT notify_parent_moved(Controller*) { return S_OK; }

HRESULT close_call(Controller* c) {
  close_controller(c);
  return S_OK;
}

HRESULT get_core_webview2(Controller* c, WebView** out) {
  if (!out) return E_POINTER;
  *out = c->webview.share();
  return S_OK;
}

HRESULT get_background(Controller* c, Color* out) {
  if (!out) return E_POINTER;
  *out = c->background;
  return S_OK;
}

HRESULT put_background(Controller* c, Color v) {
  if (v.a != 0 && v.a != 255) return E_INVALIDARG;
  c->background = v;
  return S_OK;
}

const void* const* controller_vtable() {
  return vtable<"ICoreWebView2Controller4",
                Bind<"ICoreWebView2Controller", "put_IsVisible", &put_is_visible>,
                Bind<"ICoreWebView2Controller", "get_Bounds", &get_bounds>,
                Bind<"ICoreWebView2Controller", "put_Bounds", &put_bounds>,
                Bind<"ICoreWebView2Controller", "SetBoundsAndZoomFactor", &set_bounds_and_zoom>,
                Bind<"ICoreWebView2Controller", "MoveFocus", &move_focus>,
                Bind<"ICoreWebView2Controller", "get_ParentWindow", &get_parent_window>,
                Bind<"ICoreWebView2Controller", "put_ParentWindow", &put_parent_window>,
                Bind<"ICoreWebView2Controller", "NotifyParentWindowPositionChanged", &notify_parent_moved>,
                Bind<"ICoreWebView2Controller", "Close", &close_call>,
                Bind<"ICoreWebView2Controller", "get_CoreWebView2", &get_core_webview2>,
                Bind<"ICoreWebView2Controller2", "get_DefaultBackgroundColor", &get_background>,
                Bind<"ICoreWebView2Controller2", "put_DefaultBackgroundColor", &put_background>>();
}

void controller_cleanup(Object* o) {
  auto* c = static_cast<Controller*>(o);
  close_controller(c);
  c->webview = {};
  c->environment = {};
}

}  // namespace

const Kind kController{"Controller", "ICoreWebView2Controller4", controller_vtable, controller_cleanup};

void create_controller(Environment* env, HWND parent, ControllerOptions* options, Unk* handler) {
  auto p = std::make_shared<Pending>();
  p->environment = Ref<Environment>(env);
  p->options = Ref<ControllerOptions>(options);
  p->handler = UnkRef(handler);
  p->parent = parent;
  // A parent that is no window cannot get the runtime's window: the creation cannot finish.
  if (IsWindow(parent)) p->child = make_child_window(parent);
  if (p->child) pending_windows.emplace(p->child, p);
  std::function<void()> finish = [p] {
    if (p->done) return;  // aborted by the parent's destruction
    p->done = true;
    if (p->child) pending_windows.erase(p->child);
    HRESULT error = config().controller_error;
    if (SUCCEEDED(error)) error = next_create_failure(false);
    if (SUCCEEDED(error) && (!p->child || !IsWindow(p->child))) error = E_ABORT;
    Json line{{"event", "CreateCoreWebView2ControllerCompleted"}, {"errorCode", hresult_text(error)},
              {"parentWindow", to_json(p->parent)}};
    if (FAILED(error)) {
      if (p->child) DestroyWindow(p->child);
      log_line(line);
      invoke<"ICoreWebView2CreateCoreWebView2ControllerCompletedHandler">(p->handler.get(), error,
                                                                           static_cast<Controller*>(nullptr));
      return;
    }
    Ref<Controller> c(create<Controller>(kController), false);
    c->environment = p->environment;
    c->parent = p->parent;
    c->set("IsVisible", true);
    c->set("ZoomFactor", 1.0);
    c->set("RasterizationScale", 1.0);
    c->set("ShouldDetectMonitorScaleChanges", true);
    c->set("AllowExternalDrop", true);
    browser_controller_opened(p->environment.get());
    p->environment->controllers.push_back(c.get());
    c->webview = Ref<WebView>(create_webview(c.get(), p->options.get()), false);
    adopt_child_window(c.get(), p->child, line);
    if (engine::on()) {
      // The controller is the engine's page: completed once the page is there to take calls.
      engine::create_page(c.get(), [p, c, line](bool ok) mutable {
        line["enginePage"] = ok;
        log_line(line);
        invoke<"ICoreWebView2CreateCoreWebView2ControllerCompletedHandler">(p->handler.get(), S_OK, c.get());
      });
      return;
    }
    log_line(line);
    invoke<"ICoreWebView2CreateCoreWebView2ControllerCompletedHandler">(p->handler.get(), S_OK, c.get());
  };
  post([p, finish] {
    if (p->done) return;  // aborted by the parent's destruction
    Environment* env = p->environment.get();
    // A browser process that exited while the program kept its environment: a new one first.
    if (engine::on() && !env->browser->running && !env->crashed) return restart_browser(env, finish);
    finish();
  });
}

void close_controller(Controller* c) {
  if (c->closed) return;
  c->closed = true;
  log_line({{"event", "controllerClosed"}, {"by", c->dead ? "final Release" : "Close"}});
  if (c->child) DestroyWindow(c->child);
  c->child = nullptr;
  c->events.clear();
  if (WebView* wv = c->webview.get()) {
    if (engine::on() && !c->crashed) engine::close_page(wv);
    wv->closed = true;
    wv->events.clear();
  }
  // The closed controller no longer holds its environment: whether the environment is still
  // there to raise BrowserProcessExited is the program's choice. After a crash the browser
  // process is gone already: its exit was raised once, with the failure.
  if (Ref<Environment> env = std::exchange(c->environment, {}); env && !c->crashed)
    browser_controller_closed(env.get());
}

void focus_changed(Controller* c, bool got, const char* source) {
  if (c->dead || c->closed) return;
  const char* event = got ? "GotFocus" : "LostFocus";
  std::size_t handlers = c->events.raise<"ICoreWebView2FocusChangedEventHandler">(event, c, static_cast<Unk*>(nullptr));
  log_line({{"event", event}, {"source", source}, {"handlers", handlers}});
}

}  // namespace fake
