#pragma once
// Shared pieces of the bridge tests: the test key, a valid request to vary, and a listener
// on standard-error lines.
#include <string>
#include <string_view>
#include <vector>

#include "bridge/bridge.hpp"
#include "common/error_output.hpp"
#include "common/fatal.hpp"
#include "context/context.hpp"

namespace cart::bridge::testing {

// Holds '<' and '/' so that escaping of the embedded key is exercised too.
inline const std::string kKey = "rM<k/9Zq+2@x]Wv1^T(a";
inline constexpr std::string_view kStore = "https://shop.torvanel.com";

inline HttpRequest valid_request(std::string path = "plugin%3Awindow%7Cset_title") {
  return {"POST",
          "ipc://localhost/" + path,
          {{"Content-Type", "application/json"},
           {"Torvanel-Invoke-Key", kKey},
           {"Origin", std::string(kStore)},
           {"Torvanel-Callback", "11"},
           {"Torvanel-Error", "22"}},
          "{}"};
}

// Replaces the header of that exact name, or adds it.
inline HttpRequest with(HttpRequest r, const std::string& name, const std::string& value) {
  for (auto& [n, v] : r.headers) {
    if (n == name) {
      v = value;
      return r;
    }
  }
  r.headers.emplace_back(name, value);
  return r;
}

inline HttpRequest without(HttpRequest r, const std::string& name) {
  std::erase_if(r.headers, [&](const auto& h) { return h.first == name; });
  return r;
}

inline std::string header(const HttpResponse& r, std::string_view name) {
  for (const auto& [n, v] : r.headers)
    if (n == name) return v;
  return "<absent>";
}

// Collects standard-error lines while alive.
class ErrorLines {
public:
  ErrorLines() {
    lines().clear();
    set_error_sink([](std::string_view line) { lines().emplace_back(line); });
  }
  ~ErrorLines() { set_error_sink(nullptr); }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> all;
    return all;
  }
};

}  // namespace cart::bridge::testing
