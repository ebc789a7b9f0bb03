#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error_output.hpp"
#include "common/fatal.hpp"
#include "context/context.hpp"

namespace cart::context {
namespace {

std::vector<std::string> g_warnings;
void record_warning(std::string_view text) { g_warnings.emplace_back(text); }

TEST(Context, Identity) {
  const Context c = create();
  EXPECT_EQ(c.product_name, "CartTorvanel");
  EXPECT_EQ(c.version, "1.0.0");
  EXPECT_EQ(c.identifier, "com.torvanel.carttorvanel.desktop");
  EXPECT_EQ(c.identifier.size(), 33u);
  EXPECT_FALSE(c.main_binary_name);
  EXPECT_FALSE(c.schema);
  EXPECT_EQ(c.package.name, "CartTorvanel");
  EXPECT_EQ(c.package.version, (SemVer{1, 0, 0, "", ""}));
  EXPECT_EQ(c.package.authors, "TORVANEL");
  EXPECT_EQ(c.package.description, "TORVANEL - Vesk Apparel Windows desktop app");
  EXPECT_EQ(c.package.description.size(), 43u);
  EXPECT_EQ(c.package.package_name, "carttorvanel-windows");
  EXPECT_EQ(c.packaging.icons, std::vector<std::string>{"icons/icon.ico"});
  EXPECT_FALSE(c.default_window_icon);
}

TEST(Context, IconFailureOnlyWarns) {
  g_warnings.clear();
  set_warning_sink(record_warning);
  const Context c = create([]() -> RgbaImage { throw std::runtime_error("monochrome icons are not supported"); });
  set_warning_sink(nullptr);
  EXPECT_FALSE(c.default_window_icon);
  ASSERT_EQ(g_warnings.size(), 1u);
  EXPECT_EQ(g_warnings[0],
            "failed to load the default window icon from the application icon resource: "
            "monochrome icons are not supported");
}

TEST(Context, IconIsKept) {
  const Context c = create([] { return RgbaImage{std::vector<std::uint8_t>(32 * 32 * 4, 7), 32, 32}; });
  ASSERT_TRUE(c.default_window_icon);
  EXPECT_EQ(c.default_window_icon->width, 32u);
  EXPECT_EQ(c.default_window_icon->rgba.size(), 32u * 32u * 4u);
}

// The main window's definition, every setting at its compiled value.
TEST(Context, MainWindowDefinition) {
  const Context c = create();
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowDefinition& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create);
  ASSERT_EQ(w.url.kind, Address::Kind::External);
  EXPECT_EQ(w.url.url->href(), store_url());
  EXPECT_EQ(w.url.url->protocol(), "https:");
  EXPECT_EQ(w.url.url->pathname(), "/");
  EXPECT_EQ(w.url.url->search(), "");
  EXPECT_EQ(w.url.url->hash(), "");
  EXPECT_FALSE(w.userAgent);
  EXPECT_TRUE(w.dragDropEnabled);
  EXPECT_FALSE(w.center);
  EXPECT_FALSE(w.x);
  EXPECT_FALSE(w.y);
  EXPECT_EQ(w.width, 1280);
  EXPECT_EQ(w.height, 860);
  EXPECT_EQ(w.minWidth, 960);
  EXPECT_EQ(w.minHeight, 640);
  EXPECT_FALSE(w.maxWidth);
  EXPECT_FALSE(w.maxHeight);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(w.preventOverflow));
  EXPECT_TRUE(w.resizable);
  EXPECT_TRUE(w.maximizable);
  EXPECT_TRUE(w.minimizable);
  EXPECT_TRUE(w.closable);
  EXPECT_EQ(w.title, "TORVANEL \u2014 Vesk Apparel");
  EXPECT_EQ(w.title.size(), 25u);   // 23 characters, the em dash takes three bytes
  EXPECT_FALSE(w.fullscreen);
  EXPECT_TRUE(w.focus);
  EXPECT_TRUE(w.focusable);
  EXPECT_FALSE(w.transparent);
  EXPECT_FALSE(w.maximized);
  EXPECT_TRUE(w.visible);
  EXPECT_TRUE(w.decorations);
  EXPECT_FALSE(w.alwaysOnBottom);
  EXPECT_FALSE(w.alwaysOnTop);
  EXPECT_FALSE(w.visibleOnAllWorkspaces);
  EXPECT_FALSE(w.contentProtected);
  EXPECT_FALSE(w.skipTaskbar);
  EXPECT_FALSE(w.windowClassname);
  EXPECT_FALSE(w.noRedirectionBitmap);
  EXPECT_FALSE(w.theme);
  EXPECT_EQ(w.titleBarStyle, TitleBarStyle::Visible);
  EXPECT_FALSE(w.trafficLightPosition);
  EXPECT_FALSE(w.hiddenTitle);
  EXPECT_FALSE(w.acceptFirstMouse);
  EXPECT_FALSE(w.tabbingIdentifier);
  EXPECT_FALSE(w.additionalBrowserArgs);
  EXPECT_TRUE(w.shadow);
  EXPECT_FALSE(w.windowEffects);
  EXPECT_FALSE(w.incognito);
  EXPECT_FALSE(w.parent);
  EXPECT_FALSE(w.proxyUrl);
  EXPECT_FALSE(w.zoomHotkeysEnabled);
  EXPECT_FALSE(w.browserExtensionsEnabled);
  EXPECT_FALSE(w.useHttpsScheme);
  EXPECT_FALSE(w.devtools);
  EXPECT_FALSE(w.backgroundColor);
  EXPECT_FALSE(w.backgroundThrottling);
  EXPECT_FALSE(w.javascriptDisabled);
  EXPECT_TRUE(w.allowLinkPreview);
  EXPECT_FALSE(w.disableInputAccessoryView);
  EXPECT_FALSE(w.dataDirectory);
  EXPECT_FALSE(w.dataStoreIdentifier);
  EXPECT_EQ(w.scrollBarStyle, ScrollBarStyle::Default);
  EXPECT_FALSE(w.limitNavigationsToAppBoundDomains);
  EXPECT_FALSE(w.activityName);
  EXPECT_FALSE(w.createdByActivityName);
  EXPECT_FALSE(w.requestedBySceneIdentifier);
  EXPECT_TRUE(w.generalAutofillEnabled);
}

