#include "src/missing_runtime_dialog.hpp"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <string>

#include "common/win/system_dll.hpp"

namespace cart::app {
namespace {

constexpr wchar_t kDownloadPage[] = L"https://developer.microsoft.com/en-us/microsoft-edge/webview2/";

HRESULT CALLBACK on_dialog_event(HWND, UINT notification, WPARAM, LPARAM lp, LONG_PTR) {
  if (notification == TDN_HYPERLINK_CLICKED) {
    // Open the link and keep the dialog up: the launch fails only once it is dismissed.
    ShellExecuteW(nullptr, nullptr, reinterpret_cast<const wchar_t*>(lp), nullptr, nullptr, SW_SHOWNORMAL);
  }
  return S_OK;
}

}  // namespace

void show_missing_runtime_dialog() {
  const auto text = [](const std::wstring& link) {
    return std::wstring(L"Could not find the WebView2 Runtime.\n\n") +
           L"Make sure it is installed or download it from " + link + L"\n\n" +
           L"You may have it installed on another user account, but it is not available for this one.\n";
  };
  const std::wstring content = text(std::wstring(L"<A href=\"") + kDownloadPage + L"\">" + kDownloadPage + L"</A>");

  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof(config);
  config.hwndParent = nullptr;
  config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  config.pszWindowTitle = L"Error";
  config.pszMainIcon = TD_ERROR_ICON;
  config.pszContent = content.c_str();
  config.pfCallback = on_dialog_event;
  int button = 0;
  // Esc and the close button count as OK; whatever the answer, the launch fails afterwards.
  auto task_dialog = comctl32().task_dialog_indirect;
  if (!task_dialog || FAILED(task_dialog(&config, &button, nullptr, nullptr))) {
    // Without the task dialog the shopper still reads why nothing opens, without the link.
    MessageBoxW(nullptr, text(kDownloadPage).c_str(), config.pszWindowTitle, MB_OK | MB_ICONERROR);
  }
}

}  // namespace cart::app
