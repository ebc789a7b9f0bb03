#pragma once
// The per-launch key: 16 random bytes as four big-endian 32-bit words in Z85, 20 characters.
// The caller draws the bytes from the system's cryptographic random source.
#include <cstdint>
#include <span>
#include <string>

namespace cart::bridge {

inline constexpr std::size_t kLaunchKeyBytes = 16;
inline constexpr std::size_t kLaunchKeyLength = 20;

std::string make_launch_key(std::span<const std::uint8_t, kLaunchKeyBytes> random_bytes);

}  // namespace cart::bridge
