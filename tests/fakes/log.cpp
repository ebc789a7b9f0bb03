/*
 * Writes the fake runtime's JSON log lines to one append-only file, with a process-wide SRW lock
 * so that only one writer writes at a time. While a CallLine is open on a thread, that thread's
 * lines are held in a per-thread vector, so the call's own line, filled in when it returns, goes
 * out ahead of the lines logged during the call. OwnClock scopes switch a per-thread clock whose
 * spans add up in a shared tick count; own_micros turns that count into microseconds, and format
 * can stamp it on each line. The rest are small helpers: UTF-8/UTF-16 conversion, base64, HRESULT
 * text, CoTaskMem copies and environment lookups.
 */
#include "log.hpp"

#include <atomic>
#include <vector>

namespace fake {

namespace {

// One writer at a time. A system SRW lock: the win32 thread model of the cross compiler has no
// std::mutex, and a lock of the system's needs no runtime of the compiler's at DLL unload either.
SRWLOCK log_lock = SRWLOCK_INIT;

// RAII holder of log_lock: it releases the lock only when it actually acquired it.
class LogLock {
 public:
  // `wait` false: takes the lock only if it is free (at unload its holder may have been killed).
  explicit LogLock(bool wait) : held_(true) {
    if (wait) AcquireSRWLockExclusive(&log_lock);
    else held_ = TryAcquireSRWLockExclusive(&log_lock) != 0;
  }
  ~LogLock() {
    if (held_) ReleaseSRWLockExclusive(&log_lock);
  }
  LogLock(const LogLock&) = delete;
  LogLock& operator=(const LogLock&) = delete;
  bool held() const { return held_; }

 private:
  bool held_;
};

// If FAKE_WEBVIEW2_LOG is unset or the file cannot be opened, this yields INVALID_HANDLE_VALUE and
// write_text drops every line; OPEN_ALWAYS creates the file or appends to an existing one.
HANDLE log_file() {
  // Opened once; FILE_APPEND_DATA makes every WriteFile one append even with several writers.
  static HANDLE file = [] {
    std::wstring path = env_var(L"FAKE_WEBVIEW2_LOG");
    if (path.empty()) return INVALID_HANDLE_VALUE;
    return CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }();
  return file;
}

}  // namespace

namespace {
// own_ticks is summed over all threads; counting and counting_since describe only this thread's
// running span.
std::atomic<long long> own_ticks{0};
thread_local bool counting = false;
thread_local long long counting_since = 0;

long long now() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return t.QuadPart;
}

// Stopping adds the finished span to own_ticks; starting only records when the span began.
void switch_clock() {
  if (counting) own_ticks += now() - counting_since;
  else counting_since = now();
  counting = !counting;
}
}  // namespace

// Switches only when the thread's state differs from the one asked for, so nested scopes of the
// same kind do nothing. Example: counting false, OwnClock(true) switches on; an inner
// OwnClock(true) sees counting true and leaves the clock alone; each destructor then restores the
// state its constructor found.
OwnClock::OwnClock(bool runs) : switched_(counting != runs) {
  if (switched_) switch_clock();
}
OwnClock::~OwnClock() {
  if (switched_) switch_clock();
}

long long own_micros() {
  static const long long frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f.QuadPart;
  }();
  // Adds only this thread's open span; other threads' running spans count once they stop. Example:
  // 25,000,000 ticks at a frequency of 10,000,000 gives 2,500,000 µs.
  long long ticks = own_ticks + (counting ? now() - counting_since : 0);
  return ticks * 1000000 / frequency;
}

