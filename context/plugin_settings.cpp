// What only a reader or a copier of the plugin settings needs, in a file of its own: the program
// makes, moves and destroys them (context.cpp) and never copies or reads them, so none of this,
// nor the JSON copying it brings, is linked into it.
#include <nlohmann/json.hpp>

#include "context/context.hpp"

namespace cart::context {

PluginSettings::PluginSettings(const PluginSettings& other) : map_(std::make_unique<Map>(other.map())) {}

PluginSettings& PluginSettings::operator=(const PluginSettings& other) {
  if (this != &other) map_ = std::make_unique<Map>(other.map());
  return *this;
}

const PluginSettings::Map& PluginSettings::map() const {
  static const Map kNone;
  return map_ ? *map_ : kNone;
}

PluginSettings::Map& PluginSettings::map() {
  if (!map_) map_ = std::make_unique<Map>();
  return *map_;
}

}  // namespace cart::context
