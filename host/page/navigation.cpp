// The navigation decision. No command group of this build refuses a navigation and the
// application installs no handler of its own, so the address is not even parsed.
#include "host/page/navigation.hpp"

namespace cart::host {

bool navigation_allowed(std::string_view) { return true; }

}  // namespace cart::host