namespace {
// FAKE_WEBVIEW2_TICKS=1 stamps every line with GetTickCount64(), the clock of Wine's own
// +timestamp traces, so that the launch benchmark can place the runtime's calls among the
// loader's events.
bool stamp_ticks() {
  static const bool on = !env_var(L"FAKE_WEBVIEW2_TICKS").empty();
  return on;
}

// FAKE_WEBVIEW2_OWN_TIME=1 stamps every line with own_micros(): the launch benchmark reads it
// from the first Navigate call's line.
bool stamp_own_time() {
  static const bool on = !env_var(L"FAKE_WEBVIEW2_OWN_TIME").empty();
  return on;
}

// Lines of this thread held while a call of the program into the runtime runs (see CallLine).
thread_local std::vector<std::string>* held = nullptr;
thread_local int holding = 0;

void write_text(const std::string& text) {
  HANDLE f = log_file();
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string format(const Json& line) {
  Json stamped;
  const bool stamp = stamp_ticks() || stamp_own_time();
  if (stamp) {
    stamped = line;
    if (stamp_ticks()) stamped["tick"] = GetTickCount64();
    if (stamp_own_time()) stamped["ownMicros"] = own_micros();
  }
  // error_handler_t::replace replaces invalid UTF-8 in strings instead of throwing from dump.
  std::string text = (stamp ? stamped : line).dump(-1, ' ', false, Json::error_handler_t::replace);
  text += '\n';
  return text;
}

// Writes every held line under one lock acquisition; empty entries are slots whose CallLine never
// called write.
void flush_held() {
  if (!held) return;
  LogLock lock(true);
  for (const auto& text : *held)
    if (!text.empty()) write_text(text);
  held->clear();
}
}  // namespace

// Reserves a slot at the end of the thread's held lines, so lines logged during the call land
// after it; nested CallLines take later slots. The vector is allocated once per thread and never
// freed.
CallLine::CallLine() {
  if (!held) held = new std::vector<std::string>();
  ++holding;
  slot_ = held->size();
  held->emplace_back();
}

CallLine::~CallLine() {
  // Only the outermost CallLine flushes: inner slots wait so that order is kept.
  if (--holding == 0) flush_held();
}

// Only the first write fills the slot; later ones are ignored.
void CallLine::write(const Json& line) {
  if (written_) return;
  written_ = true;
  (*held)[slot_] = format(line);
}

void log_line(const Json& line) {
  if (holding > 0) {
    held->push_back(format(line));
    return;
  }
  std::string text = format(line);
  LogLock lock(true);
  write_text(text);
}

// Drops the line when the lock is busy instead of waiting.
void log_line_at_exit(const Json& line) {
  LogLock lock(false);
  if (lock.held()) write_text(format(line));
}

void log_error(std::string_view text, Json extra) {
  Json line = Json::object();
  line["error"] = std::string(text);
  // A key in `extra` named "error" overwrites the text set above.
  for (auto& [k, v] : extra.items()) line[k] = v;
  log_line(line);
}

// First call measures the UTF-8 length, second converts into a buffer of exactly that size.
std::string utf8(std::wstring_view s) {
  if (s.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string utf8(const wchar_t* s) { return s ? utf8(std::wstring_view(s)) : std::string(); }

Json utf8_or_null(const wchar_t* s) { return s ? Json(utf8(s)) : Json(nullptr); }

std::wstring wide(std::string_view s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// With MB_ERR_INVALID_CHARS the size query returns 0 on a malformed sequence; an empty input
// counts as valid.
bool valid_utf8(std::string_view b) {
  return b.empty() ||
         MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, b.data(), static_cast<int>(b.size()), nullptr, 0) > 0;
}

std::string base64(std::string_view bytes) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    out += abc[v >> 18];
    out += abc[(v >> 12) & 63];
    out += abc[(v >> 6) & 63];
    out += abc[v & 63];
  }
  // One leftover byte gives two characters plus "==". Example: "M" (77) gives 'T' (19) and 'Q'
  // (16), so "TQ==".
  if (i + 1 == bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16;
    out += abc[v >> 18];
    out += abc[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += abc[v >> 18];
    out += abc[(v >> 12) & 63];
    out += abc[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Stops at the first '=', rejects any other character outside the alphabet (whitespace included),
// and drops leftover bits under 8. Example: "TQ==": 19 then 16 accumulate 1232 with 12 bits; one
// byte (1232>>4)&0xFF = 77 comes out.
bool base64_decode(std::string_view text, std::string& out) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  out.clear();
  unsigned acc = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    int v = value(c);
    if (v < 0) return false;
    acc = acc << 6 | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return true;
}

std::string hresult_text(HRESULT hr) {
  char buf[16];
  // "0x" plus eight hex digits plus the terminator fits in 16 chars.
  wsprintfA(buf, "0x%08X", static_cast<unsigned>(hr));
  return buf;
}

wchar_t* cotask_copy(std::wstring_view s) {
  // Null on allocation failure; the caller owns the copy and frees it with CoTaskMemFree.
  auto* p = static_cast<wchar_t*>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  if (!p) return nullptr;
  s.copy(p, s.size());
  p[s.size()] = L'\0';
  return p;
}

std::wstring env_var(const wchar_t* name) {
  // An unset variable gives an empty string. The first call returns the size including the
  // terminator, the second the length without it, so the resize trims the trailing NUL.
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring v(n, L'\0');
  n = GetEnvironmentVariableW(name, v.data(), n);
  v.resize(n);
  return v;
}

}  // namespace fake
