// Engine mode: the fake's side of the line protocol (engine/protocol.md). The broker is a Unix
// process (Wine runs a Unix executable named by its Z: path); it connects back to a loopback port
// this side listens on and proves itself with a token that only its environment carried.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "engine.hpp"
#include <objbase.h>
#include <wincodec.h>

#include <map>
#include <memory>
#include <vector>

#include "dispatcher.hpp"

// Names this module's own base, so GetModuleFileNameW in own_folder returns this DLL's path rather
// than the program's.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace fake {

namespace engine {

namespace {

// ---- Winsock, loaded only in engine mode: every other run of the program pays nothing for it ------

struct Sockets {
  // Each field has the exact type of the Winsock function it holds, so calls through the table
  // type-check like direct calls.
  decltype(&::WSAStartup) startup;
  decltype(&::socket) socket;
  decltype(&::bind) bind;
  decltype(&::listen) listen;
  decltype(&::getsockname) getsockname;
  decltype(&::accept) accept;
  decltype(&::recv) recv;
  decltype(&::send) send;
  decltype(&::closesocket) closesocket;
  decltype(&::select) select;
  decltype(&::setsockopt) setsockopt;
  decltype(&::htonl) htonl;
  decltype(&::ntohs) ntohs;
};

// Loaded once, on first use, in a static initializer; the result is null when the library, any of
// its exports or WSAStartup fails, and every later call gets that same pointer.
const Sockets* sockets() {
  static const Sockets* s = []() -> const Sockets* {
    // LOAD_LIBRARY_SEARCH_SYSTEM32 loads Winsock only from the system folder.
    HMODULE m = LoadLibraryExW(L"ws2_32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!m) return nullptr;
    auto* t = new Sockets();
    bool ok = true;
    auto get = [&](auto& fn, const char* name) {
      // Converts GetProcAddress's result through void* to the field's own function pointer type.
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(reinterpret_cast<void*>(GetProcAddress(m, name)));
      // Once any lookup fails, `ok` stays false and the table is not used.
      ok = ok && fn;
    };
    get(t->startup, "WSAStartup");
    get(t->socket, "socket");
    get(t->bind, "bind");
    get(t->listen, "listen");
    get(t->getsockname, "getsockname");
    get(t->accept, "accept");
    get(t->recv, "recv");
    get(t->send, "send");
    get(t->closesocket, "closesocket");
    get(t->select, "select");
    get(t->setsockopt, "setsockopt");
    get(t->htonl, "htonl");
    get(t->ntohs, "ntohs");
    WSADATA data;
    // Asks for Winsock version 2.2.
    if (!ok || t->startup(MAKEWORD(2, 2), &data) != 0) return nullptr;
    return t;
  }();
  return s;
}

// A Windows path as the Unix side names it (Wine's own conversion), or empty.
std::string unix_path(const std::wstring& path) {
  using Fn = char*(CDECL*)(const wchar_t*);
  // Looked up once from kernel32; outside Wine the export is absent, `fn` is null and every path
  // converts to an empty string.
  static auto fn = reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!fn || path.empty()) return {};
  char* p = fn(path.c_str());
  if (!p) return {};
  std::string out = p;
  // Wine returns the string on the process heap; it is copied first and then freed here.
  HeapFree(GetProcessHeap(), 0, p);
  return out;
}

// The folder holding this DLL, without its trailing backslash: "C:\x\fake.dll" gives "C:\x".
std::wstring own_folder() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(reinterpret_cast<HMODULE>(&__ImageBase), path, MAX_PATH);
  std::wstring p(path, n);
  return p.substr(0, p.find_last_of(L'\\'));
}

// Each byte becomes two lowercase hex digits, high nibble first, so byte 0x3C gives "3c" and the
// loop's sixteen bytes give a 32-character token.
std::string random_token() {
  static const char hex[] = "0123456789abcdef";
  GUID a, b;
  CoCreateGuid(&a);
  CoCreateGuid(&b);
  unsigned char bytes[32];
  memcpy(bytes, &a, 16);
  memcpy(bytes + 16, &b, 16);
  std::string t;
  for (int i = 0; i < 16; ++i) {
    t += hex[bytes[i] >> 4];
    t += hex[bytes[i] & 15];
  }
  return t;
}

// ---- the connection -----------------------------------------------------------------------------

SOCKET link = INVALID_SOCKET;
// Latches a failed connection attempt, so later commands fail at once instead of starting another
// broker.
bool link_failed = false;
// Every command gets the next number; the broker's reply names it in "re".
std::int64_t next_id = 1;
std::map<std::int64_t, std::function<void(const Json&)>> waiting;  // UI thread only

void handle(const Json& message);

// Runs on its own thread: it collects bytes, cuts them at each newline and posts every whole line
// to the UI thread, so parsing and `waiting` stay there. A partial line waits for the next recv:
// "a\nb" posts "a" and keeps "b".
DWORD WINAPI reader(void*) {
  const Sockets* s = sockets();
  std::string buffer;
  char chunk[65536];
  for (;;) {
    int got = s->recv(link, chunk, sizeof chunk, 0);
    // A closed connection (0) or an error (negative) ends the loop.
    if (got <= 0) break;
    buffer.append(chunk, static_cast<size_t>(got));
    size_t start = 0;
    for (size_t end; (end = buffer.find('\n', start)) != std::string::npos; start = end + 1) {
      // The line sits in a shared pointer so that the posted task, which std::function requires to
      // be copyable, shares one string.
      auto line = std::make_shared<std::string>(buffer.substr(start, end - start));
      post([line] {
        // Parsing without exceptions; a line that is not JSON is only logged.
        Json message = Json::parse(*line, nullptr, false);
        if (message.is_discarded()) return log_error("engine: a line from the broker is not JSON");
        handle(message);
      });
    }
    // Drops the lines already posted and keeps only the unfinished rest.
    buffer.erase(0, start);
  }
  // Callbacks still in `waiting` get no reply once the connection has ended.
  post([] { log_line({{"event", "engineGone"}, {"reason", "the broker closed its connection"}}); });
  return 0;
}

// Invalid UTF-8 is replaced instead of throwing, and the newline ends the line as the reader on
// the other side cuts it. The loop resends after a partial send; a closed link or a failed send
// returns false.
bool send_line(const Json& j) {
  if (link == INVALID_SOCKET) return false;
  std::string text = j.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace) + "\n";
  const Sockets* s = sockets();
  for (size_t at = 0; at < text.size();) {
    int sent = s->send(link, text.data() + at, static_cast<int>(text.size() - at), 0);
    if (sent <= 0) return false;
    at += static_cast<size_t>(sent);
  }
  return true;
}

