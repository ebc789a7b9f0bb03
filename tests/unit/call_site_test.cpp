// Where a failed-call report or a fatal report says it stands: the call that left the site out.
#include <gtest/gtest.h>

#include <string>

#include "common/call_site.hpp"
#include "common/error_output.hpp"
#include "common/fatal.hpp"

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

std::string g_report;

// A fatal report names the call of fatal() the same way: file and line, then the message.
TEST(CallSite, AFatalReportNamesTheCallOfFatal) {
  set_error_sink([](std::string_view line) { g_report = line; });
  EXPECT_THROW(fatal("the version \"x\" is not a semantic version"), FatalError);
  const unsigned line = __LINE__ - 1;
  set_error_sink(nullptr);
  const std::string head = "' failed at tests/unit/call_site_test.cpp:" + std::to_string(line) +
                           ":\nthe version \"x\" is not a semantic version";
  EXPECT_NE(g_report.find(head), std::string::npos) << g_report;
  EXPECT_EQ(g_report.rfind("thread '", 0), 0u) << g_report;
}

}  // namespace
}  // namespace cart