TEST(Context, SectionsAddNothing) {
  const Context c = create();
  EXPECT_FALSE(c.security.csp);
  EXPECT_FALSE(c.security.dev_csp);
  EXPECT_FALSE(c.security.freeze_prototype);
  EXPECT_FALSE(c.security.dangerous_disable_asset_csp_modification);
  EXPECT_FALSE(c.security.asset_protocol_enabled);
  EXPECT_TRUE(c.security.asset_protocol_scope.empty());
  EXPECT_EQ(c.security.pattern, "brownfield");
  EXPECT_TRUE(c.security.capabilities.empty());
  EXPECT_TRUE(c.security.headers.empty());
  EXPECT_FALSE(c.app.tray_icon);
  EXPECT_FALSE(c.app.with_global_api);
  EXPECT_FALSE(c.build.frontend_dist);
  EXPECT_FALSE(c.build.dev_url);
  EXPECT_NE(c.packaging.webview_install_mode, WebviewInstallMode::FixedRuntime);
  EXPECT_TRUE(c.plugins.map().empty());
  EXPECT_TRUE(c.assets.empty());
  EXPECT_TRUE(c.access_rules.granted.empty());
  EXPECT_TRUE(c.access_rules.denied.empty());
  EXPECT_TRUE(c.access_rules.command_scopes.empty());
  EXPECT_TRUE(c.access_rules.global_scopes.empty());
  EXPECT_FALSE(c.access_rules.has_app_manifest);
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
  for (const auto& [text, kind] : cases) EXPECT_EQ(resolve_address(text).kind, kind) << text;
  EXPECT_EQ(resolve_address("index.html").path, "index.html");
}

}  // namespace
}  // namespace cart::context
