#pragma once
// The fake runtime's log: one JSON object per line, appended to the file named by
// FAKE_WEBVIEW2_LOG and visible to readers as soon as the call that wrote it returns.
#include <windows.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace fake {

using Json = nlohmann::ordered_json;

void log_line(const Json& line);
// For the loader lock at unload: never waits for a writer that may have been killed.
void log_line_at_exit(const Json& line);
// A call's line is written when the call returns, so that it can carry the answer ("hr"), yet
// ahead of every line written while the call ran (events and errors the call caused, calls of the
// program's code made meanwhile): the first CallLine of a thread holds the thread's lines until it
// is written, then writes them all in order.
class CallLine {
 public:
  CallLine();
  ~CallLine();  // writes nothing when write() was never reached (the held lines still go out)
  CallLine(const CallLine&) = delete;
  CallLine& operator=(const CallLine&) = delete;
  void write(const Json& line);

 private:
  std::size_t slot_;
  bool written_ = false;
};

// {"error": text, ...extra members}
void log_error(std::string_view text, Json extra = Json::object());

std::string utf8(const wchar_t* s);  // null -> ""
std::string utf8(std::wstring_view s);
Json utf8_or_null(const wchar_t* s);
std::wstring wide(std::string_view utf8);
bool valid_utf8(std::string_view bytes);
std::string base64(std::string_view bytes);
bool base64_decode(std::string_view text, std::string& out);

// "0x80004005"
std::string hresult_text(HRESULT hr);

// A fresh CoTaskMemAlloc copy, as callers of WebView2 getters free with CoTaskMemFree.
wchar_t* cotask_copy(std::wstring_view s);

// The fake's own environment variables (read when asked; the program reads none of them).
std::wstring env_var(const wchar_t* name);

// The time spent in the runtime's own code, without the program's code it calls back. A real
// runtime's work is not the program's: the launch benchmark takes this out of the program's
// launch time (FAKE_WEBVIEW2_OWN_TIME). Counted per thread, summed over all.
// For one scope the clock runs (the runtime's code) or stands (the program's), as before after it.
class OwnClock {
 public:
  explicit OwnClock(bool runs);
  ~OwnClock();
  OwnClock(const OwnClock&) = delete;
  OwnClock& operator=(const OwnClock&) = delete;
 private:
  bool switched_;
};
struct InRuntime : OwnClock {   // on entry from outside: an export, a COM method, a window procedure
  InRuntime() : OwnClock(true) {}
};
struct InProgram : OwnClock {   // around a call into the program: a handler, a method of its objects
  InProgram() : OwnClock(false) {}
};
long long own_micros();

}  // namespace fake
