// The page's message channel (window.chrome.webview.postMessage): each text goes to the bridge
// (through message_exchange.cpp, which bounds what it costs), and its answer runs in the page as
// script. Only an open page's messages come here: a closed page has nobody to run the answer in.
#include <string>
#include <string_view>

#include "common/utf.hpp"
#include "host/win32/com_win.hpp"
#include "host/page/message_exchange.hpp"
#include "host/page/page_win.hpp"

namespace cart::host {

void answer_web_message(const Shell& shell, ICoreWebView2* sender,
                        ICoreWebView2WebMessageReceivedEventArgs* args) {
  if (!args || !sender) return;
  // A message that is not a string (postMessage of an object) is not a bridge message.
  LPWSTR raw = nullptr;
  const HRESULT read = args->TryGetWebMessageAsString(&raw);
  const CoTaskMemString text(raw);
  if (FAILED(read)) return;
  const std::u16string_view wide(reinterpret_cast<const char16_t*>(raw ? raw : L""));
  struct Source : MessageSource {
    ICoreWebView2WebMessageReceivedEventArgs* args;
    explicit Source(ICoreWebView2WebMessageReceivedEventArgs* a) : args(a) {}
    std::optional<std::string> page_url() override {
      std::wstring source;
      if (FAILED(read_string([&](LPWSTR* p) { return args->get_Source(p); }, source))) return std::nullopt;
      return narrow(source);
    }
  } source(args);
  const auto script = answer_message(shell.bridge, wide, source);
  if (!script) return;
  auto done = make_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
      [](HRESULT, LPCWSTR) {}, &shell.events);
  sender->ExecuteScript(reinterpret_cast<LPCWSTR>(script->c_str()), done.Get());
}

}  // namespace cart::host