// Starts the broker and takes its connection (once; the UI thread waits for it, as a runtime's
// creation waits for its browser process).
bool connect() {
  // An open link is reused; a failed first attempt is never retried.
  if (link != INVALID_SOCKET) return true;
  if (link_failed) return false;
  // Set before anything can fail, so every early return below leaves it set; only a completed
  // connection clears it.
  link_failed = true;  // until it worked
  const Sockets* s = sockets();
  if (!s) {
    log_error("engine: Winsock is not available");
    return false;
  }
  // The address is value-initialized, so its port is 0 and the system picks one; getsockname reads
  // the chosen port back.
  SOCKET listener = s->socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = s->htonl(INADDR_LOOPBACK);
  int size = sizeof address;
  if (listener == INVALID_SOCKET || s->bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      s->listen(listener, 4) != 0 || s->getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    log_error("engine: cannot listen on loopback");
    return false;
  }
  // The port in host order, for the broker's command line.
  const unsigned port = s->ntohs(address.sin_port);
  const std::string token = random_token();

  // The broker script lies in an "engine" folder beside this DLL and is named in its Unix form.
  std::string broker = unix_path(own_folder() + L"\\engine\\broker.mjs");
  std::wstring node = env_var(L"FAKE_WEBVIEW2_NODE");
  if (node.empty()) node = L"Z:\\usr\\bin\\node";
  // The broker's diagnostics go beside the log, through the shell: Wine gives a Unix process its
  // own standard error, whatever handles it is handed, and they belong in no output of the program.
  std::wstring diagnostics = env_var(L"FAKE_WEBVIEW2_LOG");
  // Without a log, the broker's output goes to /dev/null; with one, it is appended to the log's
  // name plus ".engine.txt".
  std::string to = diagnostics.empty() ? "/dev/null" : unix_path(diagnostics + L".engine.txt");
  // The shell runs the broker with `exec`, paths in single quotes, standard output appended to the
  // diagnostics file, standard error joined to it and standard input from /dev/null.
  std::wstring command = L"Z:\\bin\\sh -c \"exec '" + wide(unix_path(node)) + L"' '" + wide(broker) +
                         L"' --port " + std::to_wstring(port) + L" >>'" + wide(to) + L"' 2>&1 </dev/null\"";
  // The token travels in the environment, never on a command line that `ps` shows.
  SetEnvironmentVariableW(L"FAKE_ENGINE_TOKEN", wide(token).c_str());
  // With a null environment argument below, the child inherits this process's current environment,
  // which now holds the token.
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                                &si, &pi);
  // Cleared right after creation, so no process started later inherits the token.
  SetEnvironmentVariableW(L"FAKE_ENGINE_TOKEN", nullptr);
  // The handles are not kept: the broker is never waited on, only its connection.
  if (pi.hProcess) CloseHandle(pi.hProcess);
  if (pi.hThread) CloseHandle(pi.hThread);
  if (!started) {
    log_error("engine: cannot start the broker", {{"command", utf8(command)}, {"lastError", GetLastError()}});
    s->closesocket(listener);
    return false;
  }

  // Only a peer that shows the token is the broker; anything else that connects is closed.
  const ULONGLONG deadline = GetTickCount64() + 30000;
  SOCKET peer = INVALID_SOCKET;
  while (peer == INVALID_SOCKET && GetTickCount64() < deadline) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(listener, &ready);
    timeval wait{1, 0};
    // Winsock ignores select's first argument; a timeout or error just starts the next round.
    if (s->select(0, &ready, nullptr, nullptr, &wait) <= 0) continue;
    SOCKET candidate = s->accept(listener, nullptr, nullptr);
    if (candidate == INVALID_SOCKET) continue;
    std::string first;
    char c;
    while (first.size() < 256 && s->recv(candidate, &c, 1, 0) == 1 && c != '\n') first += c;
    Json hello = Json::parse(first, nullptr, false);
    // Only a first line that parses to an object whose "hello" field equals the token makes the
    // peer the broker.
    if (hello.is_object() && hello.value("hello", "") == token) {
      peer = candidate;
    } else {
      log_line({{"event", "engineRefused"}, {"reason", "a connection without the broker's token"}});
      s->closesocket(candidate);
    }
  }
  // The listener closes once a peer is chosen or the wait ends, so nothing else can connect later.
  s->closesocket(listener);
  if (peer == INVALID_SOCKET) {
    log_error("engine: the broker never connected", {{"command", utf8(command)}});
    return false;
  }
  // TCP_NODELAY sends each short command line at once instead of holding it back for more data.
  BOOL nodelay = TRUE;
  s->setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&nodelay), sizeof nodelay);
  link = peer;
  link_failed = false;
  // The reader starts only after `link` is set; its handle is closed at once while the thread
  // keeps running.
  CloseHandle(CreateThread(nullptr, 0, reader, nullptr, 0, nullptr));
  log_line({{"event", "engineConnected"}, {"port", port}});
  return true;
}

// Sends a command; `then` gets the reply (from the queue). An error reply is logged here.
void command(Json j, std::function<void(const Json&)> then = {}) {
  // Without a connection the callback still gets an error reply, and only through the queue, never
  // from inside this call.
  if (!connect()) {
    if (then) post([then] { then(Json{{"error", "no engine"}}); });
    return;
  }
  // The id goes into the command; the reply naming it in "re" is routed to the callback registered
  // here.
  const std::int64_t id = next_id++;
  j["id"] = id;
  const std::string op = j.value("op", "");
  waiting.emplace(id, [op, then](const Json& reply) {
    // Error replies to "answer" are not logged; every other error is sorted into a page or browser
    // that has ended and a real failure.
    if (reply.contains("error") && op != "answer") {
      // A page or browser that ended meanwhile (killed, crashed, closed) takes no more calls, as a
      // runtime's dead process takes none: that is no fault. Anything else the broker could not do
      // is one.
      const std::string why = reply["error"].is_string() ? reply["error"].get<std::string>() : "";
      // A page or browser that has ended is recognized only by these substrings of the broker's
      // error text.
      const bool gone = why.starts_with("no page ") || why.find(" is gone") != std::string::npos ||
                        why.starts_with("no running browser") || why.find("closed its DevTools pipe") != std::string::npos ||
                        why.find("Target closed") != std::string::npos || why.find("Session with given id not found") != std::string::npos;
      if (gone) log_line({{"event", "engineTooLate"}, {"op", op}, {"reason", why}});
      else log_line({{"event", "engineError"}, {"op", op}, {"error", why}});
    }
    if (then) then(reply);
  });
  // When the line cannot be sent, its callback is taken back out of `waiting` and gets an error
  // reply through the queue.
  if (!send_line(j)) {
    waiting.erase(id);
    log_error("engine: the broker's connection is gone", {{"op", op}});
    if (then) post([then] { then(Json{{"error", "connection gone"}}); });
  }
}

