// The main window: its class, size, icon and theme, its web view, and the integration that keeps
// the web view filling the window and holding the keyboard focus.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "common/fatal.hpp"
#include "common/utf.hpp"
#include "host/win32/com.hpp"
#include "host/win32/handles.hpp"
#include "host/page/page.hpp"
#include "host/shell.hpp"
#include "host/win32/system_dll.hpp"
#include "host/page/web_view.hpp"
#include "host/window/window_theme.hpp"

namespace cart::host {
namespace {

constexpr wchar_t kWindowClass[] = L"CartTorvanelWindow";
constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD kWindowExStyle = 0;

// ---- DPI helpers (GetDpiForWindow and AdjustWindowRectExForDpi exist from Windows 10 1607 on) ----

UINT window_dpi(HWND hwnd) {
  auto get_dpi = user32().get_dpi_for_window;
  if (get_dpi && hwnd) {
    if (UINT dpi = get_dpi(hwnd)) return dpi;
  }
  const WindowDc dc(hwnd);
  const int dpi = dc ? ::GetDeviceCaps(dc.get(), LOGPIXELSX) : 0;
  return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

// The outer size of a window whose client area is `inner_logical` logical pixels at `dpi`.
SIZE outer_size(double width_logical, double height_logical, UINT dpi) {
  RECT rect{0, 0, ::MulDiv(static_cast<int>(width_logical + 0.5), static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
            ::MulDiv(static_cast<int>(height_logical + 0.5), static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
  auto adjust_for_dpi = user32().adjust_window_rect_ex_for_dpi;
  if (!adjust_for_dpi || !adjust_for_dpi(&rect, kWindowStyle, FALSE, kWindowExStyle, dpi)) {
    ::AdjustWindowRectEx(&rect, kWindowStyle, FALSE, kWindowExStyle);
  }
  return {rect.right - rect.left, rect.bottom - rect.top};
}

// ---- icon ---------------------------------------------------------------------------------------

// RGBA rows from the top -> an icon with that alpha channel.
unique_icon icon_from_rgba(const context::RgbaImage& image) {
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return nullptr;
  }
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = static_cast<LONG>(image.width);
  header.bV5Height = -static_cast<LONG>(image.height);   // rows from the top
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  // With DIB_RGB_COLORS the section needs no device context.
  unique_bitmap color(::CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits,
                                         nullptr, 0));
  if (!color || !bits) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {   // RGBA -> BGRA
    out[i + 0] = image.rgba[i + 2];
    out[i + 1] = image.rgba[i + 1];
    out[i + 2] = image.rgba[i + 0];
    out[i + 3] = image.rgba[i + 3];
  }
  // The mask is ignored where the colour bitmap has alpha, but CreateIconIndirect wants one.
  std::vector<std::uint8_t> mask_bits(((image.width + 15) / 16) * 2 * image.height, 0);
  unique_bitmap mask(::CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1,
                                    mask_bits.data()));
  if (!mask) return nullptr;
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color.get();
  info.hbmMask = mask.get();
  return unique_icon(::CreateIconIndirect(&info));
}

// ---- the window ---------------------------------------------------------------------------------

class HostWindow final : public MainWindow {
public:
  HostWindow(const context::Context& context, const context::WindowDefinition& definition,
             const std::string& launch_key, ShellEvents& events)
      : context_(context), definition_(definition), launch_key_(launch_key), events_(events) {}

  ~HostWindow() override {
    // The web view goes first, while the window it lives in still exists.
    close_web_view();
    if (hwnd_ && ::IsWindow(hwnd_)) {
      // Creation failed half-way, or the loop ends with the window open: take it down without
      // reporting it to the loop again.
      ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      ::DestroyWindow(hwnd_);
    }
  }

  HWND hwnd() const override { return hwnd_; }

  void close_web_view() override {
    if (web_view_closed_) return;
    web_view_closed_ = true;
    if (page_)
      page_->close();
    else if (web_.controller)
      web_.controller->Close();
  }

  bool browser_process_running() const override {
    return web_.controller && web_.browser->watched && !web_.browser->exited;
  }

  void create(const std::wstring& data_folder) {
    create_window();
    create_web_view_in_window(data_folder);
  }

private:
  // No class icon: the icon is the window's own, from the context.
  static void register_class() {
    static const bool registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.style = CS_HREDRAW | CS_VREDRAW | CS_OWNDC;
      wc.lpfnWndProc = window_proc;
      wc.hInstance = ::GetModuleHandleW(nullptr);
      wc.lpszClassName = kWindowClass;
      return ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    if (!registered) throw SetupError("failed to register the main window class " + os_error_text(::GetLastError()));
  }

  void create_window() {
    register_class();
    const std::wstring title = widen(definition_.title);
    // Sized for the default DPI first; the window's own DPI is known once it exists.
    SIZE size = outer_size(definition_.width, definition_.height, USER_DEFAULT_SCREEN_DPI);
    HWND hwnd = ::CreateWindowExW(kWindowExStyle, kWindowClass, title.c_str(), kWindowStyle, CW_USEDEFAULT,
                                  CW_USEDEFAULT, size.cx, size.cy, nullptr, nullptr, ::GetModuleHandleW(nullptr),
                                  this);
    if (!hwnd) throw SetupError("failed to create the main window " + os_error_text(::GetLastError()));
    hwnd_ = hwnd;

    const UINT dpi = window_dpi(hwnd_);
    if (dpi != USER_DEFAULT_SCREEN_DPI) {
      size = outer_size(definition_.width, definition_.height, dpi);
      ::SetWindowPos(hwnd_, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

    if (context_.default_window_icon) icon_ = icon_from_rgba(*context_.default_window_icon);
    if (icon_) {
      ::SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_.get()));
      ::SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_.get()));
    }

    theme_ = current_theme(definition_.theme);
    apply_frame_theme(hwnd_, theme_);

    if (definition_.visible) {
      ::ShowWindow(hwnd_, definition_.maximized ? SW_SHOWMAXIMIZED : SW_SHOW);
      if (definition_.focus) {
        ::SetForegroundWindow(hwnd_);
        ::SetFocus(hwnd_);
      }
    }
  }

