// The search for an installed WebView2 runtime: channels, their order, versions and the product
// version read from a runtime's file.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/webview2/runtime_search.hpp"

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

// ---- the product version in a version resource --------------------------------------------------

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void pad4(Bytes& b) { b.resize((b.size() + 3) & ~std::size_t{3}); }

// One node as resource compilers lay it out. `value_length` overrides wValueLength.
Bytes node(std::u16string_view key, const Bytes& value, bool text, const std::vector<Bytes>& children = {},
           std::optional<std::uint16_t> value_length = std::nullopt) {
  Bytes b(6);
  for (char16_t c : key) b.insert(b.end(), {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8)});
  b.insert(b.end(), {0, 0});
  pad4(b);
  b.insert(b.end(), value.begin(), value.end());
  for (const auto& child : children) {
    pad4(b);
    b.insert(b.end(), child.begin(), child.end());
  }
  put16(b, 0, static_cast<std::uint16_t>(b.size()));
  put16(b, 2, value_length.value_or(static_cast<std::uint16_t>(text ? value.size() / 2 : value.size())));
  put16(b, 4, text ? 1 : 0);
  return b;
}

Bytes text_value(std::u16string_view text) {
  Bytes b;
  for (char16_t c : text) b.insert(b.end(), {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8)});
  b.insert(b.end(), {0, 0});
  return b;
}

Bytes string_table(std::u16string_view name, std::u16string_view product_version) {
  return node(name, {}, true,
              {node(u"CompanyName", text_value(u"Microsoft Corporation"), true),
               node(u"ProductVersion", text_value(product_version), true)});
}

Bytes translations(std::initializer_list<std::uint16_t> pairs) {
  Bytes value;
  for (std::uint16_t v : pairs) value.insert(value.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
  return node(u"VarFileInfo", {}, true, {node(u"Translation", value, false)});
}

Bytes version_info(const std::vector<Bytes>& string_tables, std::optional<Bytes> var_file_info,
                   std::u16string_view root_key = u"VS_VERSION_INFO") {
  std::vector<Bytes> children{node(u"StringFileInfo", {}, true, string_tables)};
  if (var_file_info) children.push_back(*var_file_info);
  return node(root_key, Bytes(52, 0), false, children);   // 52: VS_FIXEDFILEINFO
}

std::optional<std::u16string> version_of(const Bytes& b) { return product_version_in(b); }

TEST(ProductVersion, ChosenAsTheSystemReadsIt) {
  const std::u16string v = u"125.0.2535.41";
  // The usual runtime: US English, Unicode, listed and present (table names in either case).
  EXPECT_EQ(version_of(version_info({string_table(u"040904B0", v)}, translations({0x0409, 0x04b0}))), v);
  // The first listed language with a table wins over US English.
  EXPECT_EQ(version_of(version_info({string_table(u"040904b0", u"9.9"), string_table(u"040704b0", u"1.2")},
                                    translations({0x0407, 0x04b0, 0x0409, 0x04b0}))),
            u"1.2");
  // A listed language without a table falls back to US English; no list at all too.
  EXPECT_EQ(version_of(version_info({string_table(u"040904b0", v)}, translations({0x0411, 0x04b0}))), v);
  EXPECT_EQ(version_of(version_info({string_table(u"040904b0", v)}, std::nullopt)), v);
  // Only another, unlisted language: nothing the system would read.
  EXPECT_EQ(version_of(version_info({string_table(u"041104b0", v)}, std::nullopt)), std::nullopt);
  // An empty version is no version.
  EXPECT_EQ(version_of(version_info({string_table(u"040904b0", u"")}, std::nullopt)), std::nullopt);
  // Not a version resource.
  EXPECT_EQ(version_of(version_info({string_table(u"040904b0", v)}, std::nullopt, u"VS_VERSION_INFX")),
            std::nullopt);
  EXPECT_EQ(version_of({}), std::nullopt);
}

TEST(ProductVersion, TextLengthInBytesIsRead) {
  // Some compilers count a text value in bytes, not UTF-16 units: twice too long, still inside.
  const Bytes value = text_value(u"131.0.1.2");
  const Bytes table = node(u"040904b0", {}, true,
                           {node(u"ProductVersion", value, true, {}, static_cast<std::uint16_t>(value.size()))});
  EXPECT_EQ(version_of(version_info({table}, std::nullopt)), u"131.0.1.2");
}

TEST(ProductVersion, EveryCutOrCorruptResourceIsRefusedSafely) {
  const Bytes whole = version_info({string_table(u"040904b0", u"125.0.2535.41")}, translations({0x0409, 0x04b0}));
  ASSERT_TRUE(version_of(whole));
  // Cut anywhere: the root's length no longer fits.
  for (std::size_t n = 0; n < whole.size(); ++n) {
    EXPECT_EQ(version_of(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n))), std::nullopt) << n;
  }
  // Any one length or type word overwritten with extremes: an answer or none, never a read
  // outside the bytes (the sanitizer build and the fuzz target watch that).
  for (std::size_t at = 0; at + 1 < whole.size(); at += 2) {
    for (std::uint16_t v : {std::uint16_t{0}, std::uint16_t{1}, std::uint16_t{5}, std::uint16_t{0xFFFF}}) {
      Bytes corrupt = whole;
      put16(corrupt, at, v);
      (void)version_of(corrupt);
    }
  }
}

}  // namespace
}  // namespace cart::host
