// What one request from a page costs the host in memory, against its size. A binary of its own:
// it replaces operator new for the whole program, to count every byte the bridge allocates while
// it handles one message. The figures are printed; the bound is a size, so it is asserted.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/protocol.hpp"
#include "host/page/message_exchange.hpp"

namespace {

std::size_t g_live = 0;   // bytes held through operator new; the tests run on one thread
std::size_t g_peak = 0;

}  // namespace

void* operator new(std::size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  g_live += malloc_usable_size(p);
  if (g_live > g_peak) g_peak = g_live;
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  g_live -= malloc_usable_size(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace cart::bridge {
namespace {

const std::string kKey = "rM<k/9Zq+2@x]Wv1^T(a";
// Fixed costs (the reply's own text, a few small vectors) that do not grow with the message.
constexpr std::size_t kSlack = 64 * 1024;
constexpr std::size_t kMiB = 1 << 20;

std::string message_head(const std::string& cmd = "plugin:window|set_title") {
  return R"({"cmd":")" + cmd + R"(","callback":1,"error":2,"invokeKey":")" + kKey + R"(",)";
}

// The most the handling of one request held at once, beyond what was held before it.
template <typename Handle>
std::size_t peak_while(Handle&& handle) {
  const std::size_t before = g_live;
  g_peak = g_live;
  handle();
  return g_peak - before;
}

struct Case {
  const char* label;
  std::string text;
  const char* reply_starts_with;
};

class MemoryBound : public ::testing::Test {
protected:
  Bridge bridge{kKey};

  void expect_bounded(const Case& c, bool scheme) {
    // The request as the host hands it over; only its handling is measured.
    const HttpRequest request{"POST",
                              "ipc://localhost/plugin%3Awindow%7Cset_title",
                              {{"Content-Type", "application/json"},
                               {"Torvanel-Invoke-Key", kKey},
                               {"Origin", "https://shop.torvanel.com"},
                               {"Torvanel-Callback", "1"},
                               {"Torvanel-Error", "2"}},
                              scheme ? c.text : std::string()};
    std::optional<std::string> script;
    std::optional<HttpResponse> response;
    const std::size_t peak = peak_while([&] {
      if (scheme)
        response = bridge.handle_scheme_request(request, true);
      else
        script = bridge.handle_message(c.text, "https://shop.torvanel.com/");
    });
    const double ratio = static_cast<double>(peak) / static_cast<double>(c.text.size());
    std::printf("%-10s %-34s %9zu bytes  peak %9zu bytes  %.2f x\n", scheme ? "ipc" : "message",
                c.label, c.text.size(), peak, ratio);
    EXPECT_LE(peak, 4 * c.text.size() + kSlack) << c.label;
    const std::string reply = scheme ? (response ? response->body : "") : script.value_or("");
    EXPECT_EQ(reply.rfind(c.reply_starts_with, 0), 0u) << c.label << ": " << reply.substr(0, 120);
  }
};

TEST_F(MemoryBound, OneMessageCostsASmallMultipleOfItsSize) {
  const char* refused = "window.__TORVANEL__.runCallback(2, \"Command plugin:window|set_title not";
  const char* malformed = "console.error(\"JSON syntax error at ";

  std::string headers = message_head(std::string(kChannelFetch)) + R"("options":{"headers":{)";
  for (int i = 0; i < 100000; ++i) headers += "\"h" + std::to_string(i) + "\":\"v\",";
  headers += R"("Torvanel-Channel-Id":"7"}}})";

  const std::vector<Case> cases = {
      {"100,000 options.headers entries", headers,
       "window.__TORVANEL__.runCallback(2, \"data not found\")"},
      {"1 MiB bareword", message_head() + R"("payload":)" + std::string(kMiB, 'a') + "}", malformed},
      {"1 MiB unterminated string", message_head() + R"("payload":")" + std::string(kMiB, 'a'),
       malformed},
      {"1 MiB of line breaks, then junk", message_head() + R"("payload":)" + std::string(kMiB, '\n') + "x}",
       malformed},
      {"1 MiB number with a bad end", message_head() + R"("payload":)" + std::string(kMiB, '1') + ".x}",
       malformed},
      {"1 MiB header name, not a string", message_head() + R"("options":{"headers":{")" +
                                              std::string(kMiB, 'h') + R"(":1}}})",
       "console.error(\"invalid bridge message: header"},
      {"nesting 1 Mi deep", message_head() + R"("payload":)" + std::string(kMiB, '[') +
                                std::string(kMiB, ']') + "}",
       refused},
      {"nesting 1 Mi deep, unclosed", message_head() + R"("payload":)" + std::string(kMiB, '['),
       malformed},
      {"8 MiB string payload", message_head() + R"("payload":")" + std::string(8 * kMiB, 'a') + "\"}",
       refused},
      {"8 MiB string of escapes", message_head() + R"("payload":")" + [] {
         std::string s;
         for (std::size_t i = 0; i < kMiB; ++i) s += "\\u00e9\\n";
         return s;
       }() + "\"}",
       refused},
      // The refusal names the key, cut: the reply stays short however long the key.
      {"8 MiB command key, echoed", message_head(std::string(8 * kMiB, 'k')) + R"("payload":{}})",
       "window.__TORVANEL__.runCallback(2, \"Command kkkk"},
  };
  for (const Case& c : cases) expect_bounded(c, false);
}

