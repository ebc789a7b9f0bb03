/*
 * Holds the table of the four release channels and the pure rules over it: a
 * WEBVIEW2_RELEASE_CHANNELS list becomes a mask, the mask and a preference become a search order,
 * and dotted version texts compare by number. product_version_in reads raw version-resource bytes
 * as a tree, with version_node checking each node's bounds and each_child walking siblings. It
 * gathers every string table's ProductVersion and the Translation language list, then picks by
 * language. Nothing here touches the system, so every rule can be run on plain data.
 */
#include "host/webview2/runtime_search.hpp"

#include <algorithm>
#include <cstdint>

#include "common/hex.hpp"

namespace cart::host {

const std::vector<RuntimeChannelInfo>& runtime_channels() {
  // Kept most stable first: channel_search_order filters this order and reverses it on request,
  // and each mask_bit is the digit's bit that parse_release_channels sets (Stable 0 is 0x1, Canary
  // 3 is 0x8).
  static const std::vector<RuntimeChannelInfo> channels = {
      {RuntimeChannel::Stable, 0x1, "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", ""},
      {RuntimeChannel::Beta, 0x2, "{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}", " beta"},
      {RuntimeChannel::Dev, 0x4, "{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}", " dev"},
      {RuntimeChannel::Canary, 0x8, "{65C35B14-6C1D-4122-AC46-7148CC9D6497}", " canary"},
  };
  return channels;
}

namespace {
// Only spaces and tabs are trimmed.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}
}  // namespace

// Example: "1, 3" gives 0x2 | 0x8 = 0xA; "2,x" gives 0x4 | 0x1; "" or "12" gives 0x1, since an
// entry that is not a single digit from 0 to 3 counts as Stable.
unsigned parse_release_channels(std::string_view text) {
  unsigned mask = 0;
  while (true) {
    auto comma = text.find(',');
    std::string_view entry = trim(text.substr(0, comma));
    if (entry.size() == 1 && entry[0] >= '0' && entry[0] <= '3') {
      // Digit d sets bit 1 << d, the mask_bit of the table's d-th channel.
      mask |= 1u << (entry[0] - '0');
    } else {
      mask |= 0x1;
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return mask;
}

// Example: mask 0x5 gives Stable, Dev; with least_stable_first it gives Dev, Stable. A mask with
// no table bit gives an empty order.
std::vector<RuntimeChannelInfo> channel_search_order(bool least_stable_first, unsigned mask) {
  std::vector<RuntimeChannelInfo> order;
  for (const auto& c : runtime_channels()) {
    if (mask & c.mask_bit) order.push_back(c);
  }
  if (least_stable_first) std::reverse(order.begin(), order.end());
  return order;
}

namespace {
std::optional<std::vector<std::uint64_t>> version_parts(std::string_view v) {
  std::vector<std::uint64_t> parts;
  while (true) {
    auto dot = v.find('.');
    std::string_view part = v.substr(0, dot);
    // An empty part ("1..2", a trailing dot, or "") rejects the whole text, and at most nine
    // digits keep each part below 10^9, so the sum never overflows.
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
  const std::size_t n = std::max(pa->size(), pb->size());
  pa->resize(n, 0);
  pb->resize(n, 0);
  if (*pa < *pb) return -1;
  if (*pb < *pa) return 1;
  return 0;
}

namespace {

// One node of a version resource: wLength (the node, children included), wValueLength (in
// UTF-16 units for a text value, in bytes otherwise), wType (1: text), the key (UTF-16,
// NUL-ended), padding to 32 bits, the value, padding, the children. Offsets count from the
// resource's start, which is 32-bit aligned.
struct VersionNode {
  // Offset just past the node, its children included; never beyond the limit the node was read
  // against.
  std::size_t end = 0;
  std::u16string key;
  // Offset of the value, 32-bit aligned after the key but clipped to end; value_bytes is clipped
  // so the value stays inside the node.
  std::size_t value = 0;
  std::size_t value_bytes = 0;
  // Offset of the first child, aligned after the value and clipped to end; equal to end when the
  // node has no room for children.
  std::size_t children = 0;
};

// Rounds up to a multiple of four: 6 gives 8, 8 stays 8.
std::size_t align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// Reads one little-endian UTF-16 unit; the caller must have checked that both bytes lie inside the
// buffer.
char16_t unit_at(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<char16_t>(b[at] | b[at + 1] << 8);
}

// The node at `at`, which must end by `limit`; nullopt when it does not fit.
std::optional<VersionNode> version_node(std::span<const std::uint8_t> b, std::size_t at, std::size_t limit) {
  // The 6-byte header must fit before limit, and limit must fit in the buffer.
  if (limit > b.size() || at > limit || limit - at < 6) return std::nullopt;
  const std::size_t length = unit_at(b, at);
  // A length below the header or past the limit rejects the node, so a child can never claim bytes
  // beyond its parent.
  if (length < 6 || length > limit - at) return std::nullopt;
  VersionNode node;
  node.end = at + length;
  const std::size_t value_length = unit_at(b, at + 2);
  const bool text = unit_at(b, at + 4) == 1;
  std::size_t p = at + 6;
  for (;;) {
    // The key must end with a NUL inside the node; a key that runs off the end rejects the node.
    if (node.end - p < 2) return std::nullopt;
    const char16_t c = unit_at(b, p);
    p += 2;
    if (c == 0) break;
    node.key += c;
  }
  node.value = std::min(align4(p), node.end);
  // Some resource compilers count a text value in bytes: the value never reaches past its node.
  node.value_bytes = std::min(text ? value_length * 2 : value_length, node.end - node.value);
  node.children = std::min(align4(node.value + node.value_bytes), node.end);
  return node;
}

// Stops at the first child that does not parse, so any siblings after a damaged child are never
// visited.
template <class Visit>
void each_child(std::span<const std::uint8_t> b, const VersionNode& parent, Visit visit) {
  std::size_t at = parent.children;
  while (auto child = version_node(b, at, parent.end)) {
    visit(*child);
    at = align4(child->end);   // a node is at least 6 bytes long: always forward
  }
}

// Compares ASCII letters case-insensitively, so "040904B0" matches "040904b0"; other units must be
// equal.
bool same_table(std::u16string_view a, std::u16string_view b) {
  const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char16_t x, char16_t y) { return lower(x) == lower(y); });
}

}  // namespace

std::optional<std::u16string> product_version_in(std::span<const std::uint8_t> resource) {
  const auto root = version_node(resource, 0, resource.size());
  // The root must be a VS_VERSION_INFO node; anything else reads as no version.
  if (!root || root->key != u"VS_VERSION_INFO") return std::nullopt;
  std::vector<std::u16string> languages;   // "llllcccc", in the resource's order
  std::vector<std::pair<std::u16string, std::u16string>> versions;   // table name, ProductVersion
  each_child(resource, *root, [&](const VersionNode& info) {
    if (info.key == u"StringFileInfo") {
      each_child(resource, info, [&](const VersionNode& table) {
        each_child(resource, table, [&](const VersionNode& entry) {
          // The key must be exactly "ProductVersion"; case matters here.
          if (entry.key != u"ProductVersion") return;
          std::u16string text;
          // The text ends at the first NUL or at the value's end, whichever comes first.
          for (std::size_t p = entry.value; p + 2 <= entry.value + entry.value_bytes; p += 2) {
            const char16_t c = unit_at(resource, p);
            if (c == 0) break;
            text += c;
          }
          if (!text.empty()) versions.emplace_back(table.key, std::move(text));
        });
      });
    } else if (info.key == u"VarFileInfo") {
      each_child(resource, info, [&](const VersionNode& var) {
        if (var.key != u"Translation") return;
        for (std::size_t p = var.value; p + 4 <= var.value + var.value_bytes; p += 4) {
          std::u16string& name = languages.emplace_back();
          // Each 4-byte entry gives two units, language then code page, each written as four
          // digits through hex_digits, making one table name.
          for (std::size_t half : {p, p + 2}) {
            for (char digit : hex_digits(unit_at(resource, half), 4)) name += static_cast<char16_t>(digit);
          }
        }
      });
    }
  });
  // The US English Unicode table is tried last, after every listed language; a duplicate of a
  // listed one changes nothing.
  languages.push_back(u"040904b0");
  // Languages are the outer loop, so the resource's language order decides, not the order of its
  // string tables; within one language the first matching table wins.
  for (const auto& language : languages) {
    for (const auto& [table, version] : versions) {
      if (same_table(table, language)) return version;
    }
  }
  return std::nullopt;
}

}  // namespace cart::host
