// The application context's compiled values, the icon's loading, and address resolution.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "common/error_output.hpp"
#include "common/fatal.hpp"
#include "context/context.hpp"

namespace cart::context {
namespace {

// Filled by record_warning once it is installed as the warning sink; IconFailureOnlyWarns clears
// it first, so the single warning it expects is counted from zero.
std::vector<std::string> g_warnings;
void record_warning(std::string_view text) { g_warnings.emplace_back(text); }

// A compiled value as text, so that values of every type sit in one table beside the intended
// ones: "none" for an absent optional, "true"/"false", numbers as written, enumerators by number.
template <class T>
std::string shown(const T& value) {
  // The bool case comes before the arithmetic case because bool is itself arithmetic and would
  // otherwise stream as "1" or "0".
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_arithmetic_v<T>) {
    // Default stream formatting, so 1280 shows as "1280" and an unset precision never adds
    // trailing zeros.
    std::ostringstream out;
    out << value;
    return out.str();
  } else if constexpr (std::is_enum_v<T>) {
    // Enumerators show as "#" plus their integer value; the tables compare them against shown() of
    // the intended enumerator, so the number itself never has to be written down.
    return "#" + std::to_string(static_cast<int>(value));
  } else if constexpr (requires { value.has_value(); *value; }) {
    // Anything with has_value() and a dereference is treated as optional: an empty one gives
    // "none", a filled one is shown recursively by its contained value.
    return value ? shown(*value) : "none";
  } else if constexpr (requires { value.empty(); value.begin(); } && !std::is_convertible_v<T, std::string_view>) {
    std::string items;
    for (const auto& item : value) items += (items.empty() ? "" : ",") + shown(item);
    return "[" + items + "]";
  } else {
    // Remaining types, such as const char* and std::string, are copied as text.
    return std::string(std::string_view(value));
  }
}
// Non-template overloads win over the template for these exact types, so a version shows as its
// to_string() text, e.g. "1.0.0".
std::string shown(const SemVer& v) { return v.to_string(); }
// An address with a parsed URL shows its href; one without, such as an app path, shows the raw
// path.
std::string shown(const Address& a) { return a.url ? a.url->href() : a.path; }
std::string shown(const OverflowGuard& guard) {
  // Only whether a guard is set is compared: the monostate alternative gives "none", any other
  // alternative gives "set".
  return std::holds_alternative<std::monostate>(guard) ? "none" : "set";
}

// One table row: name labels a failure, value is the compiled value already shown as text,
// intended is the text it must equal.
struct Compiled {
  const char* name;
  std::string value;
  std::string intended;
};

void expect_compiled(const std::vector<Compiled>& table) {
  // EXPECT rather than ASSERT, so every mismatching row in a table is reported, each labelled by
  // its name, instead of stopping at the first.
  for (const Compiled& c : table) EXPECT_EQ(c.value, c.intended) << c.name;
}

TEST(Context, CompiledValues) {
  // Built without an icon loader, which is why default_window_icon is expected to be absent.
  const Context c = create();
  expect_compiled({
      {"product_name", shown(c.product_name), "CartTorvanel"},
      {"version", shown(c.version), "1.0.0"},
      {"identifier", shown(c.identifier), "com.torvanel.carttorvanel.desktop"},
      {"main_binary_name", shown(c.main_binary_name), "none"},
      {"schema", shown(c.schema), "none"},
      {"package.name", shown(c.package.name), "CartTorvanel"},
      {"package.version", shown(c.package.version), "1.0.0"},
      {"package.authors", shown(c.package.authors), "TORVANEL"},
      {"package.description", shown(c.package.description), "TORVANEL - Vesk Apparel Windows desktop app"},
      {"package.package_name", shown(c.package.package_name), "carttorvanel-windows"},
      {"default_window_icon (no loader)", shown(c.default_window_icon.has_value()), "false"},
  });
  // The sections nothing reads at run time; the values that show somewhere are checked there (the
  // content scheme's answer, the page script, the access decision).
  const Settings& k = kSettings;
  // kSettings is read directly, not through a Context; plugins is compared only on whether it is
  // empty.
  expect_compiled({
      {"security.dev_csp", shown(k.security.dev_csp), "none"},
      {"security.dangerous_disable_asset_csp_modification",
       shown(k.security.dangerous_disable_asset_csp_modification), "false"},
      {"security.asset_protocol_enabled", shown(k.security.asset_protocol_enabled), "false"},
      {"security.asset_protocol_scope", shown(k.security.asset_protocol_scope), "[]"},
      {"app.tray_icon", shown(k.app.tray_icon), "false"},
      {"app.folder_overrides", shown(k.app.folder_overrides), "false"},
      {"app.with_global_api", shown(k.app.with_global_api), "false"},
      {"build.dev_url", shown(k.build.dev_url), "none"},
      {"packaging.icons", shown(k.packaging.icons), "[icons/icon.ico]"},
      {"packaging.webview_install_mode", shown(k.packaging.webview_install_mode),
       shown(WebviewInstallMode::DownloadBootstrapper)},
      {"packaging.webview_install_silent", shown(k.packaging.webview_install_silent), "true"},
      {"plugins", shown(k.plugins.empty()), "true"},
  });
}

TEST(Context, IconFailureOnlyWarns) {
  g_warnings.clear();
  // The sink is installed just for create() and removed before any assertion, so an ASSERT that
  // returns early cannot leave later tests writing into g_warnings.
  set_warning_sink(record_warning);
  // The loader throws; create() is expected to catch it, still return a context with no icon, and
  // emit exactly one warning made of a fixed prefix followed by the exception's message.
  const Context c = create([]() -> IconImage { throw std::runtime_error("monochrome icons are not supported"); });
  set_warning_sink(nullptr);
  EXPECT_FALSE(c.default_window_icon);
  ASSERT_EQ(g_warnings.size(), 1u);
  EXPECT_EQ(g_warnings[0],
            "failed to load the default window icon from the application icon resource: "
            "monochrome icons are not supported");
}

TEST(Context, IconIsKept) {
  // 32 × 32 pixels at 4 bytes each is 4096 bytes, filled with 7; the checks confirm the width and
  // the buffer length are kept as the loader returned them.
  const Context c = create([] { return IconImage{std::vector<std::uint8_t>(32 * 32 * 4, 7), 32, 32}; });
  ASSERT_TRUE(c.default_window_icon);
  EXPECT_EQ(c.default_window_icon->width, 32u);
  EXPECT_EQ(c.default_window_icon->bgra.size(), 32u * 32u * 4u);
}

// The main window's definition, every setting at its compiled value.
TEST(Context, MainWindowDefinition) {
  const Context c = create();
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowDefinition& w = c.windows[0];
  // The rows below dereference w.url.url directly, so the test stops here unless the address is
  // External, the kind that carries a parsed URL.
  ASSERT_EQ(w.url.kind, Address::Kind::External);
  // The concatenated path, query and fragment must be exactly "/", i.e. the root path with no
  // query and no fragment.
  expect_compiled({
      {"label", shown(w.label), "main"},
      {"create", shown(w.create), "true"},
      {"url", shown(w.url), std::string(store_url())},
      {"url's protocol", w.url.url->protocol(), "https:"},
      {"url's path, query and fragment", w.url.url->pathname() + w.url.url->search() + w.url.url->hash(), "/"},
      {"userAgent", shown(w.userAgent), "none"},
      {"dragDropEnabled", shown(w.dragDropEnabled), "true"},
      {"center", shown(w.center), "false"},
      {"x", shown(w.x), "none"},
      {"y", shown(w.y), "none"},
      {"width", shown(w.width), "1280"},
      {"height", shown(w.height), "860"},
      {"minWidth", shown(w.minWidth), "960"},
      {"minHeight", shown(w.minHeight), "640"},
      {"maxWidth", shown(w.maxWidth), "none"},
      {"maxHeight", shown(w.maxHeight), "none"},
      {"preventOverflow", shown(w.preventOverflow), "none"},
      {"resizable", shown(w.resizable), "true"},
      {"maximizable", shown(w.maximizable), "true"},
      {"minimizable", shown(w.minimizable), "true"},
      {"closable", shown(w.closable), "true"},
      {"title", shown(w.title), "TORVANEL \u2014 Vesk Apparel"},
      {"fullscreen", shown(w.fullscreen), "false"},
      {"focus", shown(w.focus), "true"},
      {"focusable", shown(w.focusable), "true"},
      {"transparent", shown(w.transparent), "false"},
      {"maximized", shown(w.maximized), "false"},
      {"visible", shown(w.visible), "true"},
      {"decorations", shown(w.decorations), "true"},
      {"alwaysOnBottom", shown(w.alwaysOnBottom), "false"},
      {"alwaysOnTop", shown(w.alwaysOnTop), "false"},
      {"visibleOnAllWorkspaces", shown(w.visibleOnAllWorkspaces), "false"},
      {"contentProtected", shown(w.contentProtected), "false"},
      {"skipTaskbar", shown(w.skipTaskbar), "false"},
      {"windowClassname", shown(w.windowClassname), "none"},
      {"noRedirectionBitmap", shown(w.noRedirectionBitmap), "false"},
      {"theme", shown(w.theme), "none"},
      {"titleBarStyle", shown(w.titleBarStyle), shown(TitleBarStyle::Visible)},
      {"trafficLightPosition", shown(w.trafficLightPosition.has_value()), "false"},
      {"hiddenTitle", shown(w.hiddenTitle), "false"},
      {"acceptFirstMouse", shown(w.acceptFirstMouse), "false"},
      {"tabbingIdentifier", shown(w.tabbingIdentifier), "none"},
      {"additionalBrowserArgs", shown(w.additionalBrowserArgs), "none"},
      {"shadow", shown(w.shadow), "true"},
      {"windowEffects", shown(w.windowEffects.has_value()), "false"},
      {"incognito", shown(w.incognito), "false"},
      {"parent", shown(w.parent), "none"},
      {"proxyUrl", shown(w.proxyUrl.has_value()), "false"},
      {"zoomHotkeysEnabled", shown(w.zoomHotkeysEnabled), "false"},
      {"browserExtensionsEnabled", shown(w.browserExtensionsEnabled), "false"},
      {"devtools", shown(w.devtools), "none"},
      {"backgroundColor", shown(w.backgroundColor.has_value()), "false"},
      {"backgroundThrottling", shown(w.backgroundThrottling), "none"},
      {"javascriptDisabled", shown(w.javascriptDisabled), "false"},
      {"allowLinkPreview", shown(w.allowLinkPreview), "true"},
      {"disableInputAccessoryView", shown(w.disableInputAccessoryView), "false"},
      {"dataDirectory", shown(w.dataDirectory), "none"},
      {"dataStoreIdentifier", shown(w.dataStoreIdentifier.has_value()), "false"},
      {"scrollBarStyle", shown(w.scrollBarStyle), shown(ScrollBarStyle::Default)},
      {"limitNavigationsToAppBoundDomains", shown(w.limitNavigationsToAppBoundDomains), "false"},
      {"activityName", shown(w.activityName), "none"},
      {"createdByActivityName", shown(w.createdByActivityName), "none"},
      {"requestedBySceneIdentifier", shown(w.requestedBySceneIdentifier), "none"},
      {"generalAutofillEnabled", shown(w.generalAutofillEnabled), "true"},
  });
}

TEST(Context, AddressResolution) {
  struct Case { const char* text; Address::Kind kind; };
  const Case cases[] = {
      {"https://shop.torvanel.com/", Address::Kind::External},
      {"http://example.com/a", Address::Kind::External},
      {"torvanel://localhost/", Address::Kind::CustomScheme},
      {"index.html", Address::Kind::AppPath},
      {"/nested/page.html", Address::Kind::AppPath},
  };
  // The kind follows the text: an http or https URL is External, the torvanel scheme is
  // CustomScheme, and anything else, with or without a leading slash, is AppPath.
  for (const auto& [text, kind] : cases) EXPECT_EQ(resolve_address(text).kind, kind) << text;
  // An AppPath keeps the text exactly as given in its path field.
  EXPECT_EQ(resolve_address("index.html").path, "index.html");
}

}  // namespace
}  // namespace cart::context