TEST_F(MemoryBound, OneIpcBodyCostsASmallMultipleOfItsSize) {
  const std::vector<Case> cases = {
      {"8 MiB JSON string", "\"" + std::string(8 * kMiB, 'a') + "\"",
       "\"Command plugin:window|set_title not allowed by ACL\""},
      {"1 MiB of line breaks, then junk", std::string(kMiB, '\n') + "x", "JSON syntax error at line "},
      {"1 MiB unterminated string", "[\"" + std::string(kMiB, 'a'), "JSON syntax error at line "},
  };
  for (const Case& c : cases) expect_bounded(c, true);
}

// A refused command's request is read where it lies: what it costs does not grow with its body,
// raw or JSON, so a body at the cap is never held twice.
TEST_F(MemoryBound, ARefusedIpcRequestIsNotCopied) {
  for (const char* type : {"application/octet-stream", "application/json"}) {
    const HttpRequest request{"POST",
                              "ipc://localhost/plugin%3Awindow%7Cset_title",
                              {{"Content-Type", type},
                               {"Torvanel-Invoke-Key", kKey},
                               {"Origin", "https://shop.torvanel.com"},
                               {"Torvanel-Callback", "1"},
                               {"Torvanel-Error", "2"}},
                              "\"" + std::string(16 * kMiB, 'a') + "\""};
    HttpResponse response;
    const std::size_t peak = peak_while([&] { response = bridge.handle_scheme_request(request, true); });
    std::printf("%-10s %-34s %9zu bytes  peak %9zu bytes\n", "ipc", type, request.body.size(), peak);
    EXPECT_EQ(response.body, "\"Command plugin:window|set_title not allowed by ACL\"") << type;
    EXPECT_LE(peak, kSlack) << type;
  }
}

// The host refuses a message above the cap from its size alone: nothing of it is converted.
TEST_F(MemoryBound, AMessageOverTheCapIsRefusedUnread) {
  struct NoPage : host::MessageSource {
    std::optional<std::string> page_url() override { return std::nullopt; }
  } page;
  const std::u16string text(kMaxRequestSize + 1, u'{');
  std::optional<std::u16string> script;
  const std::size_t peak = peak_while([&] { script = host::answer_message(bridge, text, page); });
  std::printf("%-10s %-34s %9zu bytes  peak %9zu bytes\n", "message", "over the cap", text.size(),
              peak);
  EXPECT_EQ(script, u"console.error(\"message too large\")");
  EXPECT_LE(peak, 1024u);
}

}  // namespace
}  // namespace cart::bridge