// Copies the event's "ask" into the decision so the broker can match it to the question it asked;
// no reply is waited for.
void answer(const Json& event, Json decision) {
  decision["op"] = "answer";
  decision["ask"] = event["ask"];
  command(std::move(decision));
}

// ---- what the fake knows of the broker's browsers and pages --------------------------------------

struct BrowserState {
  // Set once bind_browser runs; null until then, and browser_number cannot find an entry without
  // it.
  Browser* browser = nullptr;
  bool closing = false;  // the program let it go, or the fake ended it itself: its end is expected
  bool quiet = false;    // the fake already played its failure
  bool exited = false;   // the real process has ended
  // The field is not set by the functions below.
  std::function<void(std::uint32_t)> started;
};
// Allocated once and never destroyed, so no exit-time destructor runs on it.
std::map<int, BrowserState>& browsers = *new std::map<int, BrowserState>();
// Numbers start at 1, since browser_number returns 0 for a browser it does not know.
int next_browser = 1;

struct Frame {
  int width = 0, height = 0;
  std::vector<BYTE> pixels;  // 32-bit BGRA, top-down
};

struct PageState {
  WebView* webview = nullptr;  // a tombstone: readable for the process's life
  int browser = 0;
  bool ready = false;
  std::map<std::int64_t, std::int64_t> navigations;  // the broker's number -> NavigationId
  std::map<std::int64_t, bool> finished;             // NavigationIds already completed
  std::map<std::wstring, std::string> scripts;       // the fake's script id -> the engine's
  Frame frame;
  bool first_frame_logged = false;
  std::int64_t drawn_after = 0;  // a navigation completed whose first frame is still to come
  // The interval passed to hang when the page stops answering; hang_renderer replaces it.
  unsigned hang_every = 15000;
};
std::map<int, PageState>& pages = *new std::map<int, PageState>();

// A linear search over the browsers; 0 when the browser was never bound.
int browser_number(const Browser* b) {
  for (auto& [n, st] : browsers)
    if (st.browser == b) return n;
  return 0;
}

// Pages are keyed by the web view's serial, the same number the broker's events name as "page".
PageState* page_of(const WebView* wv) {
  auto it = pages.find(wv->serial);
  return it == pages.end() ? nullptr : &it->second;
}

// Null unless the event names a known page whose web view is neither dead, closed nor crashed.
WebView* live_page(const Json& event) {
  auto it = pages.find(event.value("page", 0));
  if (it == pages.end()) return nullptr;
  WebView* wv = it->second.webview;
  return wv && !wv->dead && !wv->closed && !wv->crashed ? wv : nullptr;
}

// COREWEBVIEW2_WEB_ERROR_STATUS for Chromium's network error names (an assumption: WebView2
// names its statuses after the same errors, but publishes no table).
int web_error_status(const std::string& net) {
  // Several network errors share one status; a linear scan finds the first matching name.
  static const std::pair<const char*, int> table[] = {
      {"net::ERR_CERT_COMMON_NAME_INVALID", 1}, {"net::ERR_CERT_DATE_INVALID", 2},
      {"net::ERR_BAD_SSL_CLIENT_AUTH_CERT", 3}, {"net::ERR_CERT_REVOKED", 4},
      {"net::ERR_CERT_AUTHORITY_INVALID", 5},   {"net::ERR_CERT_INVALID", 5},
      {"net::ERR_ADDRESS_UNREACHABLE", 6},      {"net::ERR_TIMED_OUT", 7},
      {"net::ERR_CONNECTION_TIMED_OUT", 7},     {"net::ERR_INVALID_RESPONSE", 8},
      {"net::ERR_EMPTY_RESPONSE", 8},           {"net::ERR_CONNECTION_ABORTED", 9},
      {"net::ERR_CONNECTION_RESET", 10},        {"net::ERR_CONNECTION_CLOSED", 10},
      {"net::ERR_INTERNET_DISCONNECTED", 11},   {"net::ERR_NETWORK_CHANGED", 11},
      {"net::ERR_CONNECTION_REFUSED", 12},      {"net::ERR_CONNECTION_FAILED", 12},
      {"net::ERR_NAME_NOT_RESOLVED", 13},       {"net::ERR_NAME_RESOLUTION_FAILED", 13},
      {"net::ERR_ABORTED", 14},                 {"net::ERR_TOO_MANY_REDIRECTS", 15},
      {"net::ERR_UNSAFE_REDIRECT", 15},         {"net::ERR_UNEXPECTED", 16},
      {"net::ERR_PROXY_CONNECTION_FAILED", 18}};
  for (const auto& [name, status] : table)
    if (net == name) return status;
  return 0;  // COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN
}

// COREWEBVIEW2_WEB_RESOURCE_CONTEXT for the protocol's resource types.
int resource_context(const std::string& type) {
  // "Preflight" shares the context of "Fetch"; any other type counts as 16.
  static const std::pair<const char*, int> table[] = {
      {"Document", 1}, {"Stylesheet", 2},  {"Image", 3},       {"Media", 4},          {"Font", 5},
      {"Script", 6},   {"XHR", 7},         {"Fetch", 8},       {"Preflight", 8},      {"TextTrack", 9},
      {"EventSource", 10}, {"WebSocket", 11}, {"Manifest", 12}, {"SignedExchange", 13}, {"Ping", 14},
      {"CSPViolationReport", 15}};
  for (const auto& [name, context] : table)
    if (type == name) return context;
  return 16;  // OTHER
}

// The first time a broker number appears it takes the web view's next NavigationId; later events
// with the same number get that id again. Broker number 7 first seen with next id 3 gives 3 and
// advances the counter to 4; number 7 again gives 3.
std::int64_t navigation_id(PageState& p, WebView* wv, std::int64_t broker_number) {
  auto [it, fresh] = p.navigations.try_emplace(broker_number, 0);
  if (fresh) it->second = wv->next_navigation_id++;
  return it->second;
}

// ---- frames -------------------------------------------------------------------------------------

IWICImagingFactory* imaging() {
  // Created once, on first use, and never released; null when creation fails, and then no frame
  // decodes.
  static IWICImagingFactory* factory = [] {
    IWICImagingFactory* f = nullptr;
    CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&f));
    return f;
  }();
  return factory;
}

