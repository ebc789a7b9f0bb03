/*
 * Creates a page's runtime side on Windows: a container child window covering the main window's
 * client area, then requests for the environment and the controller whose answers arrive later at
 * the handlers passed in, then the window definition's settings on the web view, and the data
 * folder the environment can be asked to use. request_controller needs an environment, so it can
 * only follow a completed environment request. Settings that belong to a versioned runtime
 * interface are applied only when QueryInterface finds that interface, so an older runtime skips
 * them instead of failing setup.
 */
#include "host/page/web_view_win.hpp"

#include <knownfolders.h>
#include <shlobj.h>

#include <memory>
#include <utility>

#include "common/error_output.hpp"
#include "common/os_error.hpp"
#include "common/utf.hpp"
#include "host/page/browser_args.hpp"
#include "host/webview2/environment_options_win.hpp"
#include "host/webview2/failure_win.hpp"
#include "host/webview2/loader_win.hpp"
#include "host/win32/window_class_win.hpp"

namespace cart::host {
namespace {

constexpr wchar_t kContainerClass[] = L"CartTorvanelWebViewHost";

// ---- container window ---------------------------------------------------------------------------

LRESULT CALLBACK container_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Focus given to the container is passed on at once. With no child yet, focus stays on the
  // container, and the message is still treated as handled.
  if (msg == WM_SETFOCUS) {
    // The runtime's own window is the container's first child: the keyboard belongs there.
    if (HWND child = ::GetWindow(hwnd, GW_CHILD)) ::SetFocus(child);
    return 0;
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

HWND create_container(HWND main_window, bool visible) {
  // A function-local static registers the class once per process, on the first call. A failed
  // registration is remembered, so every later call throws as well.
  static const bool registered = register_window_class(kContainerClass, container_proc, CS_HREDRAW | CS_VREDRAW);
  if (!registered) {
    throw webview_creation_failure(failed_call_text("register the web view container class"));
  }
  RECT client{};
  ::GetClientRect(main_window, &client);
  // WS_CLIPCHILDREN keeps the container's own painting off the runtime's child window.
  DWORD style = WS_CHILD | WS_CLIPCHILDREN | (visible ? WS_VISIBLE : 0);
  // The size is read once from the main window's client rectangle and placed at its origin, so it
  // covers that whole area at creation.
  HWND container = ::CreateWindowExW(0, kContainerClass, L"", style, 0, 0, client.right - client.left,
                                     client.bottom - client.top, main_window, nullptr,
                                     ::GetModuleHandleW(nullptr), nullptr);
  if (!container) {
    throw webview_creation_failure(failed_call_text("create the web view container"));
  }
  ::SetWindowPos(container, HWND_TOP, 0, 0, 0, 0,
                 SWP_ASYNCWINDOWPOS | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
  // Before returning, the container is put at the top of the main window's child z-order without
  // being moved, resized or activated, so it lies over any older sibling container.
  return container;
}

namespace {

// Each versioned settings interface applies only when the runtime offers it.
template <class Settings, class Apply>
void with_settings(ICoreWebView2Settings* settings, Apply apply) {
  ComPtr<Settings> versioned;
  // A runtime without the interface is skipped silently. A runtime that has the interface but
  // fails the setter reaches check, just as the unconditional settings do.
  if (SUCCEEDED(settings->QueryInterface(IID_PPV_ARGS(&versioned)))) check(apply(versioned.Get()));
}

}  // namespace

void request_environment(const context::WindowDefinition& definition, const std::wstring& data_folder,
                         ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // Only four option values are chosen here; every other option keeps the options object's
  // defaults. The call only asks, and the environment reaches `handler` later.
  EnvironmentOptionValues values;
  values.additional_browser_arguments = widen(browser_arguments(definition));
  values.language = user_ui_language();
  values.browser_extensions_enabled = definition.browserExtensionsEnabled;
  // Any style other than FluentOverlay maps to the runtime's default style.
  values.scroll_bar_style = definition.scrollBarStyle == context::ScrollBarStyle::FluentOverlay
                                ? COREWEBVIEW2_SCROLLBAR_STYLE_FLUENT_OVERLAY
                                : COREWEBVIEW2_SCROLLBAR_STYLE_DEFAULT;
  ComPtr<ICoreWebView2EnvironmentOptions> options = make_environment_options(values);
  check(create_environment_with_options(data_folder, options.Get(), handler).hr);
}

void request_controller(ICoreWebView2Environment* environment, HWND container,
                        const context::WindowDefinition& definition,
                        ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  // Per-controller options need ICoreWebView2Environment10. Without it, the controller is made
  // plainly and the definition's incognito flag has no effect.
  ComPtr<ICoreWebView2Environment10> environment10;
  if (SUCCEEDED(environment->QueryInterface(IID_PPV_ARGS(&environment10)))) {
    ComPtr<ICoreWebView2ControllerOptions> options;
    check(environment10->CreateCoreWebView2ControllerOptions(&options));
    // A call that succeeds but hands back no options object is turned into a failure through
    // check.
    if (!options) check(E_POINTER);
    check(options->put_IsInPrivateModeEnabled(definition.incognito ? TRUE : FALSE));
    check(environment10->CreateCoreWebView2ControllerWithOptions(container, options.Get(), handler));
  } else {
    check(environment->CreateCoreWebView2Controller(container, handler));
  }
}

void apply_settings(ICoreWebView2Controller* controller, ICoreWebView2* webview,
                    const context::WindowDefinition& definition, bool dark) {
  // Preferred colour scheme first, as the page's very first style query must see it.
  const HRESULT hr = set_preferred_color_scheme(webview, dark);
  // E_NOINTERFACE means the runtime predates ICoreWebView2_13 and is passed over quietly. Any
  // other failure only warns, so the colour scheme never stops setup.
  if (hr != E_NOINTERFACE) succeeded_or_warn(hr, "set theme");

  // This runs only when the definition asks for a background. Transparency wins over a colour, and
  // a runtime without ICoreWebView2Controller2 keeps its default background.
  if (definition.transparent || definition.backgroundColor) {
    ComPtr<ICoreWebView2Controller2> controller2;
    if (SUCCEEDED(controller->QueryInterface(IID_PPV_ARGS(&controller2)))) {
      COREWEBVIEW2_COLOR color{0, 0, 0, 0};
      if (!definition.transparent) {
        const auto& c = *definition.backgroundColor;
        // COREWEBVIEW2_COLOR's fields run alpha, red, green, blue. For example, opaque red with r
        // 255, g 0, b 0 and a 255 becomes {255, 255, 0, 0}.
        color = {c.a, c.r, c.g, c.b};
      }
      check(controller2->put_DefaultBackgroundColor(color));
    }
  }

  ComPtr<ICoreWebView2Settings> settings;
  check(webview->get_Settings(&settings));
  // A call that succeeds but hands back no settings object is treated as a failure.
  if (!settings) check(E_POINTER);
  // One flag drives both the zoom control here and, where ICoreWebView2Settings5 exists, pinch
  // zoom.
  const bool zoom = definition.zoomHotkeysEnabled;
  check(settings->put_IsStatusBarEnabled(FALSE));
  check(settings->put_AreDefaultContextMenusEnabled(TRUE));
  check(settings->put_IsZoomControlEnabled(zoom ? TRUE : FALSE));
  check(settings->put_AreDevToolsEnabled(FALSE));   // never in this build
  check(settings->put_IsScriptEnabled(definition.javascriptDisabled ? FALSE : TRUE));
  // The user agent is replaced only when the definition names one; otherwise the runtime's own
  // user agent stays.
  if (definition.userAgent) {
    const std::wstring agent = widen(*definition.userAgent);
    with_settings<ICoreWebView2Settings2>(settings.Get(), [&](ICoreWebView2Settings2* s) {
      return s->put_UserAgent(agent.c_str());
    });
  }
  // Browser accelerator keys stay at the runtime's default: nothing here asks to turn them off.
  with_settings<ICoreWebView2Settings4>(settings.Get(), [&](ICoreWebView2Settings4* s) {
    return s->put_IsGeneralAutofillEnabled(definition.generalAutofillEnabled ? TRUE : FALSE);
  });
  with_settings<ICoreWebView2Settings5>(settings.Get(), [&](ICoreWebView2Settings5* s) {
    return s->put_IsPinchZoomEnabled(zoom ? TRUE : FALSE);
  });
  with_settings<ICoreWebView2Settings6>(settings.Get(), [&](ICoreWebView2Settings6* s) {
    return s->put_IsSwipeNavigationEnabled(FALSE);
  });
  // Lets a page mark its own caption areas with the CSS app-region property.
  with_settings<ICoreWebView2Settings9>(settings.Get(), [&](ICoreWebView2Settings9* s) {
    return s->put_IsNonClientRegionSupportEnabled(TRUE);
  });
}

// Any QueryInterface failure is reported as E_NOINTERFACE, so callers can tell a missing interface
// from a failing call. A profile that comes back null becomes E_POINTER.
HRESULT set_preferred_color_scheme(ICoreWebView2* webview, bool dark) {
  ComPtr<ICoreWebView2_13> webview13;
  HRESULT hr = webview->QueryInterface(IID_PPV_ARGS(&webview13));
  if (FAILED(hr)) return E_NOINTERFACE;
  ComPtr<ICoreWebView2Profile> profile;
  hr = webview13->get_Profile(&profile);
  if (FAILED(hr)) return hr;
  if (!profile) return E_POINTER;
  return profile->put_PreferredColorScheme(dark ? COREWEBVIEW2_PREFERRED_COLOR_SCHEME_DARK
                                               : COREWEBVIEW2_PREFERRED_COLOR_SCHEME_LIGHT);
}

std::wstring prepare_data_folder(const context::Context& context, const context::WindowDefinition& definition) {
  std::wstring folder;
  // The definition's own folder is used as given, only widened, with no identifier appended.
  if (definition.dataDirectory) {
    folder = widen(*definition.dataDirectory);
  } else {
    PWSTR local = nullptr;
    HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local);
    CoTaskMemString owned(local);
    // A failed lookup or an empty path yields "", so the environment falls back to its default
    // folder instead of setup failing.
    if (FAILED(hr) || !local || !*local) {
      warn("failed to resolve the app local data directory, the webview falls back to its default data "
           "directory: unknown path");
      return {};
    }
    // For example, a local folder <LocalAppData> and identifier <id> give <LocalAppData>\<id>.
    folder = std::wstring(local) + L"\\" + widen(context.identifier);
  }
  // A folder is created only when its path cannot be read at all. SHCreateDirectoryExW also makes
  // any missing parent folders.
  if (::GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) {
    const int result = ::SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    // The exists codes count as success, which covers a folder made elsewhere between the
    // attribute check and the create.
    if (result != ERROR_SUCCESS && result != ERROR_ALREADY_EXISTS && result != ERROR_FILE_EXISTS) {
      throw SetupError("failed to create the web view data folder " + narrow(folder) + ": " +
                       os_error_text(static_cast<DWORD>(result)));
    }
  }
  return folder;
}

}  // namespace cart::host
