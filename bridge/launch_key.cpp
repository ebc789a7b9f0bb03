// The per-launch key's text, made from the random bytes the caller drew.
#include "bridge/launch_key.hpp"

#include "common/z85.hpp"

namespace cart::bridge {

std::string make_launch_key(std::span<const std::uint8_t, kLaunchKeyBytes> random_bytes) {
  // Z85 reads each group of four bytes as one big-endian word.
  return z85_encode(random_bytes);
}

}  // namespace cart::bridge
