#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/runtime_search.hpp"

namespace cart::host {
namespace {

std::vector<RuntimeChannel> channels_of(const std::vector<RuntimeChannelInfo>& infos) {
  std::vector<RuntimeChannel> out;
  for (const auto& i : infos) out.push_back(i.channel);
  return out;
}

using C = RuntimeChannel;

TEST(RuntimeSearch, ReleaseChannelList) {
  EXPECT_EQ(parse_release_channels("0,1,2,3"), 0xFu);
  EXPECT_EQ(parse_release_channels("2"), 0x4u);
  EXPECT_EQ(parse_release_channels(" 3 , 1"), 0xAu);
  // Anything that is not 0..3 counts as the stable channel.
  EXPECT_EQ(parse_release_channels("3,beta"), 0x9u);
  EXPECT_EQ(parse_release_channels("12"), 0x1u);
  EXPECT_EQ(parse_release_channels("2,"), 0x5u);
}

TEST(RuntimeSearch, ChannelOrder) {
  EXPECT_EQ(channels_of(channel_search_order(false, kAllReleaseChannels)),
            (std::vector<C>{C::Stable, C::Beta, C::Dev, C::Canary}));
  EXPECT_EQ(channels_of(channel_search_order(true, kAllReleaseChannels)),
            (std::vector<C>{C::Canary, C::Dev, C::Beta, C::Stable}));
  EXPECT_EQ(channels_of(channel_search_order(false, 0x6)), (std::vector<C>{C::Beta, C::Dev}));
  EXPECT_TRUE(channel_search_order(false, 0).empty());
}

TEST(RuntimeSearch, StableRuntimeHasNoVersionSuffix) {
  const auto order = channel_search_order(false, kAllReleaseChannels);
  EXPECT_EQ(order[0].client_guid, "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}");
  EXPECT_EQ(order[0].version_suffix, "");
  EXPECT_EQ(order[3].version_suffix, " canary");
}

TEST(RuntimeSearch, VersionComparison) {
  EXPECT_EQ(compare_versions("131.0.2903.146", kMinimumRuntimeVersion), 1);
  EXPECT_EQ(compare_versions("86.0.616.0", kMinimumRuntimeVersion), 0);
  EXPECT_EQ(compare_versions("86.0.615.99", kMinimumRuntimeVersion), -1);
  EXPECT_EQ(compare_versions("9.0.0.0", "10.0.0.0"), -1);   // numbers, not text
  EXPECT_EQ(compare_versions("1.2", "1.2.0.0"), 0);
  EXPECT_EQ(compare_versions("Application", kMinimumRuntimeVersion), std::nullopt);
  EXPECT_EQ(compare_versions("1..2", "1.0.2"), std::nullopt);
  EXPECT_EQ(compare_versions("", "1"), std::nullopt);
}

}  // namespace
}  // namespace cart::host
