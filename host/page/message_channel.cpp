// The page's message channel (window.chrome.webview.postMessage): each text goes to the bridge,
// and its answer runs in the page as script.
#include <string>
#include <string_view>

#include "common/utf.hpp"
#include "host/win32/com.hpp"
#include "host/page/page.hpp"

namespace cart::host {

void answer_web_message(Page& page, ICoreWebView2* sender,
                        ICoreWebView2WebMessageReceivedEventArgs* args) {
  if (!page.is_open() || !args || !sender) return;
  // A message that is not a string (postMessage of an object) is not a bridge message.
  LPWSTR raw = nullptr;
  const HRESULT read = args->TryGetWebMessageAsString(&raw);
  const CoTaskMemString text(raw);
  if (FAILED(read)) return;
  const std::wstring_view wide = raw ? raw : L"";
  // A page can post any amount: above the cap the text is refused before it is converted, so one
  // message never costs the host more than a small multiple of the cap.
  std::optional<std::string> script = bridge::Bridge::refuse_oversized_message(
      wide.size() > bridge::kMaxRequestSize ? wide.size() : utf8_size(wide));
  if (!script) {
    std::wstring source;
    if (FAILED(read_string([&](LPWSTR* p) { return args->get_Source(p); }, source))) return;
    script = page.bridge().handle_message(narrow(wide), narrow(source), kWebviewLabel, page.is_open());
  }
  if (!script) return;
  auto done = make_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
      [](HRESULT, LPCWSTR) {}, &page.events());
  sender->ExecuteScript(widen(*script).c_str(), done.Get());
}

}  // namespace cart::host
