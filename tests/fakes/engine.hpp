#pragma once
// Engine mode (FAKE_WEBVIEW2_ENGINE=chromium): each browser process of the fake is a real headless
// Chromium and each web view one of its pages, driven through the engine broker
// (engine/broker.mjs, engine/protocol.md). This side starts the broker, sends it the program's
// calls as commands and turns the broker's events into the runtime's events.
#include <windows.h>

#include <functional>
#include <string>

#include "runtime.hpp"

namespace fake::engine {

// FAKE_WEBVIEW2_ENGINE=chromium (read once).
bool on();

// ---- browser processes -----------------------------------------------------------------------
// Starts a Chromium for a browser process of this user data folder and these options (the
// environment options as the fake read them); `done(pid)` from the UI thread's queue, with 0 when
// it could not be started (the reason is logged). Returns the engine's number for it.
int start_browser(const std::wstring& user_data_folder, const std::string& options,
                  std::function<void(std::uint32_t pid)> done);
// The fake's browser process that the engine's number stands for.
void bind_browser(int number, Browser* b);
// The program let the browser process go (its last controller closed): it exits, and its exit is
// the normal BrowserProcessExited.
void close_browser(Browser* b);
// The killBrowser step: SIGKILL; its end is a failure of the browser process.
void kill_browser(Browser* b);
// A failure the fake played itself (the processFailed step, a crash at a script): the real
// process is ended quietly, its end raises nothing more.
void end_browser_quietly(Browser* b);

// ---- pages --------------------------------------------------------------------------------------
// A page for the controller's web view; `done(ok)` from the queue.
void create_page(Controller* c, std::function<void(bool ok)> done);
void close_page(WebView* wv);
void navigate(WebView* wv, const std::wstring& uri);
void reload(WebView* wv);
void add_script(WebView* wv, const std::wstring& script, std::function<void(bool ok)> done);
void remove_script(WebView* wv, const std::wstring& fake_id);
void execute_script(WebView* wv, const std::wstring& script, std::function<void(std::wstring json)> done);
void post_message(WebView* wv, const std::string& json);
void filters_changed(WebView* wv);
void bounds_changed(Controller* c);
void visibility_changed(Controller* c);
void color_scheme_changed(WebView* wv);
void focus_changed(Controller* c, bool focused);
void crash_renderer(WebView* wv);
void hang_renderer(WebView* wv, unsigned every_ms);
void set_network(bool online);

// ---- the page's window --------------------------------------------------------------------------
// Paints the page's last frame; false when there is none yet.
bool paint(Controller* c, HDC dc, const RECT& client);
// Mouse messages of the runtime's window, passed to the page; false for other messages.
bool mouse_message(Controller* c, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
// A key message the program did not handle in AcceleratorKeyPressed (WM_KEYDOWN...WM_SYSCHAR).
void key_message(Controller* c, UINT msg, WPARAM wp, LPARAM lp);

}  // namespace fake::engine