// The chain stops at the first failing call; the image is converted to 32-bit BGRA and copied with
// a stride of four bytes per pixel.
bool decode_jpeg(const std::string& bytes, Frame& out) {
  IWICImagingFactory* f = imaging();
  if (!f) return false;
  IWICStream* stream = nullptr;
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  IWICFormatConverter* converter = nullptr;
  bool ok = SUCCEEDED(f->CreateStream(&stream)) &&
            SUCCEEDED(stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())),
                                                   static_cast<DWORD>(bytes.size()))) &&
            SUCCEEDED(f->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand, &decoder)) &&
            SUCCEEDED(decoder->GetFrame(0, &frame)) && SUCCEEDED(f->CreateFormatConverter(&converter)) &&
            SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0,
                                            WICBitmapPaletteTypeCustom));
  UINT w = 0, h = 0;
  // An empty image counts as a failure.
  if (ok) ok = SUCCEEDED(converter->GetSize(&w, &h)) && w > 0 && h > 0;
  if (ok) {
    out.width = static_cast<int>(w);
    out.height = static_cast<int>(h);
    // An 800 by 600 frame needs 1,920,000 bytes.
    out.pixels.resize(static_cast<size_t>(w) * h * 4);
    ok = SUCCEEDED(converter->CopyPixels(nullptr, w * 4, static_cast<UINT>(out.pixels.size()), out.pixels.data()));
  }
  // Each object is released only if it was created, and in the reverse order of creation.
  if (converter) converter->Release();
  if (frame) frame->Release();
  if (decoder) decoder->Release();
  if (stream) stream->Release();
  return ok;
}

// Decodes the frame into the page's buffer that paint reads, logs the first frame and the first
// frame after a navigation, and invalidates the controller's child window so it repaints without
// erasing.
void on_frame(const Json& e) {
  auto it = pages.find(e.value("page", 0));
  if (it == pages.end()) return;
  PageState& p = it->second;
  WebView* wv = p.webview;
  std::string bytes;
  // A frame that will not decode is only logged.
  if (!base64_decode(e.value("data", ""), bytes) || !decode_jpeg(bytes, p.frame)) {
    log_line({{"event", "engineFrameUndecodable"}, {"webView", wv->serial}});
    return;
  }
  if (!p.first_frame_logged) {
    p.first_frame_logged = true;
    log_line({{"event", "firstFrame"}, {"webView", wv->serial}, {"width", p.frame.width}, {"height", p.frame.height}});
  }
  // Set by on_navigation_completed, so this fires once for the first frame after each completed
  // navigation.
  if (p.drawn_after) {
    // For a test that looks at the window: the page as it stands after that navigation is drawn.
    log_line({{"event", "frameAfterNavigation"}, {"webView", wv->serial}, {"navigationId", p.drawn_after}});
    p.drawn_after = 0;
  }
  Controller* c = wv->controller;
  if (c && !c->dead && c->child) InvalidateRect(c->child, nullptr, FALSE);
}

// ---- events from the broker ------------------------------------------------------------------------

void on_browser_exited(const Json& e) {
  // The exit counts as expected when the program let the browser go or the fake already played its
  // failure.
  auto it = browsers.find(e.value("browser", 0));
  if (it == browsers.end()) return;
  BrowserState& st = it->second;
  st.exited = true;
  Browser* b = st.browser;
  log_line({{"event", "engineBrowserExited"}, {"pid", b ? b->pid : 0}, {"code", e.value("code", Json())},
            {"signal", e.value("signal", Json())}, {"expected", st.closing || st.quiet}});
  // Nothing more happens when no Browser was bound, the failure was already played, or the browser
  // is already marked as not running.
  if (!b || st.quiet || !b->running) return;
  if (st.closing) {
    // The exit the program asked for by closing its last controller.
    b->running = false;
    b->exit_pending = false;
    // Loops over a copy, so the loop is unaffected if a handler changes the list of environments.
    for (Environment* env : std::vector<Environment*>(b->environments)) raise_browser_exited(env, kExitKindNormal);
    return;
  }
  // The real process ended by itself (killed, crashed): the runtime's browser-process failure.
  if (b->environments.empty()) return;
  ProcessFailure f;
  f.kind = 0;                                   // BROWSER_PROCESS_EXITED
  f.reason = e.value("signal", Json()).is_string() ? 2 : 3;  // TERMINATED by a signal, else CRASHED
  // An exit with no integer code reports 1.
  f.exit_code = e.value("code", Json()).is_number_integer() ? e["code"].get<int>() : 1;
  // Set before the failure is played, so a later exit event for this browser plays nothing again.
  st.quiet = true;
  process_failed(b->environments.front(), f, [] {});
}

// An event for a page that is gone is answered with a cancel, so the engine gets its answer either
// way.
void on_navigation_starting(const Json& e) {
  WebView* wv = live_page(e);
  if (!wv) return answer(e, {{"cancel", true}});
  PageState& p = *page_of(wv);
  const std::int64_t id = navigation_id(p, wv, e.value("navigation", std::int64_t{0}));
  const std::wstring uri = wide(e.value("url", ""));
  bool cancel = raise_navigation_starting(wv, uri, id, e.value("userInitiated", false), e.value("redirected", false));
  answer(e, {{"cancel", cancel}});
  if (cancel) {
    // "A cancelled navigation will fire a NavigationCompleted event with a WebErrorStatus of
    // COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED": raised here, whatever the engine says next.
    p.finished[id] = true;
    // The reference keeps the web view alive until the posted completion runs, and the state is
    // checked again then.
    Ref<WebView> keep(wv);
    post([keep, uri, id] {
      if (!keep->dead && !keep->closed && !keep->crashed) raise_navigation_completed(keep.get(), uri, id, false, 14, {});
    });
  }
}

void on_content_loading(const Json& e) {
  WebView* wv = live_page(e);
  if (!wv) return;
  PageState& p = *page_of(wv);
  const std::int64_t id = navigation_id(p, wv, e.value("navigation", std::int64_t{0}));
  // A navigation already completed or cancelled raises no commit.
  if (p.finished.count(id)) return;
  raise_document_committed(wv, wide(e.value("url", "")), id, e.value("errorPage", false));
}

