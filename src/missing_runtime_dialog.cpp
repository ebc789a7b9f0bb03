// The dialog the shopper sees when no WebView2 runtime is installed: why nothing opens, and where
// to get the runtime.
#include "src/missing_runtime_dialog.hpp"

#include "host/win32/task_dialog_win.hpp"

namespace cart::app {

#define CART_DOWNLOAD_PAGE L"https://developer.microsoft.com/en-us/microsoft-edge/webview2/"
#define CART_MISSING_RUNTIME_TEXT(link)                                                \
  L"Could not find the WebView2 Runtime.\n\nMake sure it is installed or download it from " link \
  L"\n\nYou may have it installed on another user account, but it is not available for this one.\n"

void show_missing_runtime_dialog() {
  host::Question question;
  question.title = L"Error";
  question.content = CART_MISSING_RUNTIME_TEXT(L"<A href=\"" CART_DOWNLOAD_PAGE L"\">" CART_DOWNLOAD_PAGE L"</A>");
  // Without the task dialog the shopper still reads why nothing opens, without the link.
  question.fallback_text = CART_MISSING_RUNTIME_TEXT(CART_DOWNLOAD_PAGE);
  // Esc and the close button count as OK; whatever the answer, the launch fails afterwards.
  host::ask(question);
}

}  // namespace cart::app
