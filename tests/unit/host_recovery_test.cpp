#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/page/recovery.hpp"

namespace cart::host {
namespace {

// Each row: the reports in order (kind, or -1 for a completed navigation), and what each report
// asks for.
struct Case {
  const char* name;
  std::vector<int> reports;
  std::vector<Recovery> expected;
};

TEST(RecoveryPolicy, AnswersEachKindOfFailure) {
  constexpr int kNavigation = -1;
  const Case cases[] = {
      {"browser exit recreates", {0}, {Recovery::Recreate}},
      {"renderer exit reloads at once", {1}, {Recovery::Reload}},
      {"a hang reported once waits", {2}, {Recovery::None}},
      {"a hang reported twice in a row reloads", {2, 2}, {Recovery::None, Recovery::Reload}},
      {"a completed navigation between hang reports starts over",
       {2, kNavigation, 2, 2},
       {Recovery::None, Recovery::None, Recovery::Reload}},
      {"a hang that outlives its reload recreates", {2, 2, 2}, {Recovery::None, Recovery::Reload, Recovery::Recreate}},
      {"a navigation completed after the reload: the count starts over",
       {2, 2, kNavigation, 2, 2},
       {Recovery::None, Recovery::Reload, Recovery::None, Recovery::Reload}},
      {"other failures in between do not reset the count", {2, 6, 2}, {Recovery::None, Recovery::None, Recovery::Reload}},
      {"frame renderer, utility, sandbox helper, GPU, plugin, broker, unknown need nothing",
       {3, 4, 5, 6, 7, 8, 9, 10, -7},
       {Recovery::None, Recovery::None, Recovery::None, Recovery::None, Recovery::None, Recovery::None,
        Recovery::None, Recovery::None, Recovery::None}},
  };
  for (const Case& c : cases) {
    RecoveryPolicy policy;
    std::vector<Recovery> got;
    for (int report : c.reports) {
      if (report == kNavigation)
        policy.on_navigation_completed();
      else
        got.push_back(policy.on_failure(report));
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(RecoveryPolicy, AtMostThreeRecoveriesInAnySixtySeconds) {
  RecoveryPolicy policy;
  EXPECT_TRUE(policy.spend(1'000));
  EXPECT_TRUE(policy.spend(2'000));
  EXPECT_TRUE(policy.spend(30'000));
  EXPECT_FALSE(policy.spend(60'999));   // the first is 59.999 s old
  EXPECT_TRUE(policy.spend(61'000));    // now it is 60 s old
  EXPECT_FALSE(policy.spend(61'500));   // a refusal takes nothing
  EXPECT_TRUE(policy.spend(62'000));
  EXPECT_FALSE(policy.spend(62'000));
  policy.reset();                       // "Try again"
  EXPECT_TRUE(policy.spend(62'001));
}

TEST(RecoveryPolicy, FailedRecreationsAreRetriedAfterOneTwoThenFourSeconds) {
  EXPECT_EQ(RecoveryPolicy::retry_delay_ms(1), 1'000u);
  EXPECT_EQ(RecoveryPolicy::retry_delay_ms(2), 2'000u);
  EXPECT_EQ(RecoveryPolicy::retry_delay_ms(3), 4'000u);
  EXPECT_EQ(RecoveryPolicy::retry_delay_ms(9), 4'000u);
}

TEST(RecoveryPolicy, NamesTheFailureForTheReport) {
  EXPECT_EQ(describe_failure(0, 3, -1073741819), "kind 0, reason 3, exit code -1073741819");
  EXPECT_EQ(describe_failure(42, -1, 7), "kind 42, reason -1, exit code 7");
}

}  // namespace
}  // namespace cart::host

// ---- PageRecovery: the sequences, driven through a window and pages of the test's own ----------

namespace cart::host {
namespace {

struct TestPage final : RecoverablePage {
  explicit TestPage(std::string at, int number) : address(std::move(at)), number(number) {}
  void close() override { closed = true; }
  void reload() override { ++reloads; }
  bool browser_process_running() const override { return browser_running; }
  const std::string& current_address() const override { return address; }

  std::string address;
  int number;
  bool closed = false;
  bool browser_running = true;
  int reloads = 0;
};

class TestWindow final : public RecoveryWindow {
public:
  std::unique_ptr<RecoverablePage> open_page(const std::string& address, std::string& error) override {
    opened.push_back(address);
    if (creations_fail > 0) {
      --creations_fail;
      error = "E_FAIL";
      return nullptr;
    }
    auto page = std::make_unique<TestPage>(address, static_cast<int>(opened.size()));
    pages.push_back(page.get());
    return page;
  }
  void defer(RecoveryStep step, std::uint32_t delay_ms) override {
    if (delay_ms == 0)
      posted.push_back(step);
    else
      timers[step] = delay_ms;
  }
  void cancel(RecoveryStep step) override { timers.erase(step); }
  bool minimised() const override { return is_minimised; }
  bool ask_to_try_again() override {
    ++asked;
    if (while_asked) while_asked();
    return answer;
  }
  void fail(const std::string& message) override { failed = message; }
  std::uint64_t now_ms() const override { return now; }

  // Runs the posted steps, and those they post, as the window's queue would.
  void drain(PageRecovery& recovery) {
    while (!posted.empty()) {
      const RecoveryStep step = posted.front();
      posted.erase(posted.begin());
      recovery.run(step);
    }
  }
  // A one-shot timer fires.
  void fire(PageRecovery& recovery, RecoveryStep step) {
    ASSERT_TRUE(timers.count(step)) << "no timer for step " << static_cast<int>(step);
    timers.erase(step);
    recovery.run(step);
    drain(recovery);
  }
  TestPage* last() { return pages.back(); }

  std::vector<std::string> opened;
  std::vector<TestPage*> pages;   // owned by the recovery
  std::vector<RecoveryStep> posted;
  std::map<RecoveryStep, std::uint32_t> timers;
  int creations_fail = 0;
  bool is_minimised = false;
  int asked = 0;
  bool answer = true;
  std::function<void()> while_asked;
  std::string failed;
  std::uint64_t now = 1'000'000;
};

constexpr char kHome[] = "https://shop.torvanel.com/";
constexpr char kCart[] = "https://shop.torvanel.com/cart#step-2";
const ProcessFailure kBrowserCrash{0, 3, -1};
const ProcessFailure kRendererExit{1, 3, 1};
const ProcessFailure kHang{2, 1, 0};

struct Fixture {
  TestWindow window;
  PageRecovery recovery{window, kHome};
  Fixture() {
    std::string error;
    recovery.adopt(window.open_page(kCart, error));
  }
  void fail(const ProcessFailure& failure) {
    recovery.process_failed(failure);
    window.drain(recovery);
  }
  // The old page's browser process reports its exit.
  void browser_exits(TestPage* page) {
    page->browser_running = false;
    recovery.browser_exited();
    window.drain(recovery);
  }
};

TEST(PageRecovery, ABrowserCrashWaitsForTheOldBrowserThenOpensWhereTheShopperWas) {
  Fixture f;
  TestPage* first = f.window.last();
  f.fail(kBrowserCrash);
  EXPECT_TRUE(first->closed);
  EXPECT_EQ(f.recovery.state(), PageRecovery::State::WaitingForBrowser);
  EXPECT_EQ(f.window.timers.at(RecoveryStep::BrowserWaitOver), kBrowserExitWaitMs);
  EXPECT_EQ(f.window.opened.size(), 1u);
  f.browser_exits(first);
  EXPECT_EQ(f.window.opened, (std::vector<std::string>{kCart, kCart}));
  EXPECT_EQ(f.recovery.state(), PageRecovery::State::Shown);
  EXPECT_FALSE(f.window.timers.count(RecoveryStep::BrowserWaitOver)) << "the bound is cancelled";
}

TEST(PageRecovery, AnOldBrowserThatNeverExitsHasItsTime) {
  Fixture f;
  f.fail(kBrowserCrash);
  f.window.fire(f.recovery, RecoveryStep::BrowserWaitOver);
  EXPECT_EQ(f.window.opened.size(), 2u);
  f.browser_exits(f.window.pages[0]);   // late: nothing more
  EXPECT_EQ(f.window.opened.size(), 2u);
}

TEST(PageRecovery, AHangThatOutlivesItsReloadRecreatesThePage) {
  Fixture f;
  TestPage* first = f.window.last();
  f.fail(kHang);
  f.fail(kHang);
  EXPECT_EQ(first->reloads, 1);
  f.fail(kHang);   // the reload did not end it
  EXPECT_TRUE(first->closed);
  f.browser_exits(first);
  EXPECT_EQ(f.window.opened, (std::vector<std::string>{kCart, kCart}));
  f.fail(kHang);   // the new page's renderer starts with a clean count
  EXPECT_EQ(f.window.last()->reloads, 0);
}

TEST(PageRecovery, FailedCreationsAreRetriedAfterOneTwoThenFourSecondsWithinTheBudget) {
  Fixture f;
  f.window.creations_fail = 2;
  f.window.pages[0]->browser_running = false;
  f.fail(kBrowserCrash);
  EXPECT_EQ(f.recovery.state(), PageRecovery::State::Retrying);
  EXPECT_EQ(f.window.timers.at(RecoveryStep::Retry), 1'000u);
  f.window.fire(f.recovery, RecoveryStep::Retry);
  EXPECT_EQ(f.window.timers.at(RecoveryStep::Retry), 2'000u);
  f.window.fire(f.recovery, RecoveryStep::Retry);   // the third recovery in the budget
  EXPECT_EQ(f.recovery.state(), PageRecovery::State::Shown);
  EXPECT_EQ(f.window.opened.size(), 4u);
  EXPECT_EQ(f.window.asked, 0);
}

// Past the budget one question is asked, whatever fails while it is open.
TEST(PageRecovery, PastTheBudgetTheShopperIsAskedOnceAndFailuresMeanwhileAreFoldedIn) {
  for (const bool again : {true, false}) {
    Fixture f;
    f.window.answer = again;
    for (int i = 0; i < 3; ++i) f.fail(kRendererExit);
    EXPECT_EQ(f.window.pages[0]->reloads, 3);
    f.window.while_asked = [&] {
      f.fail(kRendererExit);
      f.fail(kHang);
      f.fail(kHang);
      f.window.pages[0]->browser_running = false;
      f.fail(kBrowserCrash);
      f.recovery.browser_exited();
      f.window.drain(f.recovery);
      EXPECT_EQ(f.recovery.state(), PageRecovery::State::Asking);
      EXPECT_EQ(f.window.pages[0]->reloads, 3) << "nothing done under the question";
      EXPECT_EQ(f.window.opened.size(), 1u);
    };
    f.fail(kRendererExit);
    EXPECT_EQ(f.window.asked, 1);
    if (again) {
      EXPECT_EQ(f.window.opened.size(), 2u) << "a fresh budget and a new page";
      EXPECT_EQ(f.recovery.state(), PageRecovery::State::Shown);
      EXPECT_EQ(f.window.failed, "");
    } else {
      EXPECT_EQ(f.window.opened.size(), 1u);
      EXPECT_EQ(f.window.failed, "Failed to recover the web view: kind 0, reason 3, exit code -1")
          << "the last failure is reported";
    }
  }
}

TEST(PageRecovery, TheWindowClosedUnderTheQuestionIsANormalEnd) {
  Fixture f;
  for (int i = 0; i < 3; ++i) f.fail(kRendererExit);
  f.window.while_asked = [&] { f.recovery.end(); };
  f.fail(kRendererExit);
  EXPECT_EQ(f.window.failed, "");
  EXPECT_EQ(f.recovery.state(), PageRecovery::State::Ended);
  EXPECT_TRUE(f.window.pages[0]->closed);
  EXPECT_TRUE(f.recovery.browser_process_running()) << "the end still waits for the browser";
  EXPECT_EQ(f.window.opened.size(), 1u);
}

TEST(PageRecovery, TheEndCancelsWhatIsDeferred) {
  Fixture f;
  f.fail(kBrowserCrash);
  f.recovery.end();
  EXPECT_TRUE(f.window.timers.empty());
  f.browser_exits(f.window.pages[0]);
  f.recovery.run(RecoveryStep::BrowserWaitOver);
  EXPECT_EQ(f.window.opened.size(), 1u);
}

// An update waits for a minimise and costs no budget; a recovery that started a browser of its own
// has done it already, one that joined the old browser has not.
TEST(PageRecovery, AnUpdateSwitchesAtTheNextMinimiseUnlessARecoveryDidItAlready) {
  struct Case {
    const char* name;
    bool crash_first;
    bool old_browser_exits;
    std::size_t pages_after_minimise;
  };
  for (const Case c : {Case{"update alone", false, true, 2}, Case{"crash after the update", true, true, 2},
                       Case{"crash, the old browser joined", true, false, 3}}) {
    Fixture f;
    f.recovery.new_browser_version_available();
    EXPECT_TRUE(f.window.posted.empty()) << c.name << ": no switch while shown";
    if (c.crash_first) {
      f.fail(kBrowserCrash);
      if (c.old_browser_exits)
        f.browser_exits(f.window.pages[0]);
      else
        f.window.fire(f.recovery, RecoveryStep::BrowserWaitOver);
    }
    f.window.is_minimised = true;
    f.recovery.minimised();
    f.window.drain(f.recovery);
    if (f.recovery.state() == PageRecovery::State::WaitingForBrowser) {
      for (TestPage* page : f.window.pages) page->browser_running = false;
      f.browser_exits(f.window.pages.back());
    }
    EXPECT_EQ(f.window.opened.size(), c.pages_after_minimise) << c.name;
    EXPECT_EQ(f.window.opened.back(), kCart) << c.name;
  }
  // Three switches and three recoveries fit: a switch takes nothing from the budget.
  Fixture f;
  for (int i = 0; i < 3; ++i) {
    f.window.is_minimised = true;
    f.recovery.new_browser_version_available();
    f.window.drain(f.recovery);
    f.browser_exits(f.window.last());
  }
  for (int i = 0; i < 3; ++i) f.fail(kRendererExit);
  EXPECT_EQ(f.window.asked, 0);
}

}  // namespace
}  // namespace cart::host
