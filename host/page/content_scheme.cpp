#include "host/page/content_scheme.hpp"

#include <array>
#include <optional>
#include <string>

namespace cart::host {
namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The origin that the content scheme's replies allow: the main window's page.
std::string page_origin(const context::Context& context) {
  for (const context::WindowDefinition& window : context.windows) {
    if (window.label != "main") continue;
    if (window.url.url) return window.url.url->origin();
    break;
  }
  // A page served from the content itself lives at the scheme's own origin.
  return "http://" + std::string(kContentScheme) + ".localhost";
}

std::string_view media_type_for(std::string_view path) {
  struct Entry { std::string_view extension, type; };
  static constexpr std::array<Entry, 8> kTypes{{
      {".html", "text/html"}, {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"}, {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"}, {".ico", "image/x-icon"}}};
  for (const Entry& e : kTypes) {
    if (path.size() >= e.extension.size() &&
        path.substr(path.size() - e.extension.size()) == e.extension)
      return e.type;
  }
  return "application/octet-stream";
}

}  // namespace

std::string http_base(std::string_view scheme_name) {
  return "http://" + std::string(scheme_name) + ".localhost/";
}

std::string to_scheme_form(std::string_view address, std::string_view scheme_name) {
  const std::string http_prefix = "http://" + std::string(scheme_name) + ".";
  if (!starts_with(address, http_prefix)) return std::string(address);
  return std::string(scheme_name) + "://" + std::string(address.substr(http_prefix.size()));
}

std::string to_http_form(std::string_view address, std::string_view scheme_name) {
  const std::string scheme_prefix = std::string(scheme_name) + "://";
  if (!starts_with(address, scheme_prefix)) return std::string(address);
  return "http://" + std::string(scheme_name) + "." +
         std::string(address.substr(scheme_prefix.size()));
}

bridge::HttpResponse answer_content_request(const context::Context& context,
                                            std::string_view scheme_form_url) {
  const std::string origin = std::string(kContentScheme) + "://localhost";
  std::string path;
  if (starts_with(scheme_form_url, origin)) {
    path = std::string(scheme_form_url.substr(origin.size()));
    path = path.substr(0, path.find_first_of("?#"));
  }

  // Table keys are relative paths ("index.html"); the fallbacks follow a web server's habits.
  std::string key = path;
  while (!key.empty() && key.front() == '/') key.erase(0, 1);
  while (!key.empty() && key.back() == '/') key.pop_back();
  const std::array<std::string, 4> candidates{key, key + ".html", key + "/index.html",
                                              "index.html"};
  const std::string allow_origin = page_origin(context);
  for (const std::string& candidate : candidates) {
    const auto found = context.assets.find(candidate);
    if (found == context.assets.end()) continue;
    return bridge::HttpResponse{200,
                                {{"Content-Type", std::string(media_type_for(candidate))},
                                 {"Access-Control-Allow-Origin", allow_origin}},
                                found->second};
  }
  return bridge::HttpResponse{500,
                              {{"Content-Type", "text/plain"},
                               {"Access-Control-Allow-Origin", allow_origin}},
                              "asset not found: " + path};
}

}  // namespace cart::host
