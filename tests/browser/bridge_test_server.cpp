// A loopback HTTP/1.1 server for the browser tests, linking the program's own bridge and
// content-scheme code, so that Chromium's real fetch (with its real CORS preflight) reaches it.
//
//   bridge_test_server [--port N] [--key KEY]
//
// Prints "listening 127.0.0.1:<port>" once ready; with no --key it draws one and prints
// "key <key>" first. Routes by Host:
//   ipc.localhost        the bridge's custom scheme (a dropped request is held open, unanswered)
//   torvanel.localhost   the application's own content scheme
//   anything else        POST /message (body: the posted text; X-Page-Url: the page's address)
//                        answers 200 with the script to evaluate or 204 for none;
//                        GET /page-script; GET /health.
// Exits when standard input closes (its parent is gone), or on SIGINT/SIGTERM.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/launch_key.hpp"
#include "bridge/reply.hpp"
#include "context/context.hpp"
#include "host/page/content_scheme.hpp"

namespace {

using cart::bridge::Headers;
using cart::bridge::HttpRequest;
using cart::bridge::HttpResponse;
using Clock = std::chrono::steady_clock;

// A head still without its blank line once the buffer passes this size fails with 431.
constexpr std::size_t kMaxHead = 64 * 1024;
// A Content-Length above this fails with 413 before any of the body is awaited.
constexpr std::size_t kMaxBody = 8 * 1024 * 1024;
// At this count, accepting one more closes the oldest connection first, held or not.
constexpr std::size_t kMaxConnections = 64;
// Above this many held connections, the oldest held ones are closed until this many remain.
constexpr std::size_t kMaxHeld = 16;
// Counted from accept, not from the last byte, because since is never reset; held connections are
// exempt.
constexpr auto kIdleTimeout = std::chrono::seconds(30);

// Set only by the signal handler; the main loop checks it at the top of each pass.
volatile sig_atomic_t g_stop = 0;

// ASCII lower-casing; the cast to unsigned char keeps tolower defined for bytes above 127.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Strips spaces and tabs from both ends and a stray carriage return from the end.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Case-insensitive header lookup returning the first match; name must already be lower case, since
// only the stored names are lowered.
const std::string* find(const Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (lower(n) == name) return &v;
  return nullptr;
}

struct Parsed {
  HttpRequest request;   // url holds the request target
  std::string host;      // lower case, without port
};

enum class ReadState { Incomplete, Ready, Failed };

// buffer collects bytes until one request is complete; since is the accept time; failure_status is
// set whenever take_request answers Failed.
struct Connection {
  int fd = -1;
  std::string buffer;
  bool held = false;
  Clock::time_point since = Clock::now();
  int failure_status = 0;
};

// Reads one request out of the buffer once it is complete.
ReadState take_request(Connection& c, Parsed& out) {
  // The head is everything before the first blank line; the body is not looked at until the head
  // is whole.
  const auto head_end = c.buffer.find("\r\n\r\n");
  if (head_end == std::string::npos) {
    if (c.buffer.size() > kMaxHead) {
      c.failure_status = 431;
      return ReadState::Failed;
    }
    return ReadState::Incomplete;
  }
  std::string_view head(c.buffer.data(), head_end);
  const auto line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  // First and last space split the request line: for "GET /a HTTP/1.1" the target runs from index
  // 4 to 5, giving "/a". The version after the last space is not checked.
  const auto sp1 = request_line.find(' ');
  const auto sp2 = request_line.rfind(' ');
  // With one space only, both finds land on it, so the line is rejected with 400.
  if (sp1 == std::string_view::npos || sp2 == sp1) {
    c.failure_status = 400;
    return ReadState::Failed;
  }
  out.request.method = std::string(request_line.substr(0, sp1));
  out.request.url = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
  out.request.headers.clear();
  // A head that is only the request line leaves no header lines to parse.
  std::string_view rest = line_end == std::string_view::npos ? "" : head.substr(line_end + 2);
  while (!rest.empty()) {
    const auto eol = rest.find("\r\n");
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? "" : rest.substr(eol + 2);
    const auto colon = line.find(':');
    // A header line with no colon, or with an empty name, fails the whole request with 400.
    if (colon == std::string_view::npos || colon == 0) {
      c.failure_status = 400;
      return ReadState::Failed;
    }
    out.request.headers.emplace_back(std::string(line.substr(0, colon)),
                                     std::string(trim(line.substr(colon + 1))));
  }
  // Chunked or other transfer codings are not read, so such requests answer 501.
  if (find(out.request.headers, "transfer-encoding")) {
    c.failure_status = 501;
    return ReadState::Failed;
  }
  std::size_t length = 0;
  if (const std::string* cl = find(out.request.headers, "content-length")) {
    char* end = nullptr;
    const unsigned long long n = std::strtoull(cl->c_str(), &end, 10);
    // An empty value or trailing characters such as "12abc" give 400; "9000000" exceeds 8 MiB and
    // gives 413.
    if (cl->empty() || *end != '\0' || n > kMaxBody) {
      c.failure_status = n > kMaxBody ? 413 : 400;
      return ReadState::Failed;
    }
    length = static_cast<std::size_t>(n);
  }
  // Waits for the whole body; bytes beyond it are ignored, because each connection carries one
  // request only.
  if (c.buffer.size() < head_end + 4 + length) return ReadState::Incomplete;
  out.request.body = c.buffer.substr(head_end + 4, length);
  const std::string* host = find(out.request.headers, "host");
  // Without a Host header the host is empty and falls through to the generic routes.
  out.host = host ? lower(*host) : "";
  // Drops the port at the last colon: "Torvanel.LocalHost:8080" becomes "torvanel.localhost"; a
  // host containing ']' is left whole.
  if (auto colon = out.host.rfind(':'); colon != std::string::npos && out.host.find(']') == std::string::npos)
    out.host.erase(colon);
  return ReadState::Ready;
}

// "HTTP/1.1 <status> <reason>\r\n": the host hands the runtime the parts, this server writes HTTP.
std::string status_line(int status) {
  return "HTTP/1.1 " + std::to_string(status) + " " + cart::bridge::reason_phrase(status) + "\r\n";
}

void send_and_close(int fd, const HttpResponse& r) {
  // Content-Length and Connection: close are added here from the body, after the response's own
  // headers.
  std::string out = status_line(r.status) + cart::bridge::header_lines(r.headers);
  out += "Content-Length: " + std::to_string(r.body.size()) + "\r\nConnection: close\r\n\r\n";
  out += r.body;
  // Blocking with a time limit: a client that stops reading cannot stall the loop for long.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  timeval limit{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  std::size_t sent = 0;
  while (sent < out.size()) {
    const ssize_t n = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    // An error or timeout ends the write with whatever was sent; the socket is closed either way.
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  close(fd);
}

// A response with only a Content-Type header; the framing headers come from send_and_close.
HttpResponse plain(int status, std::string body, std::string type = "text/plain") {
  HttpResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", std::move(type));
  r.body = std::move(body);
  return r;
}

class Server {
public:
  Server(const cart::context::Context& context, std::string key)
      : context_(context), bridge_(std::move(key)) {}

  // Nothing means: hold the connection open without an answer.
  std::optional<HttpResponse> answer(const Parsed& p) {
    if (p.host == "ipc.localhost") {
      HttpRequest request = p.request;
      request.url = "ipc://localhost" + p.request.url;
      return bridge_.handle_scheme_request(request, true);
    }
    if (p.host == "torvanel.localhost") {
      return cart::host::answer_content_request(context_, "torvanel://localhost" + p.request.url);
    }
    const std::string& target = p.request.url;
    // The page address comes from X-Page-Url, or is empty when absent.
    if (p.request.method == "POST" && target == "/message") {
      const std::string* page = find(p.request.headers, "x-page-url");
      auto script = bridge_.handle_message(p.request.body, page ? *page : "");
      return script ? plain(200, *script, "text/javascript") : plain(204, "");
    }
    if (p.request.method == "GET" && target == "/page-script")
      return plain(200, bridge_.page_script(), "text/javascript");
    if (p.request.method == "GET" && target == "/health") return plain(200, "ok");
    return plain(404, "not found");
  }

private:
  const cart::context::Context& context_;
  cart::bridge::Bridge bridge_;
};

// Each draw of random_device is cut to its low 8 bits.
std::string random_key() {
  std::random_device device;
  std::array<std::uint8_t, cart::bridge::kLaunchKeyBytes> bytes{};
  for (auto& b : bytes) b = static_cast<std::uint8_t>(device());
  return cart::bridge::make_launch_key(bytes);
}

int usage() {
  std::fprintf(stderr, "usage: bridge_test_server [--port N] [--key KEY]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string key;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // atoi turns a non-numeric port into 0, and port 0 binds any free port; an unknown argument,
    // or a flag with no value, prints usage and exits with 2.
    if (arg == "--port" && i + 1 < argc) port = std::atoi(argv[++i]);
    else if (arg == "--key" && i + 1 < argc) key = argv[++i];
    else return usage();
  }
  if (key.empty()) {
    key = random_key();
    // Printed before the listening line, so a parent reading stdout gets the key first.
    std::printf("key %s\n", key.c_str());
  }

  // A caught signal interrupts poll with EINTR, after which the loop sees g_stop and ends.
  struct sigaction stop {};
  stop.sa_handler = [](int) { g_stop = 1; };
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  // A peer that closes early must not kill the server; send also passes MSG_NOSIGNAL.
  signal(SIGPIPE, SIG_IGN);

  // Non-blocking, so the accept loop below stops at the first EAGAIN instead of waiting.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  const int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 64) != 0) {
    std::fprintf(stderr, "bridge_test_server: cannot listen on port %d: %s\n", port,
                 std::strerror(errno));
    return 1;
  }
  socklen_t length = sizeof address;
  // Reads back the port the system chose when port was 0.
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::printf("listening 127.0.0.1:%d\n", ntohs(address.sin_port));
  // Flushed so that a parent reading through a pipe sees the line at once.
  std::fflush(stdout);

  const cart::context::Context context = cart::context::create();
  Server server(context, key);
  std::deque<Connection> connections;
  bool watch_stdin = true;

  while (!g_stop) {
    // Rebuilt each pass: index 0 is the listener, 1 is standard input, and i + 2 is connection i;
    // poll ignores a negative fd.
    std::vector<pollfd> fds;
    fds.push_back({listener, POLLIN, 0});
    fds.push_back({watch_stdin ? 0 : -1, POLLIN, 0});
    for (const Connection& c : connections) fds.push_back({c.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), 1000) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) {
      char scratch[256];
      // Whatever arrives on standard input is discarded; only end of file or an error matters.
      if (read(0, scratch, sizeof scratch) <= 0) break;   // the parent is gone
    }

    const auto now = Clock::now();
    // Connections that are answered, failed or closed are left out of kept, which keeps the accept
    // order.
    std::deque<Connection> kept;
    for (std::size_t i = 0; i < connections.size(); ++i) {
      Connection& c = connections[i];
      const short events = fds[i + 2].revents;
      bool closed = false;
      if (events) {
        char chunk[16384];
        // One read of up to 16 KiB per pass; a held connection is still read, so its close is
        // noticed, but its bytes are dropped.
        const ssize_t n = recv(c.fd, chunk, sizeof chunk, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) closed = true;
        else if (n > 0 && !c.held) c.buffer.append(chunk, static_cast<std::size_t>(n));
      }
      if (closed || (!c.held && now - c.since > kIdleTimeout)) {
        close(c.fd);
        continue;
      }
      if (!c.held) {
        Parsed parsed;
        // A request not yet complete stays buffered for the next pass; each pass settles at most
        // one request per connection.
        switch (take_request(c, parsed)) {
          case ReadState::Incomplete:
            break;
          case ReadState::Failed:
            send_and_close(c.fd, plain(c.failure_status, cart::bridge::reason_phrase(c.failure_status)));
            continue;
          case ReadState::Ready:
            if (auto response = server.answer(parsed)) {
              send_and_close(c.fd, *response);
              continue;
            }
            // The buffer is cleared and later bytes ignored; the connection stays open until the
            // client closes it or a limit lets it go.
            c.held = true;
            c.buffer.clear();
            break;
        }
      }
      kept.push_back(std::move(c));
    }
    connections = std::move(kept);

    // Bounded: the oldest held (dropped) requests are let go first, then the oldest of all.
    auto held = std::count_if(connections.begin(), connections.end(), [](auto& c) { return c.held; });
    // The deque is in accept order, so the front-most held connections are the oldest.
    for (auto it = connections.begin(); held > static_cast<long>(kMaxHeld) && it != connections.end();) {
      if (it->held) {
        close(it->fd);
        it = connections.erase(it);
        --held;
      } else {
        ++it;
      }
    }

    if (fds[0].revents & POLLIN) {
      while (true) {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
        if (fd < 0) break;
        // The newcomer is not polled until the next pass, when the fds are rebuilt.
        if (connections.size() >= kMaxConnections) {
          close(connections.front().fd);
          connections.pop_front();
        }
        connections.push_back({fd, {}, false, Clock::now(), 0});
      }
    }
  }
  // Held connections are closed here too, still unanswered.
  for (const Connection& c : connections) close(c.fd);
  close(listener);
  return 0;
}
