#pragma once
// Which installed WebView2 runtimes the loader looks at, and in which order. Portable.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cart::host {

enum class RuntimeChannel { Stable, Beta, Dev, Canary };

struct RuntimeChannelInfo {
  RuntimeChannel channel;
  unsigned mask_bit;               // COREWEBVIEW2_RELEASE_CHANNELS bit
  std::string_view client_guid;    // EdgeUpdate client id
  std::string_view version_suffix; // appended to the version of a non-stable channel
};

// The stable WebView2 Runtime, then the Edge Beta, Dev and Canary browsers.
const std::vector<RuntimeChannelInfo>& runtime_channels();

inline constexpr unsigned kAllReleaseChannels = 0xF;

// WEBVIEW2_RELEASE_CHANNELS: a comma list of 0=Stable 1=Beta 2=Dev 3=Canary; an entry that is not
// one of these counts as Stable. Returns the channel mask.
unsigned parse_release_channels(std::string_view text);

// The channels to try, most stable first unless `least_stable_first`, limited to `mask`.
std::vector<RuntimeChannelInfo> channel_search_order(bool least_stable_first, unsigned mask);

// Compares dotted version texts ("131.0.2903.146") by number; nullopt when either does not parse.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// The oldest runtime the client DLL's creation export is known for.
inline constexpr std::string_view kMinimumRuntimeVersion = "86.0.616.0";

// The ProductVersion text of a version resource (the bytes of a file's VS_VERSIONINFO, as
// FindResource gives them): from the string table of the first language the resource lists
// under VarFileInfo\Translation that has one, else from US English, Unicode ("040904b0").
// nullopt when there is none, it is empty, or the bytes are not a version resource.
std::optional<std::u16string> product_version_in(std::span<const std::uint8_t> resource);

}  // namespace cart::host
