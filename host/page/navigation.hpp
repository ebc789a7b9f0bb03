#pragma once
// The navigation decision and the page-load notices, as pure functions so that tests call them
// directly. Portable: no Windows code.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/url.hpp"

namespace cart::host {

// A command group's navigation hook: given the web view's label and the parsed address, true lets
// the navigation go on.
struct NavigationHook {
  std::string group;
  std::function<bool(std::string_view webview_label, const url::Url& address)> allow;
};

// A command group's page-load hook.
enum class PageLoad { Started, Finished };
struct PageLoadHook {
  std::string group;
  std::function<void(std::string_view webview_label, PageLoad event, std::string_view address)> on_load;
};

// The hooks of the built-in command groups, in registration order. None of them refuses a
// navigation or has an effect on a page load, so the lists are empty.
const std::vector<NavigationHook>& builtin_navigation_hooks();
const std::vector<PageLoadHook>& builtin_page_load_hooks();

// Every top-level navigation passes here. An address that is not a URL, or a web view the shell no
// longer knows, is allowed; otherwise the hooks are asked in order and the first refusal cancels.
bool navigation_allowed(std::string_view address, std::string_view webview_label,
                        bool webview_open, const std::vector<NavigationHook>& hooks);

// Hands a page-load notice to every hook in order.
void notify_page_load(PageLoad event, std::string_view address, std::string_view webview_label,
                      const std::vector<PageLoadHook>& hooks);

}  // namespace cart::host