void on_navigation_completed(const Json& e) {
  WebView* wv = live_page(e);
  if (!wv) return;
  PageState& p = *page_of(wv);
  const std::int64_t id = navigation_id(p, wv, e.value("navigation", std::int64_t{0}));
  // std::exchange marks the id finished and returns its earlier state, so a second completion for
  // it, or one after a cancel, is dropped.
  if (std::exchange(p.finished[id], true)) return;
  const std::string net = e.value("netError", Json()).is_string() ? e["netError"].get<std::string>() : "";
  const int http = e.value("httpStatus", Json()).is_number_integer() ? e["httpStatus"].get<int>() : 0;
  // A network error always means failure: success true, no network error and HTTP 404 end as
  // failure with status 0.
  bool success = e.value("success", false) && net.empty();
  int status = net.empty() ? 0 : web_error_status(net);
  // Microsoft's reference for IsSuccess counts a server's 4xx answer among the failures (with an
  // error status of its own none of the listed ones: UNKNOWN).
  if (success && http >= 400) success = false;
  // The engine's network error and HTTP status ride along as extra detail, null where absent.
  Json extra{{"engine", {{"netError", net.empty() ? Json() : Json(net)}, {"httpStatus", http ? Json(http) : Json()}}}};
  // Checked before the event is raised: only the first completion of the web view with serial 1
  // starts play_script.
  const bool first = wv->completed_navigations == 0 && wv->serial == 1;
  raise_navigation_completed(wv, wide(e.value("url", "")), id, success, status, extra);
  // The next frame that comes is logged as the one drawn after this navigation.
  p.drawn_after = id;
  if (first) play_script();
}

// Turns the engine's request into a PlannedRequest for request_resource and answers with its
// response, or null when the page is gone or nothing matched.
void on_request(const Json& e) {
  WebView* wv = live_page(e);
  if (!wv) return answer(e, {{"response", nullptr}});
  PlannedRequest plan;
  plan.method = wide(e.value("method", "GET"));
  plan.uri = wide(e.value("url", ""));
  if (auto h = e.find("headers"); h != e.end() && h->is_object())
    for (auto& [name, value] : h->items())
      plan.headers.emplace_back(wide(name), wide(value.is_string() ? value.get<std::string>() : value.dump()));
  if (auto b = e.find("body"); b != e.end() && b->is_string()) base64_decode(b->get<std::string>(), plan.body);
  plan.context = resource_context(e.value("resourceType", ""));
  Json event = e;
  request_resource(wv, plan, [] {}, [event](const Json& line) {
    const Json& r = line.value("response", Json());
    if (!line.value("matched", false) || !r.is_object()) return answer(event, {{"response", nullptr}});
    std::string body;
    // A plain "body" wins over "bodyBase64"; either way the answer carries the body
    // base64-encoded, with status 200 and an empty reason as defaults.
    if (r.value("body", Json()).is_string()) body = r["body"].get<std::string>();
    else if (r.value("bodyBase64", Json()).is_string()) base64_decode(r["bodyBase64"].get<std::string>(), body);
    answer(event, {{"response",
                    {{"status", r.value("statusCode", 200)},
                     {"reason", r.value("reasonPhrase", Json()).is_string() ? r["reasonPhrase"] : Json("")},
                     {"headers", r.value("headers", Json::array())},
                     {"body", base64(body)}}}});
  });
}

// The raw JSON always passes on; `text` is set only when the message was a string and parses to a
// JSON string.
void on_web_message(const Json& e) {
  WebView* wv = live_page(e);
  if (!wv) return;
  const std::string json = e.value("json", "null");
  std::optional<std::wstring> text;
  if (e.value("isString", false)) {
    Json parsed = Json::parse(json, nullptr, false);
    if (parsed.is_string()) text = wide(parsed.get<std::string>());
  }
  web_message_received(wv, wide(e.value("url", "")), text, wide(json));
}

void on_new_window(const Json& e) {
  WebView* wv = live_page(e);
  // An event for a page that is gone is answered as handled.
  if (!wv) return answer(e, {{"handled", true}});
  Json event = e;
  new_window_requested(wv, wide(e.value("url", "")), e.value("userInitiated", false), [] {},
                       [event](bool handled) { answer(event, {{"handled", handled}}); });
}

// A renderer that ended is played as a render-process failure of the web view's environment;
// nothing happens without an environment.
void on_renderer_gone(const Json& e) {
  WebView* wv = live_page(e);
  if (!wv || !wv->environment) return;
  ProcessFailure f;
  f.kind = 1;  // RENDER_PROCESS_EXITED
  f.reason = e.value("reason", "") == "killed" ? 2 : 3;  // TERMINATED, CRASHED
  f.exit_code = 1;
  process_failed(wv->environment, f, [] {});
}

// A page already hung is not hung again; the interval is the page's, as hang_renderer set it.
void on_unresponsive(const Json& e) {
  WebView* wv = live_page(e);
  if (!wv || wv->hung) return;
  hang(wv, page_of(wv)->hang_every);
}

// Only a hung page is marked responsive and logged.
void on_responsive(const Json& e) {
  WebView* wv = live_page(e);
  if (!wv || !wv->hung) return;
  wv->hung = false;
  log_line({{"event", "engineResponsive"}, {"webView", wv->serial}});
}

// A reply naming a waiting id runs its callback once; the entry is moved out and erased before the
// call, so a callback that sends new commands cannot disturb it. Replies for unknown ids are
// dropped; every other message is an event routed by "ev", and an unknown event is logged.
void handle(const Json& m) {
  if (m.contains("re")) {
    auto it = waiting.find(m["re"].get<std::int64_t>());
    if (it == waiting.end()) return;
    auto then = std::move(it->second);
    waiting.erase(it);
    then(m);
    return;
  }
  const std::string ev = m.value("ev", "");
  if (ev == "frame") return on_frame(m);
  if (ev == "console" || ev == "pageError") {
    auto it = pages.find(m.value("page", 0));
    Json line{{"event", ev}};
    if (ev == "console") line["level"] = m.value("level", "log");
    line["text"] = m.value("text", "");
    // The web view is null in the log line when the page is not known.
    line["webView"] = it == pages.end() ? Json() : Json(it->second.webview->serial);
    return log_line(line);
  }
  if (ev == "browserExited") return on_browser_exited(m);
  if (ev == "navigationStarting") return on_navigation_starting(m);
  if (ev == "contentLoading") return on_content_loading(m);
  if (ev == "navigationCompleted") return on_navigation_completed(m);
  if (ev == "sameDocument") {
    if (WebView* wv = live_page(m)) raise_same_document(wv, wide(m.value("url", "")));
    return;
  }
  if (ev == "request") return on_request(m);
  if (ev == "webMessage") return on_web_message(m);
  if (ev == "newWindow") return on_new_window(m);
  if (ev == "windowClose") {
    if (WebView* wv = live_page(m)) window_close_requested(wv);
    return;
  }
  if (ev == "rendererGone") return on_renderer_gone(m);
  if (ev == "unresponsive") return on_unresponsive(m);
  if (ev == "responsive") return on_responsive(m);
  log_line({{"event", "engineEvent"}, {"unknown", m}});
}

