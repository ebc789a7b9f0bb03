#pragma once
// The host's side of one request on the shell's custom schemes (the bridge's ipc scheme and the
// content scheme), with the runtime's request object behind a reader: which parts of the request
// are read, in which order, what the page is told when one cannot be read, how the body is
// bounded, and the response in the form the runtime takes it. Every request gets a response: one
// left without goes on to the network, and http://ipc.localhost is this machine's own loopback.
// Portable; host/page/scheme_requests_win.cpp reads the runtime's objects.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/bridge.hpp"
#include "context/context.hpp"

namespace cart::host {

// What the runtime gives of one request. Each part can fail to come; texts are UTF-8.
class SchemeRequestReader {
public:
  virtual ~SchemeRequestReader() = default;

  struct Chunk {
    std::size_t got = 0;   // bytes written to the buffer
    bool last = false;     // the body has ended
  };

  virtual bool has_request() = 0;
  virtual std::optional<std::string> uri() = 0;
  virtual std::optional<std::string> method() = 0;
  virtual std::optional<bridge::Headers> headers() = 0;
  // Opens the body; false when the runtime cannot give it. A request without a body opens to one
  // that ends at once.
  virtual bool open_body() = 0;
  // The body's next bytes, at most `size` of them; nothing when the read fails.
  virtual std::optional<Chunk> read_body(char* buffer, std::size_t size) = 0;
};

enum class BodyRead { Ok, Failed, TooLarge };
// Reads the whole body into `body`, never more than bridge::kMaxRequestSize: a page may post any
// amount, and above the cap nothing more is read.
BodyRead read_body(SchemeRequestReader& reader, std::string& body);

// The response to the request `reader` gives: the content scheme's answer, the bridge's, or the
// host's 500 when the request cannot be read. A request of a page that has closed (`page_open`
// false) is answered too: the runtime may still deliver it, and it must not go on to the network.
bridge::HttpResponse answer_scheme_request(const context::Context& context, const bridge::Bridge& bridge,
                                           SchemeRequestReader& reader, bool page_open);

// A response as the runtime's CreateWebResourceResponse takes it: status, reason phrase and header
// lines in UTF-16 (the body goes as the bytes it is).
struct RuntimeResponse {
  int status = 500;
  std::u16string reason;
  std::u16string headers;
};
RuntimeResponse runtime_response(const bridge::HttpResponse& response);
// What ends a request whose response cannot be built: an empty 500.
RuntimeResponse fallback_response();

}  // namespace cart::host
