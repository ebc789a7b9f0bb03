// Semantic versions: what parses, its fields, and what is refused.
#include <gtest/gtest.h>

#include "common/semver.hpp"

namespace cart {
namespace {

// Each case must parse and serialize back to exactly the same text. Prerelease and build parts
// therefore keep their letter case, hyphens and alphanumeric identifiers that start with 0. The
// last case is the largest value a 64-bit major holds.
TEST(Semver, ValidVersionsRoundTrip) {
  const char* cases[] = {
      "1.0.0", "0.0.0", "10.20.30", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7", "1.0.0-x.7.z.92",
      "1.0.0-x-y-z.--", "1.0.0-alpha+001", "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85",
      "1.0.0+21AF26D3----117B344092BD", "1.0.0-0A.is.legal", "18446744073709551615.0.0",
  };
  for (const char* text : cases) {
    const auto v = parse_semver(text);
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(v->to_string(), text);
  }
}

TEST(Semver, Fields) {
  EXPECT_EQ(parse_semver("1.0.0"), (SemVer{1, 0, 0, "", ""}));
  EXPECT_EQ(parse_semver("1.2.3-rc-1.2+build.007"), (SemVer{1, 2, 3, "rc-1.2", "build.007"}));
  // UINT64_MAX parses as the major version. One more, 18446744073709551616, is in the refused list
  // below.
  EXPECT_EQ(parse_semver("18446744073709551615.1.2")->major, UINT64_MAX);
}

TEST(Semver, InvalidVersionsRejected) {
  // Refused inputs include: too few or too many numeric parts, and leading zeros in numbers or
  // numeric prerelease identifiers. Also refused are empty identifiers, characters other than
  // letters, digits and hyphen, and surrounding spaces. So are a leading v or sign, a second plus,
  // and majors past 64 bits.
  const char* cases[] = {
      "", "1", "1.2", "1.2.3.4", "01.1.1", "1.01.1", "1.1.01", "1.2.3-", "1.2.3+", "1.2.3-+x",
      "1.2.3-01", "1.2.3-a..b", "1.2.3-a.", "1.2.3+a..b", "1.2.3-a_b", "1.2.3+a b", "v1.2.3",
      " 1.2.3", "1.2.3 ", "1.2.-3", "+1.2.3", "1.2.3+a+b", "18446744073709551616.0.0",
      "99999999999999999999.0.0", "1..3", "a.b.c",
  };
  for (const char* text : cases) EXPECT_FALSE(parse_semver(text)) << '"' << text << '"';
}

}  // namespace
}  // namespace cart