// Takes the parent's DPI, or the child's without a parent: 96 gives 1.0 and 144 gives 1.5; no
// window or a DPI of 0 gives 1.0.
double scale_of(const Controller* c) {
  HWND w = c->parent ? c->parent : c->child;
  UINT dpi = w ? GetDpiForWindow(w) : 0;
  return dpi ? dpi / 96.0 : 1.0;
}

// A reversed rectangle counts as zero wide rather than negative; height_of does the same.
int width_of(const RECT& r) { return std::max<LONG>(0, r.right - r.left); }
int height_of(const RECT& r) { return std::max<LONG>(0, r.bottom - r.top); }

// The scheme the page is given: the profile's, or for AUTO the one Windows' apps use.
Json color_scheme(const WebView* wv) {
  // A preference of 1 means light and 2 dark; anything else follows the user's app theme, and null
  // goes out when that registry value cannot be read.
  std::int64_t preferred = wv->profile ? wv->profile->get<std::int64_t>("PreferredColorScheme") : 0;
  if (preferred == 1) return "light";
  if (preferred == 2) return "dark";
  DWORD light = 1, size = sizeof light;
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                   L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size) != ERROR_SUCCESS)
    return nullptr;
  return light ? "light" : "dark";
}

// The settings the engine can apply before a document loads; the others stay as the fake keeps them.
void apply_settings(WebView* wv) {
  // Sent before each navigation, so the settings hold from the next document on; an unset user
  // agent goes as an empty string.
  if (!wv->settings) return;
  command({{"op", "setUserAgent"}, {"page", wv->serial},
           {"userAgent", utf8(wv->settings->get<std::optional<std::wstring>>("UserAgent").value_or(L""))}});
  command({{"op", "setScriptEnabled"}, {"page", wv->serial}, {"enabled", wv->settings->get<bool>("IsScriptEnabled")}});
}

}  // namespace

// The environment variable is read once, on first call; engine mode is on only when it names
// "chromium".
bool on() {
  static const bool enabled = env_var(L"FAKE_WEBVIEW2_ENGINE") == L"chromium";
  return enabled;
}

// The number and its empty state are reserved at once and returned before the broker answers;
// bind_browser attaches the Browser later, and `done` gets the pid, 0 on failure.
int start_browser(const std::wstring& user_data_folder, const std::string& options_text,
                  std::function<void(std::uint32_t)> done) {
  const int n = next_browser++;
  browsers[n];
  std::string data;
  if (!user_data_folder.empty()) {
    // The runtime keeps its browser's profile in the folder's EBWebView.
    std::wstring folder = user_data_folder + L"\\EBWebView";
    // Both levels are created, with failures ignored, so a folder that already exists is fine.
    CreateDirectoryW(user_data_folder.c_str(), nullptr);
    CreateDirectoryW(folder.c_str(), nullptr);
    data = unix_path(folder);
  }
  std::wstring site_folder = env_var(L"FAKE_WEBVIEW2_SITE");
  Json site = site_folder.empty() ? Json() : Json(unix_path(site_folder));
  // Read once for the whole process; anything but "offline" means online.
  static bool online = env_var(L"FAKE_WEBVIEW2_NETWORK") != L"offline";
  Json args = Json::array();
  // The screen's scale is the browser's own, as a real runtime's browser takes it from Windows: its
  // frames then come at device size straight from the screencast.
  if (UINT dpi = GetDpiForSystem(); dpi && dpi != 96) {
    char scale[32];
    snprintf(scale, sizeof scale, "%g", dpi / 96.0);
    args.push_back(std::string("--force-device-scale-factor=") + scale);
  }
  // The program's additional browser arguments, as the runtime passes them to its browser.
  Json options = Json::parse(options_text, nullptr, false);
  if (options.is_object() && options.value("AdditionalBrowserArguments", Json()).is_string()) {
    std::string all = options["AdditionalBrowserArguments"].get<std::string>();
    // Splits on single spaces and skips empty pieces, so "--a  --b" gives "--a" and "--b".
    for (size_t at = 0; at < all.size();) {
      size_t end = all.find(' ', at);
      if (end == std::string::npos) end = all.size();
      if (end > at) args.push_back(all.substr(at, end - at));
      at = end + 1;
    }
  }
  command({{"op", "startBrowser"}, {"browser", n}, {"userDataDir", data.empty() ? Json() : Json(data)},
           {"site", site}, {"network", online ? "online" : "offline"}, {"args", args}},
          [n, done](const Json& reply) {
            std::uint32_t pid = reply.value("pid", 0u);
            Json line{{"event", "engineBrowser"}, {"browser", n}, {"pid", pid}};
            if (reply.contains("error")) line["failed"] = reply["error"];
            log_line(line);
            done(pid);
          });
  return n;
}

// An unknown number is ignored.
void bind_browser(int number, Browser* b) {
  if (auto it = browsers.find(number); it != browsers.end()) it->second.browser = b;
}

// Marked closing before the command goes out, so the browser's exit counts as expected.
void close_browser(Browser* b) {
  int n = browser_number(b);
  if (!n) return;
  browsers[n].closing = true;
  command({{"op", "closeBrowser"}, {"browser", n}});
}

void kill_browser(Browser* b) {
  if (int n = browser_number(b)) command({{"op", "killBrowser"}, {"browser", n}});
}

// An exited browser is left alone; `quiet` keeps its coming exit from playing a failure.
void end_browser_quietly(Browser* b) {
  int n = browser_number(b);
  if (!n || browsers[n].exited) return;
  browsers[n].quiet = true;
  command({{"op", "killBrowser"}, {"browser", n}});
}

// The page's state exists before the broker answers, so its events already find it; `ready` is set
// only by a reply without error. Width and height go out as at least 1.
void create_page(Controller* c, std::function<void(bool)> done) {
  WebView* wv = c->webview.get();
  PageState& p = pages[wv->serial];
  p.webview = wv;
  p.browser = browser_number(c->environment->browser);
  const double scale = scale_of(c);
  command({{"op", "createPage"}, {"browser", p.browser}, {"page", wv->serial}, {"width", std::max(1, width_of(c->bounds))},
           {"height", std::max(1, height_of(c->bounds))}, {"scale", scale},
           {"visible", c->get<bool>("IsVisible", true)}, {"colorScheme", color_scheme(wv)}, {"userAgent", nullptr}},
          [wv, done](const Json& reply) {
            bool ok = !reply.contains("error");
            if (ok) page_of(wv)->ready = true;
            done(ok);
          });
}

