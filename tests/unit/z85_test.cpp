// Z85 encoding against ZeroMQ's reference.
#include <gtest/gtest.h>

#include <array>
#include <set>

#include "common/fatal.hpp"
#include "common/z85.hpp"

namespace cart {
namespace {

TEST(Z85, ReferenceVector) {
  const std::array<std::uint8_t, 8> bytes{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(bytes), "HelloWorld");
}

TEST(Z85, SixteenBytesGiveTwentyCharacters) {
  std::array<std::uint8_t, 16> zeros{}, ones{};
  ones.fill(0xFF);
  EXPECT_EQ(z85_encode(zeros), "00000000000000000000");
  // 0xFFFFFFFF is the largest word: 84*85^4 + ... lands on "%nSc0".
  EXPECT_EQ(z85_encode(ones), "%nSc0%nSc0%nSc0%nSc0");
  EXPECT_EQ(z85_encode(std::span<const std::uint8_t>{}), "");
}

TEST(Z85, LengthNotMultipleOfFourIsAProgrammingError) {
  const std::array<std::uint8_t, 3> bytes{1, 2, 3};
  EXPECT_THROW(z85_encode(bytes), FatalError);
}

}  // namespace
}  // namespace cart
