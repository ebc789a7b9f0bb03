// The address forms of the shell's custom schemes and the content scheme's answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "context/context.hpp"
#include "host/page/content_scheme.hpp"

namespace cart::host {
namespace {

std::string header(const bridge::HttpResponse& r, std::string_view name) {
  // The first header with that exact name wins; "<absent>" stands for a missing header so a
  // comparison can still report a value.
  for (const auto& [n, v] : r.headers)
    if (n == name) return v;
  return "<absent>";
}

TEST(SchemeAddress, RewritingTable) {
  struct Case { std::string in, scheme, scheme_form; };
  const std::vector<Case> cases = {
      {"http://ipc.localhost/plugin%3Awindow%7Cstart_dragging", "ipc",
       "ipc://localhost/plugin%3Awindow%7Cstart_dragging"},
      {"http://torvanel.localhost/", "torvanel", "torvanel://localhost/"},
      {"http://torvanel.localhost/a/b.css?x=1#f", "torvanel", "torvanel://localhost/a/b.css?x=1#f"},
      // Only the scheme's own http form changes.
      {"https://ipc.localhost/x", "ipc", "https://ipc.localhost/x"},
      {"http://ipcx.localhost/x", "ipc", "http://ipcx.localhost/x"},
      {"http://torvanel.localhost/", "ipc", "http://torvanel.localhost/"},
      {"https://shop.torvanel.com/?u=http://ipc.localhost/", "ipc",
       "https://shop.torvanel.com/?u=http://ipc.localhost/"},
      {"", "ipc", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_scheme_form(c.in, c.scheme), c.scheme_form) << c.in;
  }
}

TEST(SchemeAddress, HttpFormTable) {
  struct Case { std::string in, scheme, http_form; };
  const std::vector<Case> cases = {
      {"torvanel://localhost/index.html", "torvanel", "http://torvanel.localhost/index.html"},
      {"ipc://localhost/", "ipc", "http://ipc.localhost/"},
      {"https://shop.torvanel.com/", "torvanel", "https://shop.torvanel.com/"},
      {"torvanelx://localhost/", "torvanel", "torvanelx://localhost/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_http_form(c.in, c.scheme), c.http_form) << c.in;
    // The round trip must restore the input in every row, including the rows that to_http_form
    // leaves untouched.
    EXPECT_EQ(to_scheme_form(to_http_form(c.in, c.scheme), c.scheme), c.in) << c.in;
  }
}

TEST(ContentScheme, EveryRequestIsAssetNotFound) {
  // No content of its own, so no policy or extra header to add to it either.
  const context::Context ctx = context::create();
  // These preconditions pin the answer to exactly two headers: with a policy, extra security
  // headers or frontend files configured, the checks below could no longer hold.
  ASSERT_FALSE(context::kSettings.security.csp);
  ASSERT_TRUE(context::kSettings.security.headers.empty());
  ASSERT_FALSE(context::kSettings.build.frontend_dist);
  struct Case { std::string url, body; };
  const std::vector<Case> cases = {
      {"torvanel://localhost/", "asset not found: /"},
      {"torvanel://localhost", "asset not found: "},
      {"torvanel://localhost/index.html", "asset not found: /index.html"},
      {"torvanel://localhost/a/b.css?x=1#f", "asset not found: /a/b.css"},
      {"torvanel://localhost/p#frag?x", "asset not found: /p"},
      {"torvanel://localhost/%2e%2e/secret", "asset not found: /%2e%2e/secret"},
      // Not the scheme's own origin: nothing is left of the path.
      {"http://torvanel.localhost/x", "asset not found: "},
      {"ipc://localhost/x", "asset not found: "},
      {"", "asset not found: "},
  };
  for (const Case& c : cases) {
    const bridge::HttpResponse r = answer_content_request(ctx, c.url);
    // Every request gets 500 and not 404, because the scheme has no content to serve.
    EXPECT_EQ(r.status, 500) << c.url;
    EXPECT_EQ(r.body, c.body) << c.url;
    EXPECT_EQ(header(r, "Content-Type"), "text/plain") << c.url;
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "https://shop.torvanel.com") << c.url;
    // Exactly Content-Type and the allow-origin header, where the origin is the store's address.
    EXPECT_EQ(r.headers.size(), 2u) << c.url;
  }
}

}  // namespace
}  // namespace cart::host