// Sends the close only for a page that became ready, and only once, since `ready` is cleared
// first.
void close_page(WebView* wv) {
  if (PageState* p = page_of(wv); p && p->ready) {
    p->ready = false;
    command({{"op", "closePage"}, {"page", wv->serial}});
  }
}

// The settings go first; commands travel in order on one connection, so they reach the engine
// before the navigation.
void navigate(WebView* wv, const std::wstring& uri) {
  apply_settings(wv);
  command({{"op", "navigate"}, {"page", wv->serial}, {"url", utf8(uri)}});
}

void reload(WebView* wv) { command({{"op", "reload"}, {"page", wv->serial}}); }

// The fake's id is built from `scripts_added` when the call is made; the engine's identifier is
// stored only when the reply carries one.
void add_script(WebView* wv, const std::wstring& script, std::function<void(bool)> done) {
  std::wstring id = L"fake-script-" + std::to_wstring(wv->scripts_added);
  command({{"op", "addScript"}, {"page", wv->serial}, {"script", utf8(script)}}, [wv, id, done](const Json& reply) {
    if (PageState* p = page_of(wv); p && reply.contains("identifier")) p->scripts[id] = reply["identifier"];
    done(!reply.contains("error"));
  });
}

// An id that was never mapped, or already removed, sends nothing.
void remove_script(WebView* wv, const std::wstring& fake_id) {
  PageState* p = page_of(wv);
  if (!p) return;
  auto it = p->scripts.find(fake_id);
  if (it == p->scripts.end()) return;
  command({{"op", "removeScript"}, {"page", wv->serial}, {"identifier", it->second}});
  p->scripts.erase(it);
}

// A reply without a string "json", an error included, hands "null" to `done`.
void execute_script(WebView* wv, const std::wstring& script, std::function<void(std::wstring)> done) {
  command({{"op", "executeScript"}, {"page", wv->serial}, {"script", utf8(script)}}, [done](const Json& reply) {
    done(wide(reply.value("json", Json("null")).is_string() ? reply["json"].get<std::string>() : "null"));
  });
}

void post_message(WebView* wv, const std::string& json) {
  command({{"op", "postMessage"}, {"page", wv->serial}, {"json", json}});
}

// Sends the whole current list of filter URIs each time, not just the change.
void filters_changed(WebView* wv) {
  Json patterns = Json::array();
  for (const auto& f : wv->filters) patterns.push_back(utf8(f.uri));
  command({{"op", "setFilters"}, {"page", wv->serial}, {"patterns", patterns}});
}

// Only a page already created gets its size, in the same units as at creation.
void bounds_changed(Controller* c) {
  WebView* wv = c->webview.get();
  if (!wv || !page_of(wv)) return;
  command({{"op", "setBounds"}, {"page", wv->serial}, {"width", std::max(1, width_of(c->bounds))},
           {"height", std::max(1, height_of(c->bounds))}, {"scale", scale_of(c)}});
}

void visibility_changed(Controller* c) {
  WebView* wv = c->webview.get();
  if (!wv || !page_of(wv)) return;
  command({{"op", "setVisible"}, {"page", wv->serial}, {"visible", c->get<bool>("IsVisible", true)}});
}

void color_scheme_changed(WebView* wv) {
  if (!page_of(wv)) return;
  command({{"op", "setColorScheme"}, {"page", wv->serial}, {"colorScheme", color_scheme(wv)}});
}

// Focus changes for a controller that is dead, closed or crashed are not sent.
void focus_changed(Controller* c, bool focused) {
  WebView* wv = c->webview.get();
  if (!wv || !page_of(wv) || c->dead || c->closed || c->crashed) return;
  command({{"op", "setFocus"}, {"page", wv->serial}, {"focused", focused}});
}

void crash_renderer(WebView* wv) { command({{"op", "crashRenderer"}, {"page", wv->serial}}); }

// The interval is kept for the page's coming unresponsive event before the engine is told to hang.
void hang_renderer(WebView* wv, unsigned every_ms) {
  if (PageState* p = page_of(wv)) p->hang_every = every_ms;
  command({{"op", "hangRenderer"}, {"page", wv->serial}});
}

void set_network(bool online) { command({{"op", "network"}, {"state", online ? "online" : "offline"}}); }

// Returns false when no frame has been decoded yet; otherwise draws the last frame, copied when it
// matches the client area and stretched when it does not.
bool paint(Controller* c, HDC dc, const RECT& client) {
  WebView* wv = c->webview.get();
  PageState* p = wv ? page_of(wv) : nullptr;
  if (!p || p->frame.pixels.empty()) return false;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = p->frame.width;
  bi.bmiHeader.biHeight = -p->frame.height;  // top-down
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  const int w = width_of(client), h = height_of(client);
  if (w == p->frame.width && h == p->frame.height) {
    // Copies all rows of the frame to the client area's top-left corner unscaled.
    SetDIBitsToDevice(dc, 0, 0, w, h, 0, 0, 0, p->frame.height, p->frame.pixels.data(), &bi, DIB_RGB_COLORS);
  } else {
    // A frame of the size before a resize, until the next one comes.
    SetStretchBltMode(dc, HALFTONE);
    StretchDIBits(dc, 0, 0, w, h, 0, 0, p->frame.width, p->frame.height, p->frame.pixels.data(), &bi, DIB_RGB_COLORS,
                  SRCCOPY);
  }
  return true;
}

