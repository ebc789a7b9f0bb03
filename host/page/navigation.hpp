#pragma once
// The navigation decision and the page-load notices, where the page's events meet them. Portable:
// no Windows code.
#include <string_view>

namespace cart::host {

// Every top-level navigation passes here, the first one included. In this program every
// navigation proceeds: links to other sites and payment providers load in the main window itself.
bool navigation_allowed(std::string_view address);

// A page started or finished loading `address`. Nothing in this program listens for it (no command
// group has a page-load hook and the application installs none), so the notice ends here.
enum class PageLoad { Started, Finished };
inline void notify_page_load(PageLoad, std::string_view /*address*/) {}

}  // namespace cart::host
