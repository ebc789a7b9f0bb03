#include <gtest/gtest.h>

#include "common/call_site.hpp"

namespace cart {
namespace {

CallSite site_of(CallSite site = {}) { return site; }
// A site left out inside a function is that function's line, whoever calls the function.
constexpr unsigned kInsideLine = __LINE__ + 2;
template <class T>
CallSite site_inside(T) { return site_of(); }

// What a failed-call report names: the call that left the site out, in the build's own file names.
TEST(CallSite, ADefaultedSiteIsTheCallers) {
  const CallSite direct = site_of();
  const unsigned direct_line = __LINE__ - 1;
  const CallSite nested = site_inside(0);
  EXPECT_STREQ(direct.file, "tests/unit/call_site_test.cpp");
  EXPECT_EQ(direct.line, direct_line);
  EXPECT_STREQ(nested.file, "tests/unit/call_site_test.cpp");
  EXPECT_EQ(nested.line, kInsideLine);
}

}  // namespace
}  // namespace cart
