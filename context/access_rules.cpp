#include "context/access_rules.hpp"

#include <span>
#include <string_view>

namespace cart::context {
namespace {

using Names = std::span<const std::string_view>;

// The commands of each built-in group, and which of them its default set allows: the ones that
// only read state or are harmless on their own.
constexpr std::string_view kAppCommands[] = {
    "version", "name", "shell_version", "identifier", "app_show", "app_hide",
    "default_window_icon", "set_app_theme", "fetch_data_store_identifiers", "remove_data_store",
    "set_dock_visibility", "bundle_type", "register_listener", "remove_listener", "exit",
    "restart"};
constexpr std::string_view kAppDefault[] = {"version", "name", "shell_version", "identifier",
                                            "default_window_icon", "bundle_type"};

constexpr std::string_view kEventCommands[] = {"emit", "emit_to", "listen", "unlisten"};

constexpr std::string_view kImageCommands[] = {"new", "from_bytes", "from_path", "rgba", "size"};

constexpr std::string_view kMenuCommands[] = {
    "new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
    "create_default", "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled",
    "set_enabled", "set_accelerator", "set_as_windows_menu_for_nsapp",
    "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"};

constexpr std::string_view kPathCommands[] = {"resolve_directory", "resolve", "normalize", "join",
                                              "dirname", "extname", "basename", "is_absolute"};

constexpr std::string_view kResourcesCommands[] = {"close"};

constexpr std::string_view kTrayCommands[] = {
    "new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
    "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click",
    "rect"};

constexpr std::string_view kWebviewCommands[] = {
    "create_webview", "create_webview_window", "get_all_webviews", "webview_position",
    "webview_size", "print", "reparent", "set_webview_focus", "set_webview_position",
    "set_webview_size", "set_webview_zoom", "set_webview_background_color", "webview_close",
    "webview_show", "webview_hide", "clear_all_browsing_data", "internal_toggle_devtools",
    "set_webview_auto_resize"};
constexpr std::string_view kWebviewDefault[] = {"get_all_webviews", "webview_position",
                                                "webview_size", "internal_toggle_devtools"};

constexpr std::string_view kWindowCommands[] = {
    // Reading state
    "get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size",
    "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated",
    "is_resizable", "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled",
    "is_always_on_top", "is_content_protected", "is_visible_on_all_workspaces", "title",
    "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors",
    "cursor_position", "theme",
    // Changing it
    "create", "center", "request_user_attention", "set_resizable", "set_maximizable",
    "set_minimizable", "set_closable", "set_title", "maximize", "unmaximize", "minimize",
    "unminimize", "show", "hide", "close", "destroy", "set_decorations", "set_shadow",
    "set_effects", "set_always_on_top", "set_always_on_bottom", "set_content_protected",
    "set_size", "set_min_size", "set_max_size", "set_size_constraints", "set_prevent_overflow",
    "set_position", "set_fullscreen", "set_simple_fullscreen", "set_focus", "set_focusable",
    "set_skip_taskbar", "set_cursor_grab", "set_cursor_visible", "set_cursor_icon",
    "set_cursor_position", "set_ignore_cursor_events", "start_dragging", "start_resize_dragging",
    "set_progress_bar", "set_badge_count", "set_badge_label", "set_overlay_icon", "set_icon",
    "set_visible_on_all_workspaces", "set_title_bar_style", "set_theme", "set_background_color",
    "set_enabled", "toggle_maximize", "internal_toggle_maximize"};
constexpr std::string_view kWindowDefault[] = {
    "get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size",
    "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated",
    "is_resizable", "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled",
    "is_always_on_top", "is_content_protected", "is_visible_on_all_workspaces", "title",
    "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors",
    "cursor_position", "theme", "internal_toggle_maximize"};

// The core group has no commands; its default set gathers the groups' default sets.
constexpr std::string_view kCoreDefault[] = {
    "core:path:default", "core:event:default", "core:window:default",
    "core:webview:default", "core:app:default", "core:image:default",
    "core:resources:default", "core:menu:default", "core:tray:default"};

std::vector<std::string> allow_all(Names commands) {
  std::vector<std::string> out;
  for (std::string_view command : commands) out.push_back("allow-" + std::string(command));
  return out;
}

GroupManifest manifest(std::string_view group, Names commands, std::vector<std::string> defaults) {
  GroupManifest m;
  m.group = std::string(group);
  m.default_set = {"default", "", std::move(defaults)};
  for (std::string_view command : commands) {
    m.permissions.push_back("allow-" + std::string(command));
    m.permissions.push_back("deny-" + std::string(command));
  }
  return m;
}

std::map<std::string, GroupManifest> build_manifests() {
  std::map<std::string, GroupManifest> all;
  auto add = [&](GroupManifest m) { all.emplace(m.group, std::move(m)); };
  add(manifest("core", {}, {kCoreDefault, std::end(kCoreDefault)}));
  add(manifest("core:app", kAppCommands, allow_all(kAppDefault)));
  add(manifest("core:event", kEventCommands, allow_all(kEventCommands)));
  add(manifest("core:image", kImageCommands, allow_all(kImageCommands)));
  add(manifest("core:menu", kMenuCommands, allow_all(kMenuCommands)));
  add(manifest("core:path", kPathCommands, allow_all(kPathCommands)));
  add(manifest("core:resources", kResourcesCommands, allow_all(kResourcesCommands)));
  add(manifest("core:tray", kTrayCommands, allow_all(kTrayCommands)));
  add(manifest("core:webview", kWebviewCommands, allow_all(kWebviewDefault)));
  add(manifest("core:window", kWindowCommands, allow_all(kWindowDefault)));
  return all;
}

}  // namespace

const std::map<std::string, GroupManifest>& group_manifests() {
  static const std::map<std::string, GroupManifest> manifests = build_manifests();
  return manifests;
}

}  // namespace cart::context
