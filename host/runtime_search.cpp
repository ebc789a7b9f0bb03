/*
 * Decides which runtime release channels are searched and in what order, and compares dotted
 * version strings numerically. runtime_channels holds the four channels from most to least stable,
 * each with one mask bit. parse_release_channels turns a comma-separated list of channel numbers
 * into such a mask, and channel_search_order filters the table by that mask and can reverse it.
 */
#include "host/runtime_search.hpp"

#include <algorithm>
#include <cstdint>

namespace cart::host {

const std::vector<RuntimeChannelInfo>& runtime_channels() {
  // Table order, most stable first, is the order channel_search_order starts from. Each mask bit
  // equals 1 shifted by the channel's position.
  static const std::vector<RuntimeChannelInfo> channels = {
      {RuntimeChannel::Stable, 0x1, "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", ""},
      {RuntimeChannel::Beta, 0x2, "{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}", " beta"},
      {RuntimeChannel::Dev, 0x4, "{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}", " dev"},
      {RuntimeChannel::Canary, 0x8, "{65C35B14-6C1D-4122-AC46-7148CC9D6497}", " canary"},
  };
  return channels;
}

namespace {
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}
}  // namespace

unsigned parse_release_channels(std::string_view text) {
  unsigned mask = 0;
  while (true) {
    auto comma = text.find(',');
    std::string_view entry = trim(text.substr(0, comma));
    // Only a single digit from 0 to 3 selects a channel. Anything else, including an empty entry,
    // falls back to the stable bit. For example, "1, 3" gives 0x2 | 0x8 = 0xA, and "" gives 0x1.
    if (entry.size() == 1 && entry[0] >= '0' && entry[0] <= '3') {
      mask |= 1u << (entry[0] - '0');
    } else {
      mask |= 0x1;
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return mask;
}

std::vector<RuntimeChannelInfo> channel_search_order(bool least_stable_first, unsigned mask) {
  std::vector<RuntimeChannelInfo> order;
  for (const auto& c : runtime_channels()) {
    if (mask & c.mask_bit) order.push_back(c);
  }
  // For example, mask 0xA gives Beta then Canary, or Canary then Beta when the least stable comes
  // first.
  if (least_stable_first) std::reverse(order.begin(), order.end());
  return order;
}

namespace {
std::optional<std::vector<std::uint64_t>> version_parts(std::string_view v) {
  std::vector<std::uint64_t> parts;
  while (true) {
    auto dot = v.find('.');
    std::string_view part = v.substr(0, dot);
    // Each part must be 1 to 9 digits. An empty part, from "1..2", a trailing dot or an empty
    // string, makes the whole version unreadable.
    if (part.empty() || part.size() > 9) return std::nullopt;
    std::uint64_t n = 0;
    for (char ch : part) {
      if (ch < '0' || ch > '9') return std::nullopt;
      n = n * 10 + static_cast<std::uint64_t>(ch - '0');
    }
    parts.push_back(n);
    if (dot == std::string_view::npos) break;
    v.remove_prefix(dot + 1);
  }
  return parts;
}
}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto pa = version_parts(a);
  auto pb = version_parts(b);
  if (!pa || !pb) return std::nullopt;
  // The shorter list is padded with zeros, so "1.2" equals "1.2.0". Parts compare as numbers, so
  // "1.10" is above "1.9". Unreadable input gives nullopt rather than an order.
  const std::size_t n = std::max(pa->size(), pb->size());
  pa->resize(n, 0);
  pb->resize(n, 0);
  if (*pa < *pb) return -1;
  if (*pb < *pa) return 1;
  return 0;
}

}  // namespace cart::host
