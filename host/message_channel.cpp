// The page's message channel (window.chrome.webview.postMessage): each text goes to the bridge,
// and its answer runs in the page as script.
#include <string>

#include "common/utf.hpp"
#include "host/com.hpp"
#include "host/page_state.hpp"

namespace cart::host {

void answer_web_message(PageState& state, ICoreWebView2* sender,
                        ICoreWebView2WebMessageReceivedEventArgs* args) {
  if (!state.webview_open || !args || !sender) return;
  std::wstring text, source;
  // A message that is not a string (postMessage of an object) is not a bridge message.
  if (FAILED(read_string([&](LPWSTR* p) { return args->TryGetWebMessageAsString(p); }, text)))
    return;
  if (FAILED(read_string([&](LPWSTR* p) { return args->get_Source(p); }, source))) return;
  const std::optional<std::string> script = state.bridge.handle_message(
      narrow(text), narrow(source), kWebviewLabel, state.webview_open);
  if (!script) return;
  auto done = make_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
      [](HRESULT, LPCWSTR) {}, state.events);
  sender->ExecuteScript(widen(*script).c_str(), done.Get());
}

}  // namespace cart::host
