// The end of the Windows session as the runtime takes it: its processes end when Windows asks
// whether the session may end, even if the session then goes on (WebView2Feedback #3620, tracked
// by Microsoft; #3700). A hidden top-level window of the runtime's UI thread hears the question
// (a message-only window would not: the question goes to top-level windows).
#include "dispatcher.hpp"
#include "runtime.hpp"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace fake {

namespace {

constexpr wchar_t kSessionClass[] = L"FakeWebView2Session";

// Every browser process still running ends as a crash would: ProcessFailed on its web views and
// BrowserProcessExited (FAILED) on its environments.
Json end_browser_processes() {
  Json pids = Json::array();
  for (Environment* env : all_environments()) {
    if (env->crashed || !env->browser || !env->browser->running) continue;
    pids.push_back(env->browser->pid);
    ProcessFailure f;
    f.exited_first = config().crash_exited_first;
    process_failed(env, f, [] {});  // marks every environment bound to that process crashed
  }
  return pids;
}

LRESULT CALLBACK session_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  InRuntime own;
  switch (msg) {
    case WM_QUERYENDSESSION: {
      Json line{{"event", "queryEndSession"}, {"lParam", static_cast<std::uint64_t>(lp)}};
      CallLine held;  // the question's line ahead of the crashes it causes
      line["browserProcesses"] = end_browser_processes();
      line["answer"] = true;
      held.write(line);
      return TRUE;
    }
    case WM_ENDSESSION:
      log_line({{"event", "endSession"}, {"ending", wp != FALSE}, {"lParam", static_cast<std::uint64_t>(lp)}});
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

void session_window_start() {
  static HWND window = nullptr;
  if (window) return;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = session_proc;
  wc.hInstance = reinterpret_cast<HINSTANCE>(&__ImageBase);
  wc.lpszClassName = kSessionClass;
  RegisterClassExW(&wc);
  window = CreateWindowExW(WS_EX_TOOLWINDOW, kSessionClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance,
                           nullptr);
  if (!window) log_error("the runtime could not make its session window", {{"lastError", GetLastError()}});
}

}  // namespace fake
