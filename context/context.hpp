#pragma once
// The compiled-in application context: identity, package information, the default window icon
// and the window list, built once on the context thread; and the sections nothing reads at run
// time, as one compile-time table.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <string>
#include <variant>
#include <vector>

#include "common/semver.hpp"
#include "common/url.hpp"

namespace cart::context {

// The default window icon's pixels, kept in the form the window's icon is made from (a 32-bit DIB
// section), so that they are converted nowhere: 4 bytes per pixel in the order blue, green, red,
// alpha, the alpha straight (not premultiplied), rows from the top.
struct IconImage {
  std::vector<std::uint8_t> bgra;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

// What a window loads: an external http(s) URL, a path into the application's own content, or a
// URL with any other scheme.
struct Address {
  enum class Kind { External, AppPath, CustomScheme } kind = Kind::AppPath;
  std::optional<url::Url> url;   // External and CustomScheme
  std::string path;              // AppPath
};
Address resolve_address(std::string_view text);

struct Margin { std::uint32_t width = 0, height = 0; };
using OverflowGuard = std::variant<std::monostate, bool, Margin>;
struct Color { std::uint8_t r = 0, g = 0, b = 0, a = 0; };
struct LogicalPosition { double x = 0, y = 0; };
enum class Theme { Light, Dark };
enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class ScrollBarStyle { Default, FluentOverlay };
enum class BackgroundThrottling { Disabled, Suspend, Throttle };
struct WindowEffects {
  std::vector<std::string> effects;
  std::optional<std::string> state;
  std::optional<double> radius;
  std::optional<Color> color;
  bool interactive = false;
};

// The 63 settings of a window definition, in their table order.
struct WindowDefinition {
  std::string label = "main";
  bool create = true;
  Address url = resolve_address("index.html");
  std::optional<std::string> userAgent;
  bool dragDropEnabled = true;
  bool center = false;
  std::optional<double> x;
  std::optional<double> y;
  double width = 800;
  double height = 600;
  std::optional<double> minWidth;
  std::optional<double> minHeight;
  std::optional<double> maxWidth;
  std::optional<double> maxHeight;
  OverflowGuard preventOverflow;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title;
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool alwaysOnBottom = false;
  bool alwaysOnTop = false;
  bool visibleOnAllWorkspaces = false;
  bool contentProtected = false;
  bool skipTaskbar = false;
  std::optional<std::string> windowClassname;
  bool noRedirectionBitmap = false;
  std::optional<Theme> theme;
  TitleBarStyle titleBarStyle = TitleBarStyle::Visible;
  std::optional<LogicalPosition> trafficLightPosition;
  bool hiddenTitle = false;
  bool acceptFirstMouse = false;
  std::optional<std::string> tabbingIdentifier;
  std::optional<std::string> additionalBrowserArgs;
  bool shadow = true;
  std::optional<WindowEffects> windowEffects;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<url::Url> proxyUrl;
  bool zoomHotkeysEnabled = false;
  bool browserExtensionsEnabled = false;
  bool useHttpsScheme = false;
  std::optional<bool> devtools;
  std::optional<Color> backgroundColor;
  std::optional<BackgroundThrottling> backgroundThrottling;
  bool javascriptDisabled = false;
  bool allowLinkPreview = true;
  bool disableInputAccessoryView = false;
  std::optional<std::string> dataDirectory;
  std::optional<std::array<std::uint8_t, 16>> dataStoreIdentifier;
  ScrollBarStyle scrollBarStyle = ScrollBarStyle::Default;
  bool limitNavigationsToAppBoundDomains = false;
  std::optional<std::string> activityName;
  std::optional<std::string> createdByActivityName;
  std::optional<std::string> requestedBySceneIdentifier;
  bool generalAutofillEnabled = true;
};

// The security, application, build, packaging and plugin sections, as the system's tables list
// them. Nothing reads them while the program runs, so they are one compile-time table that no
// signature carries: each acts by what the program leaves out (no content of its own to serve with
// a policy or extra headers, no frozen prototype, no global API, no tray, no runtime folder of its
// own), and the tests check each value where that shows.
using Texts = std::span<const std::string_view>;
using TextPairs = std::span<const std::pair<std::string_view, std::string_view>>;

struct SecuritySettings {
  std::optional<std::string_view> csp;
  std::optional<std::string_view> dev_csp;
  bool freeze_prototype = false;
  bool dangerous_disable_asset_csp_modification = false;   // the plain on/off form
  bool asset_protocol_enabled = false;
  Texts asset_protocol_scope;
  std::string_view pattern = "brownfield";
  Texts capabilities;
  TextPairs headers;
};

struct AppSettings {
  bool tray_icon = false;
  bool folder_overrides = false;
  bool macos_private_api = false;
  bool with_global_api = false;
  bool enable_gtk_app_id = false;
};

struct BuildSettings {
  std::optional<std::string_view> frontend_dist;
  std::optional<std::string_view> dev_url;
};

enum class WebviewInstallMode { DownloadBootstrapper, EmbedBootstrapper, OfflineInstaller, FixedRuntime, Skip };
struct PackagingSettings {
  Texts icons;
  WebviewInstallMode webview_install_mode = WebviewInstallMode::DownloadBootstrapper;
  bool webview_install_silent = true;
  std::string_view fixed_runtime_path;   // FixedRuntime only
};

struct Settings {
  SecuritySettings security;
  AppSettings app;
  BuildSettings build;
  PackagingSettings packaging;
  TextPairs plugins;   // each plugin's settings as JSON text, by plugin name: none
};

inline constexpr std::string_view kPackagedIcons[] = {"icons/icon.ico"};
inline constexpr Settings kSettings{
    .security = {},
    .app = {},
    .build = {},
    .packaging = {.icons = kPackagedIcons,
                  .webview_install_mode = WebviewInstallMode::DownloadBootstrapper,
                  .webview_install_silent = true,
                  .fixed_runtime_path = {}},
    .plugins = {},
};

// Everything the program reads of what is compiled in, built once on the context thread and
// read-only afterwards. The application has no content of its own to serve (no asset table): its
// content scheme answers every request with "asset not found".
struct Context {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::optional<std::string> main_binary_name;
  std::optional<std::string> schema;
  PackageInfo package;
  std::optional<IconImage> default_window_icon;
  std::vector<WindowDefinition> windows;
};

// Loads the default window icon; returns the image or throws cart::Error with the reason.
using IconLoader = std::function<IconImage()>;

// Builds the context. Raises a fatal error if a compiled-in constant does not parse. An icon that
// cannot be loaded only warns. Without a loader the context carries no icon.
Context create(const IconLoader& load_icon = {});

// The store's address, "https://<store host>/".
std::string_view store_url();

// The scheme of the application's own content ("torvanel://localhost/..."), which the web view
// reaches as http(s)://torvanel.localhost/: the host serves it, the bridge counts it as local.
inline constexpr std::string_view kContentScheme = "torvanel";

}  // namespace cart::context
