#pragma once
// Semantic versions: the parser the context reads its version with, and the text form.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cart {

// A semantic version (semver.org 2.0.0): MAJOR.MINOR.PATCH[-PRE][+BUILD].
struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;     // "" when none
  std::string build;   // "" when none
  std::string to_string() const;
  bool operator==(const SemVer&) const = default;
};

std::optional<SemVer> parse_semver(std::string_view text);

}  // namespace cart
