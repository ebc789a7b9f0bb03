// The browser arguments composed from the window definition.
#include <gtest/gtest.h>

#include "context/context.hpp"
#include "host/page/browser_args.hpp"

namespace cart::host {
namespace {

const context::WindowDefinition& main_window() {
  // Created once on first use and shared by every test here; tests that change the window copy it
  // first, so the shared definition stays at its compiled values.
  static const context::Context context = context::create();
  return context.windows.at(0);
}

TEST(BrowserArguments, CompiledMainWindow) {
  // With the default second argument the autoplay flag follows the disabled-features list.
  EXPECT_EQ(browser_arguments(main_window()),
            "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
            "--autoplay-policy=no-user-gesture-required");
}

TEST(BrowserArguments, WithoutAutoplay) {
  EXPECT_EQ(browser_arguments(main_window(), false),
            "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection");
}

TEST(BrowserArguments, ProxyFollowsTheOtherArguments) {
  context::WindowDefinition window = main_window();
  // The proxy is appended after the other arguments, and the trailing slash of the parsed URL is
  // not kept in the flag.
  window.proxyUrl = url::parse("http://proxy.example:3128/");
  EXPECT_EQ(browser_arguments(window),
            "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
            "--autoplay-policy=no-user-gesture-required --proxy-server=http://proxy.example:3128");
}

TEST(BrowserArguments, WindowTextReplacesEverything) {
  context::WindowDefinition window = main_window();
  // Any additionalBrowserArgs, even an empty string, replaces the whole composed text, proxy
  // included: it is whether the field is set that decides, not what it contains.
  window.additionalBrowserArgs = "--lang=de";
  window.proxyUrl = url::parse("socks5://127.0.0.1:1080");
  EXPECT_EQ(browser_arguments(window), "--lang=de");
  window.additionalBrowserArgs = "";
  EXPECT_EQ(browser_arguments(window), "");
}

}  // namespace
}  // namespace cart::host
