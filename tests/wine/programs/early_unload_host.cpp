// A minimal WebView2 host that lets go of the runtime's client DLL as soon as the creation export
// has returned, as a loader may, and then keeps using the runtime's objects: the environment, a
// controller in a window of its own, the web view's Navigate and get_Source, and Close. It shows
// that the runtime keeps its own code loaded while it has anything alive.
//
//   early_unload_host <client DLL path>
// Prints one JSON object on standard output; exit code 0 when every step answered S_OK.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// Declared here from the WebView2 facts, independently of the program and of the fake.
constexpr int kCreateController = 3;      // ICoreWebView2Environment
constexpr int kClose = 24;                // ICoreWebView2Controller
constexpr int kGetCoreWebView2 = 25;      // ICoreWebView2Controller
constexpr int kGetSource = 4;             // ICoreWebView2
constexpr int kNavigate = 5;              // ICoreWebView2
constexpr GUID kEnvironmentHandler = {0x4E8A3389, 0xC9D8, 0x4BD2, {0xB6, 0xB5, 0x12, 0x4F, 0xEE, 0x6C, 0xC1, 0x4D}};
constexpr GUID kControllerHandler = {0x6C4819F3, 0xC9B7, 0x4260, {0x81, 0x27, 0xC9, 0xF5, 0xBD, 0xE7, 0xF6, 0x8C}};

using CreateFn = HRESULT(STDAPICALLTYPE*)(bool, int, const wchar_t*, IUnknown*, IUnknown*);

template <class F>
F slot(void* object, int n) {
  return reinterpret_cast<F>((*static_cast<void***>(object))[n]);
}

// A completion handler: keeps the HRESULT and the object (with a reference of its own).
struct Completion {
  const void* const* vtbl;
  GUID iid;
  HRESULT result = E_PENDING;
  IUnknown* object = nullptr;
  bool done = false;

  static HRESULT STDMETHODCALLTYPE query(Completion* self, REFIID riid, void** out) {
    *out = IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, self->iid) ? self : nullptr;
    return *out ? S_OK : E_NOINTERFACE;
  }
  static ULONG STDMETHODCALLTYPE count(Completion*) { return 1; }  // lives on main's stack
  static HRESULT STDMETHODCALLTYPE invoke(Completion* self, HRESULT hr, IUnknown* object) {
    self->result = hr;
    self->object = object;
    if (object) object->AddRef();
    self->done = true;
    return S_OK;
  }
  static inline const void* const table[4] = {reinterpret_cast<const void*>(&query), reinterpret_cast<const void*>(&count),
                                              reinterpret_cast<const void*>(&count), reinterpret_cast<const void*>(&invoke)};
  explicit Completion(const GUID& g) : vtbl(table), iid(g) {}
};

bool pump_until(const bool& flag, DWORD ms) {
  ULONGLONG until = GetTickCount64() + ms;
  MSG msg;
  while (!flag && GetTickCount64() < until) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    if (!flag) MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  return flag;
}

void pump_for(DWORD ms) {
  bool never = false;
  pump_until(never, ms);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  HMODULE dll = LoadLibraryW(argv[1]);
  if (!dll) return 3;
  auto create = reinterpret_cast<CreateFn>(GetProcAddress(dll, "CreateWebViewEnvironmentWithOptionsInternal"));
  if (!create) return 4;

  Completion environment(kEnvironmentHandler);
  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  HRESULT exported = create(true, 0, folder, nullptr, reinterpret_cast<IUnknown*>(&environment));
  // The loader's own reference goes at once: only the runtime itself can keep its code mapped now.
  BOOL freed = FreeLibrary(dll);
  HMODULE still = GetModuleHandleW(L"EmbeddedBrowserWebView.dll");

  pump_until(environment.done, 5000);
  HWND window = CreateWindowExW(0, L"STATIC", L"early unload", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300,
                                nullptr, nullptr, nullptr, nullptr);
  Completion controller(kControllerHandler);
  HRESULT create_controller = E_FAIL;
  if (environment.object)
    create_controller = slot<HRESULT(STDMETHODCALLTYPE*)(void*, HWND, void*)>(environment.object, kCreateController)(
        environment.object, window, &controller);
  pump_until(controller.done, 5000);

  HRESULT got_webview = E_FAIL, navigated = E_FAIL, source = E_FAIL, closed = E_FAIL;
  std::wstring uri;
  if (controller.object) {
    void* webview = nullptr;
    got_webview = slot<HRESULT(STDMETHODCALLTYPE*)(void*, void**)>(controller.object, kGetCoreWebView2)(controller.object, &webview);
    if (webview) {
      navigated = slot<HRESULT(STDMETHODCALLTYPE*)(void*, const wchar_t*)>(webview, kNavigate)(webview, L"https://example.test/");
      pump_for(500);
      wchar_t* text = nullptr;
      source = slot<HRESULT(STDMETHODCALLTYPE*)(void*, wchar_t**)>(webview, kGetSource)(webview, &text);
      if (text) uri = text;
      CoTaskMemFree(text);
      static_cast<IUnknown*>(webview)->Release();
    }
    closed = slot<HRESULT(STDMETHODCALLTYPE*)(void*)>(controller.object, kClose)(controller.object);
    controller.object->Release();
  }
  if (environment.object) environment.object->Release();
  pump_for(200);
  DestroyWindow(window);

  bool ok = SUCCEEDED(exported) && environment.result == S_OK && controller.result == S_OK && got_webview == S_OK &&
            navigated == S_OK && source == S_OK && closed == S_OK && uri == L"https://example.test/";
  std::printf("{\"export\": %ld, \"freed\": %s, \"stillLoaded\": %s, \"environment\": %ld, \"controller\": %ld, "
              "\"createController\": %ld, \"navigate\": %ld, \"source\": %ld, \"close\": %ld, \"sourceMatches\": %s}\n",
              static_cast<long>(exported), freed ? "true" : "false", still ? "true" : "false",
              static_cast<long>(environment.result), static_cast<long>(controller.result),
              static_cast<long>(create_controller), static_cast<long>(navigated), static_cast<long>(source),
              static_cast<long>(closed), uri == L"https://example.test/" ? "true" : "false");
  std::fflush(stdout);
  return ok ? 0 : 1;
}
