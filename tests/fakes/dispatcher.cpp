#include "dispatcher.hpp"

#include <map>

#include "log.hpp"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace fake {

namespace {

constexpr UINT kRunTask = WM_APP + 0x2F1;
HWND queue_window = nullptr;
DWORD queue_thread = 0;
UINT_PTR next_timer = 1;
std::map<UINT_PTR, std::function<void()>> timers;

void run(std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    log_error("exception while delivering an event", {{"what", e.what()}});
  } catch (...) {
    log_error("exception while delivering an event");
  }
}

LRESULT CALLBACK queue_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  InRuntime own;
  if (msg == kRunTask) {
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lp));
    run(*task);
    return 0;
  }
  if (msg == WM_TIMER) {
    KillTimer(hwnd, wp);
    auto it = timers.find(wp);
    if (it != timers.end()) {
      auto task = std::move(it->second);
      timers.erase(it);
      run(task);
    }
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

bool dispatcher_start() {
  if (queue_window) return true;
  // From here on the queue window's procedure and every object's vtable point into this DLL, and
  // a loader may free the DLL as soon as the creation export returns. The DLL pins itself for
  // the rest of the process: dropping its own last reference later would have to happen in its
  // own code, which would then return into unmapped memory (a runtime's client DLL answers
  // DllCanUnloadNow with S_FALSE as well).
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                          reinterpret_cast<LPCWSTR>(&queue_proc), &self))
    log_error("the runtime could not pin its own DLL", {{"lastError", GetLastError()}});
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = queue_proc;
  wc.hInstance = reinterpret_cast<HINSTANCE>(&__ImageBase);
  wc.lpszClassName = L"FakeWebView2Queue";
  RegisterClassExW(&wc);
  queue_window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  queue_thread = GetCurrentThreadId();
  return queue_window != nullptr;
}

DWORD ui_thread() { return queue_thread; }

void post(std::function<void()> task, unsigned delay_ms) {
  if (!queue_window) {
    log_error("event posted before the runtime had a UI thread");
    return;
  }
  if (delay_ms > 0) {
    UINT_PTR id = next_timer++;
    timers.emplace(id, std::move(task));
    if (!SetTimer(queue_window, id, delay_ms, nullptr)) {
      timers.erase(id);
      log_error("SetTimer failed");
    }
    return;
  }
  auto* p = new std::function<void()>(std::move(task));
  if (!PostMessageW(queue_window, kRunTask, 0, reinterpret_cast<LPARAM>(p))) {
    delete p;
    log_error("PostMessage failed");
  }
}

}  // namespace fake