namespace {

// GetKeyState is negative while a key is down: Alt adds 1, Control 2 and Shift 8.
int modifiers() {
  int m = 0;
  if (GetKeyState(VK_MENU) < 0) m |= 1;
  if (GetKeyState(VK_CONTROL) < 0) m |= 2;
  if (GetKeyState(VK_SHIFT) < 0) m |= 8;
  return m;
}

// The DOM's key and code of the keys a test types (letters, digits and the editing keys).
std::pair<std::string, std::string> key_names(unsigned vk) {
  // The key is lowercase unless Shift is held and the code names the uppercase letter: 'Q' without
  // Shift gives "q" and "KeyQ". Caps Lock is not looked at.
  if (vk >= 'A' && vk <= 'Z') {
    std::string letter(1, static_cast<char>(vk));
    std::string key = (GetKeyState(VK_SHIFT) < 0) ? letter : std::string(1, static_cast<char>(vk - 'A' + 'a'));
    return {key, "Key" + letter};
  }
  if (vk >= '0' && vk <= '9') return {std::string(1, static_cast<char>(vk)), "Digit" + std::string(1, static_cast<char>(vk))};
  // F5 gives "F5" both as key and as code.
  if (vk >= VK_F1 && vk <= VK_F12) return {"F" + std::to_string(vk - VK_F1 + 1), "F" + std::to_string(vk - VK_F1 + 1)};
  switch (vk) {
    case VK_TAB: return {"Tab", "Tab"};
    case VK_RETURN: return {"Enter", "Enter"};
    case VK_BACK: return {"Backspace", "Backspace"};
    case VK_ESCAPE: return {"Escape", "Escape"};
    case VK_SPACE: return {" ", "Space"};
    case VK_DELETE: return {"Delete", "Delete"};
    case VK_LEFT: return {"ArrowLeft", "ArrowLeft"};
    case VK_RIGHT: return {"ArrowRight", "ArrowRight"};
    case VK_UP: return {"ArrowUp", "ArrowUp"};
    case VK_DOWN: return {"ArrowDown", "ArrowDown"};
    case VK_HOME: return {"Home", "Home"};
    case VK_END: return {"End", "End"};
    case VK_SHIFT: return {"Shift", "ShiftLeft"};
    case VK_CONTROL: return {"Control", "ControlLeft"};
    case VK_MENU: return {"Alt", "AltLeft"};
    // Any other key goes as "Unidentified" with an empty code.
    default: return {"Unidentified", ""};
  }
}

}  // namespace

// Returns false only for messages it does not handle; a handled mouse message returns true even
// when no page can take it, so it goes no further.
bool mouse_message(Controller* c, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  const char* type = nullptr;
  const char* button = "none";
  int clicks = 0;
  switch (msg) {
    case WM_MOUSEMOVE: type = "move"; break;
    case WM_LBUTTONDOWN: type = "down"; button = "left"; clicks = 1; break;
    case WM_LBUTTONUP: type = "up"; button = "left"; clicks = 1; break;
    case WM_RBUTTONDOWN: type = "down"; button = "right"; clicks = 1; break;
    case WM_RBUTTONUP: type = "up"; button = "right"; clicks = 1; break;
    case WM_MBUTTONDOWN: type = "down"; button = "middle"; clicks = 1; break;
    case WM_MBUTTONUP: type = "up"; button = "middle"; clicks = 1; break;
    case WM_MOUSEWHEEL: type = "wheel"; break;
    default: return false;
  }
  WebView* wv = c->webview.get();
  if (!wv || !page_of(wv) || c->closed || c->crashed || c->dead) return true;
  // The coordinates are read as signed shorts, so points left of or above the window stay
  // negative.
  POINT pt{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
  if (msg == WM_MOUSEWHEEL) ScreenToClient(hwnd, &pt);  // the wheel's point is the screen's
  if (!strcmp(type, "down")) {
    // A click in the page gives it the keyboard, as the runtime's own window takes it.
    if (GetFocus() != hwnd) SetFocus(hwnd);
    // The capture keeps moves and the release reaching this window when the mouse leaves it during
    // a press.
    SetCapture(hwnd);
  } else if (!strcmp(type, "up") && GetCapture() == hwnd) {
    ReleaseCapture();
  }
  // A move with the left button held goes as a left-button drag.
  if (!strcmp(type, "move") && (wp & MK_LBUTTON)) button = "left";
  // The click count, as a browser's window counts it: a press soon after the last one, near it, with
  // the same button, counts on (the window class asks for no double-click messages).
  static struct { DWORD time = 0; POINT pt{}; std::string button; int count = 0; } last;
  if (!strcmp(type, "down")) {
    const DWORD now = GetMessageTime();
    // A press at (101, 102) soon after one at (100, 100) with the same button counts on when half
    // the double-click area is at least 2 pixels; the unsigned time difference stays correct
    // across the tick counter's wraparound.
    const bool again = last.button == button && now - last.time <= GetDoubleClickTime() &&
                       std::abs(pt.x - last.pt.x) <= GetSystemMetrics(SM_CXDOUBLECLK) / 2 &&
                       std::abs(pt.y - last.pt.y) <= GetSystemMetrics(SM_CYDOUBLECLK) / 2;
    last = {now, pt, button, again ? last.count + 1 : 1};
    clicks = last.count;
  } else if (!strcmp(type, "up")) {
    // A release reports the count of its press, or 1 after a press of another button.
    clicks = last.button == button ? last.count : 1;
  }
  Json j{{"op", "mouse"}, {"page", wv->serial}, {"type", type}, {"x", pt.x}, {"y", pt.y}, {"button", button},
         {"clickCount", clicks}, {"modifiers", modifiers()}};
  if (msg == WM_MOUSEWHEEL) {
    // A notch (WHEEL_DELTA) scrolls 100 CSS pixels, as Chromium scrolls for a notch on Windows.
    j["deltaX"] = 0;
    // One notch up, a delta of 120, scrolls -100; two notches down, -240, scroll 200.
    j["deltaY"] = -static_cast<short>(HIWORD(wp)) * 100 / WHEEL_DELTA;
  }
  command(std::move(j));
  return true;
}

// WM_CHAR and WM_SYSCHAR go as text; every other message goes as a key down or up with its DOM
// names, and nothing goes for a page that is missing or a controller that is dead, closed or
// crashed.
void key_message(Controller* c, UINT msg, WPARAM wp, LPARAM) {
  WebView* wv = c->webview.get();
  if (!wv || !page_of(wv) || c->closed || c->crashed || c->dead) return;
  const unsigned vk = static_cast<unsigned>(wp);
  Json j{{"op", "key"}, {"page", wv->serial}, {"modifiers", modifiers()}};
  if (msg == WM_CHAR || msg == WM_SYSCHAR) {
    // Control characters are the keys' own business (Tab, Enter, Backspace were sent as keys).
    if ((wp < 0x20 && wp != '\r') || wp == 0x7F) return;
    // One UTF-16 unit per message, converted to UTF-8 for the broker.
    wchar_t text[2] = {static_cast<wchar_t>(wp), 0};
    j["type"] = "char";
    j["text"] = utf8(text);
    j["vk"] = 0;
  } else {
    const bool down = msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN;
    auto [key, code] = key_names(vk);
    // Keys go down as "rawKeyDown", so the engine gets the typed character only from the separate
    // char message.
    j["type"] = down ? "rawKeyDown" : "keyUp";
    j["vk"] = vk;
    j["key"] = key;
    j["code"] = code;
  }
  command(std::move(j));
}

}  // namespace engine
}  // namespace fake
