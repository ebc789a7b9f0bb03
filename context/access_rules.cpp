// The built-in command groups' commands, in one table: a command's place says whether the
// group's default set allows it (the ones that only read state or are harmless on their own come
// first).
#include "context/access_rules.hpp"

namespace cart::context {
namespace {

// all_default puts every path command in the default set.
constexpr std::string_view kPath[] = {"resolve_directory", "resolve", "normalize", "join",
                                      "dirname", "extname", "basename", "is_absolute"};

constexpr std::string_view kEvent[] = {"emit", "emit_to", "listen", "unlisten"};

// The first 28 entries, through "internal_toggle_maximize", form the default set, and kGroups
// gives the count 28 by hand; moving an entry across that boundary or inserting one before it
// means changing that count.
constexpr std::string_view kWindow[] = {
    // The default set: reading state, and the double click on a drag region
    "get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size",
    "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated",
    "is_resizable", "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled",
    "is_always_on_top", "is_content_protected", "is_visible_on_all_workspaces", "title",
    "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors",
    "cursor_position", "theme", "internal_toggle_maximize",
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
    "set_enabled", "toggle_maximize"};

// Only the first four entries, through "internal_toggle_devtools", are in the default set, as
// counted in kGroups.
constexpr std::string_view kWebview[] = {
    "get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools",
    "create_webview", "create_webview_window", "print", "reparent", "set_webview_focus",
    "set_webview_position", "set_webview_size", "set_webview_zoom", "set_webview_background_color",
    "webview_close", "webview_show", "webview_hide", "clear_all_browsing_data",
    "set_webview_auto_resize"};

// The default set is the first six entries, through "bundle_type"; "app_show" through "restart"
// lie outside it.
constexpr std::string_view kApp[] = {
    "version", "name", "shell_version", "identifier", "default_window_icon", "bundle_type",
    "app_show", "app_hide", "set_app_theme", "fetch_data_store_identifiers", "remove_data_store",
    "set_dock_visibility", "register_listener", "remove_listener", "exit", "restart"};

// Short names such as "new", "close" or "set_icon" recur across groups; a command is identified
// only together with its group's name.
constexpr std::string_view kImage[] = {"new", "from_bytes", "from_path", "rgba", "size"};

constexpr std::string_view kResources[] = {"close"};

constexpr std::string_view kMenu[] = {
    "new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
    "create_default", "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled",
    "set_enabled", "set_accelerator", "set_as_windows_menu_for_nsapp",
    "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"};

constexpr std::string_view kTray[] = {
    "new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
    "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click",
    "rect"};

// The default count is taken as the array's own length N, deduced from the array reference, so a
// group whose commands are all allowed cannot get a stale count when its array grows.
template <std::size_t N>
constexpr CommandGroup all_default(std::string_view name, const std::string_view (&commands)[N]) {
  return {name, commands, N};
}

// The order of this table is the order in which the "core" default set gathers the groups' default
// sets, so reordering entries changes that order; the three explicit counts must match the
// boundaries noted on their arrays.
constexpr CommandGroup kGroups[] = {
    all_default("core:path", kPath),
    all_default("core:event", kEvent),
    {"core:window", kWindow, 28},
    {"core:webview", kWebview, 4},
    {"core:app", kApp, 6},
    all_default("core:image", kImage),
    all_default("core:resources", kResources),
    all_default("core:menu", kMenu),
    all_default("core:tray", kTray),
};

}  // namespace

// The span refers to a static constexpr array, so it stays valid for the whole program and is
// read-only.
std::span<const CommandGroup> command_groups() { return kGroups; }

}  // namespace cart::context
