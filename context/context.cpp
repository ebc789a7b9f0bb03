// The application context's compiled values: identity, package information, the default window
// icon (loaded by the caller's loader; a failure only warns) and the main window's definition.
#include "context/context.hpp"

#include "common/error_output.hpp"
#include "common/fatal.hpp"

#ifndef CARTTORVANEL_STORE_HOST
// Used when the build defines no store host; the host is spliced into kStoreUrl below.
#define CARTTORVANEL_STORE_HOST "shop.torvanel.com"
#endif

namespace cart::context {
namespace {

constexpr std::string_view kProductName = "CartTorvanel";
constexpr std::string_view kVersion = "1.0.0";
constexpr std::string_view kIdentifier = "com.torvanel.carttorvanel.desktop";
constexpr std::string_view kTitle = "TORVANEL \u2014 Vesk Apparel";
// Adjacent string literals join at compile time, so a build-time host override changes this URL
// and the main window's address together.
constexpr std::string_view kStoreUrl = "https://" CARTTORVANEL_STORE_HOST "/";

WindowDefinition main_window() {
  WindowDefinition w;
  w.label = "main";
  w.url = resolve_address(kStoreUrl);
  // resolve_address would file a non-http(s) scheme as CustomScheme and unparseable text as
  // AppPath; the main window accepts only an absolute http(s) URL.
  if (w.url.kind != Address::Kind::External) {
    fatal("the store's address \"" + std::string(kStoreUrl) + "\" is not an absolute http(s) URL");
  }
  w.title = std::string(kTitle);
  w.width = 1280;
  w.height = 860;
  w.minWidth = 960;
  w.minHeight = 640;
  return w;
}

}  // namespace

std::string_view store_url() { return kStoreUrl; }

// Parses with no base, so relative text such as "index.html" fails to parse and is kept verbatim
// as an AppPath. Parsed http or https URLs are External, and any other parsed scheme is
// CustomScheme.
Address resolve_address(std::string_view text) {
  Address a;
  if (auto parsed = url::parse(text)) {
    const bool web = parsed->scheme() == "http" || parsed->scheme() == "https";
    a.kind = web ? Address::Kind::External : Address::Kind::CustomScheme;
    a.url = std::move(parsed);
  } else {
    a.kind = Address::Kind::AppPath;
    a.path = std::string(text);
  }
  return a;
}

Context create(const IconLoader& load_icon) {
  Context c;
  c.product_name = std::string(kProductName);
  c.version = std::string(kVersion);
  c.identifier = std::string(kIdentifier);

  c.package.name = c.product_name;
  auto version = parse_semver(c.version);
  // The compiled version must parse as a semantic version, or startup goes to fatal.
  if (!version) fatal("the version \"" + c.version + "\" is not a semantic version");
  c.package.version = *version;
  c.package.authors = "TORVANEL";
  c.package.description = "TORVANEL - Vesk Apparel Windows desktop app";
  c.package.package_name = "carttorvanel-windows";

  // An empty loader is skipped. A loader that throws only produces a warning, and
  // default_window_icon keeps its default value.
  if (load_icon) {
    try {
      c.default_window_icon = load_icon();
    } catch (const std::exception& e) {
      warn(std::string("failed to load the default window icon from the application icon resource: ") +
           e.what());
    }
  }

  // The main window is the only window definition this function adds.
  c.windows.push_back(main_window());
  return c;
}

}  // namespace cart::context
