#pragma once
// ZeroMQ's Z85 encoding, for the per-launch key.
#include <cstdint>
#include <span>
#include <string>

namespace cart {

// ZeroMQ's Z85: each big-endian 32-bit word becomes 5 characters. The input length must be a
// multiple of 4 (the caller's contract; anything else is a programming error).
std::string z85_encode(std::span<const std::uint8_t> bytes);

}  // namespace cart