  void create_web_view_in_window(const std::wstring& data_folder) {
    web_ = create_web_view(hwnd_, definition_, data_folder, theme_, events_);

    PageEnv env;
    env.environment = web_.environment.Get();
    env.controller = web_.controller.Get();
    env.webview = web_.webview.Get();
    env.main_window = hwnd_;
    env.container = web_.container;
    env.context = &context_;
    env.definition = &definition_;
    env.launch_key = &launch_key_;
    env.events = &events_;
    page_ = install_page(env);

    integrated_ = true;
    // The page fills the client area from the start, whatever WM_SIZE came before the integration.
    fit_web_view_to_client_area();

    check_webview2(web_.controller->put_IsVisible(definition_.visible ? TRUE : FALSE));
    if (definition_.focus) check_webview2(web_.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC));
    if (definition_.dragDropEnabled && page_) page_->take_over_external_drops();
  }

  static void check_webview2(HRESULT hr) {
    if (FAILED(hr)) throw webview2_failure(hr);
  }

  // The controller takes calls until it is closed, by the window or by the page's close request.
  bool web_view_open() const { return web_.controller && !web_view_closed_ && (!page_ || page_->open()); }

  void fit_web_view_to_client_area() {
    if (!web_view_open()) return;
    RECT client{};
    ::GetClientRect(hwnd_, &client);
    web_.controller->put_Bounds(RECT{0, 0, client.right, client.bottom});
    if (web_.container) {
      ::SetWindowPos(web_.container, nullptr, 0, 0, client.right, client.bottom,
                     SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
    }
  }

  void move_focus_into_page() {
    if (web_view_open()) web_.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }

  // The window follows Windows' theme: frame, then the page's preferred colour scheme.
  void on_setting_change() {
    const Theme theme = current_theme(definition_.theme);
    if (theme == theme_) return;
    theme_ = theme;
    apply_frame_theme(hwnd_, theme_);
    if (web_view_open()) {
      HRESULT hr = set_preferred_color_scheme(web_.webview.Get(), theme_);
      if (FAILED(hr)) warn("failed to set theme: " + hresult_text(hr));
    }
  }

  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
      case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lp);
        const UINT dpi = window_dpi(hwnd_);
        if (definition_.minWidth || definition_.minHeight) {
          SIZE min = outer_size(definition_.minWidth.value_or(0), definition_.minHeight.value_or(0), dpi);
          if (definition_.minWidth) info->ptMinTrackSize.x = min.cx;
          if (definition_.minHeight) info->ptMinTrackSize.y = min.cy;
        }
        if (definition_.maxWidth || definition_.maxHeight) {
          SIZE max = outer_size(definition_.maxWidth.value_or(0), definition_.maxHeight.value_or(0), dpi);
          if (definition_.maxWidth) info->ptMaxTrackSize.x = max.cx;
          if (definition_.maxHeight) info->ptMaxTrackSize.y = max.cy;
        }
        return 0;
      }
      case WM_DPICHANGED: {
        const RECT* suggested = reinterpret_cast<const RECT*>(lp);
        ::SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                       suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      case WM_SETTINGCHANGE:
        on_setting_change();
        break;
      case WM_CLOSE:
        // The controller is closed while its parent exists; the default then destroys the window.
        close_web_view();
        break;
      case WM_DESTROY:
        // Sent before the children are destroyed: a destruction without WM_CLOSE still closes
        // the controller while its parent exists.
        close_web_view();
        events_.window_destroyed(hwnd_);
        return 0;
      default:
        break;
    }
    return ::DefWindowProcW(hwnd_, msg, wp, lp);
  }

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
      auto* self = static_cast<HostWindow*>(create->lpCreateParams);
      self->hwnd_ = hwnd;
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<HostWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == WM_NCDESTROY) ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    if (!self) return ::DefWindowProcW(hwnd, msg, wp, lp);
    if (self->integrated_) self->integrate(msg, wp);
    try {
      return self->handle(msg, wp, lp);
    } catch (...) {
      self->events_.park(std::current_exception());
      return ::DefWindowProcW(hwnd, msg, wp, lp);
    }
  }

  // The integration that keeps the web view filling the window and holding the focus. It sees
  // every message before the window's own handling, from the web view's installation until the
  // window's destruction; the window procedure is the program's own, so no subclass (and no
  // comctl32 at start) is needed for that.
  void integrate(UINT msg, WPARAM wp) {
    try {
      switch (msg) {
        case WM_SIZE:
          if (wp != SIZE_MINIMIZED) fit_web_view_to_client_area();
          break;
        case WM_SETFOCUS:
        case WM_ENTERSIZEMOVE:
          move_focus_into_page();
          break;
        case WM_MOVE:
        case WM_MOVING:
          if (web_view_open()) web_.controller->NotifyParentWindowPositionChanged();
          break;
        case WM_DESTROY:
          integrated_ = false;
          break;
        default:
          break;
      }
    } catch (...) {
      events_.park(std::current_exception());
    }
  }

  const context::Context& context_;
  const context::WindowDefinition& definition_;
  const std::string& launch_key_;
  ShellEvents& events_;
  HWND hwnd_ = nullptr;
  unique_icon icon_;
  Theme theme_ = Theme::Light;
  WebView web_;
  std::unique_ptr<Page> page_;
  bool web_view_closed_ = false;
  bool integrated_ = false;
};

}  // namespace

std::unique_ptr<MainWindow> create_main_window(const context::Context& context,
                                               const context::WindowDefinition& definition,
                                               const std::string& launch_key, ShellEvents& events) {
  const std::wstring data_folder = prepare_data_folder(context, definition);
  auto window = std::make_unique<HostWindow>(context, definition, launch_key, events);
  try {
    window->create(data_folder);
  } catch (const ClosedWhileStarting&) {
    return nullptr;
  }
  return window;
}

}  // namespace cart::host
