// ZeroMQ's Z85 encoding, for the per-launch key.
#include "common/z85.hpp"

#include "common/fatal.hpp"

namespace cart {

std::string z85_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  // Z85 has no padding, so any other length goes to fatal instead of being encoded.
  if (bytes.size() % 4 != 0) fatal("z85_encode: input length is not a multiple of 4");
  std::string out;
  // Every 4 input bytes become exactly 5 characters.
  out.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    // The four bytes are read big-endian, as Z85 requires.
    std::uint32_t word = std::uint32_t{bytes[i]} << 24 | std::uint32_t{bytes[i + 1]} << 16 |
                         std::uint32_t{bytes[i + 2]} << 8 | bytes[i + 3];
    char chunk[5];
    // The least significant base-85 digit comes out first, so the chunk is filled from the end;
    // since 85^5 exceeds 2^32, five digits always suffice.
    for (int k = 4; k >= 0; --k) {
      chunk[k] = kAlphabet[word % 85];
      word /= 85;
    }
    out.append(chunk, 5);
  }
  return out;
}

}  // namespace cart
