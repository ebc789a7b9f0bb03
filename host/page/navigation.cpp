#include "host/page/navigation.hpp"

#include <optional>

namespace cart::host {

const std::vector<NavigationHook>& builtin_navigation_hooks() {
  static const std::vector<NavigationHook> hooks;
  return hooks;
}

const std::vector<PageLoadHook>& builtin_page_load_hooks() {
  static const std::vector<PageLoadHook> hooks;
  return hooks;
}

bool navigation_allowed(std::string_view address, std::string_view webview_label,
                        bool webview_open, const std::vector<NavigationHook>& hooks) {
  const std::optional<url::Url> parsed = url::parse(address);
  if (!parsed) return true;
  // The application installs no navigation handler of its own.
  if (!webview_open) return true;
  for (const NavigationHook& hook : hooks) {
    if (hook.allow && !hook.allow(webview_label, *parsed)) return false;
  }
  return true;
}

void notify_page_load(PageLoad event, std::string_view address, std::string_view webview_label,
                      const std::vector<PageLoadHook>& hooks) {
  for (const PageLoadHook& hook : hooks) {
    if (hook.on_load) hook.on_load(webview_label, event, address);
  }
}

}  // namespace cart::host
