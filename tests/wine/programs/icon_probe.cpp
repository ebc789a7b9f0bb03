// Builds the application context the way the executable does and reports its default window icon
// (or the warning), so the icon loader is checked both with and without icon resource 32512.
#include <cstdio>
#include <string>

#include "common/error_output.hpp"
#include "common/fatal.hpp"
#include "context/context.hpp"
#include "context/default_icon.hpp"

namespace {
void print_warning(std::string_view text) {
  std::printf("{\"warning\": \"%.*s\"}\n", static_cast<int>(text.size()), text.data());
}
}  // namespace

int main() {
  cart::set_warning_sink(print_warning);
  const auto context = cart::context::create(cart::context::load_default_window_icon);
  if (!context.default_window_icon) return 0;
  const auto& icon = *context.default_window_icon;
  unsigned opaque = 0, transparent = 0;
  for (size_t i = 3; i < icon.bgra.size(); i += 4) {
    if (icon.bgra[i] == 255) ++opaque;
    if (icon.bgra[i] == 0) ++transparent;
  }
  // The centre pixel, to check the channel order against the artwork.
  const size_t centre = (static_cast<size_t>(icon.height / 2) * icon.width + icon.width / 2) * 4;
  std::printf("{\"width\": %u, \"height\": %u, \"bytes\": %zu, \"opaque\": %u, \"transparent\": %u, "
              "\"centre\": [%u, %u, %u, %u]}\n",
              icon.width, icon.height, icon.bgra.size(), opaque, transparent, icon.bgra[centre],
              icon.bgra[centre + 1], icon.bgra[centre + 2], icon.bgra[centre + 3]);
  return 0;
}
