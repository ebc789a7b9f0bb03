#pragma once
// What the page's event handlers share: the web view objects they act on, the window they live
// in, the bridge, and whether the web view is still open. Internal to the page files.
#include <windows.h>

#include <string_view>

#include "bridge/bridge.hpp"
#include "context/context.hpp"
#include "host/page/external_drops.hpp"
#include "host/page/page.hpp"
#include "host/webview2/webview2.hpp"

namespace cart::host {

// Web views are known to the shell by label; this program has one.
inline constexpr std::string_view kWebviewLabel = "main";

// The handlers hold this, not the Page, so an event that arrives after the web view was closed
// finds `webview_open` false. It holds no reference to the web view objects (they own the
// handlers), so nothing keeps the web view alive in a cycle.
struct PageState {
  explicit PageState(const PageEnv& env)
      : environment(env.environment),
        controller(env.controller),
        webview(env.webview),
        main_window(env.main_window),
        container(env.container),
        context(*env.context),
        definition(*env.definition),
        events(env.events),
        bridge(*env.context, *env.launch_key) {}

  ICoreWebView2Environment* environment;
  ICoreWebView2Controller* controller;
  ICoreWebView2* webview;
  HWND main_window;
  HWND container;   // null once a close request has destroyed it
  const context::Context& context;
  const context::WindowDefinition& definition;
  ShellEvents* events;
  bridge::Bridge bridge;
  // The web view is in the shell's tables: true from installation until its controller is closed.
  bool webview_open = true;
  ExternalDrops drops;

  // Closes the web view while its windows still exist: the drop registrations are revoked on
  // live windows, and the controller is closed before anything destroys its parent. Later
  // events find the web view gone.
  void close_web_view() {
    if (!webview_open) return;
    webview_open = false;
    drops.revoke();
    controller->Close();
  }
};

// Answers every request of the shell's schemes (ipc, content) with a response of the host's own.
void answer_scheme_request(PageState& state, ICoreWebView2WebResourceRequestedEventArgs* args);

// Hands a message of the page's message channel to the bridge and runs its answer in the page.
void answer_web_message(PageState& state, ICoreWebView2* sender,
                        ICoreWebView2WebMessageReceivedEventArgs* args);

}  // namespace cart::host
