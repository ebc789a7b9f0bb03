// The dialog the shopper sees when no WebView2 runtime is installed: why nothing opens, and where
// to get the runtime.
#include "src/missing_runtime_dialog.hpp"

#include <string>

#include "host/win32/task_dialog.hpp"

namespace cart::app {
namespace {

constexpr wchar_t kDownloadPage[] = L"https://developer.microsoft.com/en-us/microsoft-edge/webview2/";

std::wstring text(const std::wstring& link) {
  return std::wstring(L"Could not find the WebView2 Runtime.\n\n") + L"Make sure it is installed or download it from " +
         link + L"\n\n" + L"You may have it installed on another user account, but it is not available for this one.\n";
}

}  // namespace

void show_missing_runtime_dialog() {
  host::Question question;
  question.title = L"Error";
  question.content = text(std::wstring(L"<A href=\"") + kDownloadPage + L"\">" + kDownloadPage + L"</A>");
  // Without the task dialog the shopper still reads why nothing opens, without the link.
  question.plain_content = text(kDownloadPage);
  // Esc and the close button count as OK; whatever the answer, the launch fails afterwards.
  host::ask(question);
}

}  // namespace cart::app
