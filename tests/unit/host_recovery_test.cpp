#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/errors.hpp"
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

// ---- PageRecovery: the sequences, driven through a window, pages and a clock of the test's own --

namespace cart::host {
namespace {

struct TestPage final : RecoverablePage {
  TestPage(std::string at, PageEvents& events) : address(std::move(at)), events(events) {}
  void close() override { closed = true; }
  void reload() override { ++reloads; }
  bool browser_process_running() const override { return browser_running; }
  const std::string& current_address() const override { return address; }

  std::string address;
  PageEvents& events;
  bool closed = false;
  bool browser_running = true;
  int reloads = 0;
};

// Posted tasks and one-shot timers, run when the test says so, as the window's queue would.
class TestLater final : public Later {
public:
  void post(Task task) override { posted.push_back(std::move(task)); }
  Timer after(std::uint32_t delay_ms, Task task) override {
    timers[++last_timer] = {delay_ms, std::move(task)};
    return last_timer;
  }
  void cancel(Timer timer) override { timers.erase(timer); }
  std::uint64_t now_ms() const override { return now; }

  void drain() {
    while (!posted.empty()) {
      Task task = std::move(posted.front());
      posted.erase(posted.begin());
      task();
    }
  }
  // The delays of the timers waiting, in the order they were set.
  std::vector<std::uint32_t> delays() const {
    std::vector<std::uint32_t> out;
    for (const auto& [id, timer] : timers) out.push_back(timer.first);
    return out;
  }
  // The timer of `delay_ms` fires.
  void fire(std::uint32_t delay_ms) {
    for (auto it = timers.begin(); it != timers.end(); ++it) {
      if (it->second.first != delay_ms) continue;
      Task task = std::move(it->second.second);
      timers.erase(it);
      task();
      drain();
      return;
    }
    ADD_FAILURE() << "no timer of " << delay_ms << " ms";
  }

  std::vector<Task> posted;
  std::map<Timer, std::pair<std::uint32_t, Task>> timers;
  Timer last_timer = 0;
  std::uint64_t now = 1'000'000;
};

// Makes pages that stay in the making until the test finishes or fails them, as the runtime's
// completions would.
class TestMaker final : public PageMaker {
public:
  std::unique_ptr<RecoverablePage> make_page(const std::string& address, PageEvents& events) override {
    opened.push_back(address);
    if (refuse > 0) {
      --refuse;
      throw SetupError("runtime error: failed to create webview: E_FAIL");
    }
    auto page = std::make_unique<TestPage>(address, events);
    pages.push_back(page.get());
    return page;
  }
  TestPage* last() { return pages.back(); }

  std::vector<std::string> opened;
  std::vector<TestPage*> pages;   // owned by the recovery
  int refuse = 0;                 // creations that cannot even start
};

class TestWindow final : public RecoveryWindow {
public:
  bool minimised() const override { return is_minimised; }
  bool ask_to_try_again() override {
    ++asked;
    if (while_asked) while_asked();
    return answer;
  }
  void fail(const std::string& message) override { failed = message; }

  bool is_minimised = false;
  int asked = 0;
  bool answer = true;
  std::function<void()> while_asked;
  std::string failed;
};

constexpr char kHome[] = "https://shop.torvanel.com/";
constexpr char kCart[] = "https://shop.torvanel.com/cart#step-2";
const ProcessFailure kBrowserCrash{0, 3, -1};
const ProcessFailure kRendererExit{1, 3, 1};
const ProcessFailure kHang{2, 1, 0};

struct Fixture {
  TestWindow window;
  TestMaker maker;
  TestLater later;
  PageRecovery recovery{window, maker, later, kHome};
  Fixture() {
    recovery.launch();
    ready();
    maker.last()->address = kCart;   // the shopper went on
  }
  // The page being made is shown.
  void ready() {
    maker.last()->events.page_ready();
    later.drain();
  }
  void not_made(const std::string& why = "E_FAIL") {
    maker.last()->events.page_not_made(why);
    later.drain();
  }
  void fail(const ProcessFailure& failure) {
    recovery.events().process_failed(failure);
    later.drain();
  }
  // A page's browser process reports its exit.
  void browser_exits(TestPage* page) {
    page->browser_running = false;
    recovery.events().browser_exited();
    later.drain();
  }
  TestPage* page(std::size_t i) { return maker.pages.at(i); }
};

TEST(PageRecovery, TheFirstPageThatCannotBeMadeIsTheLaunchsFailure) {
  for (const bool at_once : {true, false}) {
    TestWindow window;
    TestMaker maker;
    TestLater later;
    PageRecovery recovery{window, maker, later, kHome};
    maker.refuse = at_once ? 1 : 0;
    recovery.launch();
    EXPECT_EQ(recovery.state(), at_once ? PageRecovery::State::Ended : PageRecovery::State::Launching);
    if (!at_once) {
      maker.last()->events.page_not_made("the browser process ended while the page was made");
      later.drain();
    }
    EXPECT_EQ(recovery.state(), PageRecovery::State::Ended);
    EXPECT_NE(recovery.launch_error(), "");
    EXPECT_EQ(maker.opened.size(), 1u) << "no second try at launch";
    EXPECT_TRUE(later.timers.empty());
  }
}

TEST(PageRecovery, ABrowserCrashWaitsForTheOldBrowserThenMakesAPageWhereTheShopperWas) {
  Fixture f;
  TestPage* first = f.page(0);
  f.fail(kBrowserCrash);
  EXPECT_TRUE(first->closed);
  EXPECT_EQ(f.recovery.state(), PageRecovery::State::WaitingForBrowser);
  EXPECT_EQ(f.later.delays(), std::vector<std::uint32_t>{kBrowserExitWaitMs});
  EXPECT_EQ(f.maker.opened.size(), 1u);
  f.browser_exits(first);
  EXPECT_EQ(f.maker.opened, (std::vector<std::string>{kHome, kCart}));
  EXPECT_EQ(f.recovery.state(), PageRecovery::State::Making);
  EXPECT_TRUE(f.later.timers.empty()) << "the bound is cancelled";
  f.ready();
  EXPECT_EQ(f.recovery.state(), PageRecovery::State::Shown);
}

TEST(PageRecovery, AnOldBrowserThatNeverExitsHasItsTime) {
  Fixture f;
  f.fail(kBrowserCrash);
  f.later.fire(kBrowserExitWaitMs);
  EXPECT_EQ(f.maker.opened.size(), 2u);
  f.browser_exits(f.page(0));   // late: nothing more
  EXPECT_EQ(f.maker.opened.size(), 2u);
}

// Whatever arrives while a page is made waits for it: no page is made inside another.
TEST(PageRecovery, WhatArrivesWhileAPageIsMadeWaitsForIt) {
  Fixture f;
  f.fail(kBrowserCrash);
  f.later.fire(kBrowserExitWaitMs);   // the old browser outlived its bound
  ASSERT_EQ(f.recovery.state(), PageRecovery::State::Making);
  f.browser_exits(f.page(0));         // it exits now, during the creation
  f.recovery.events().new_browser_version_available();
  f.fail(kRendererExit);              // the new page's renderer, before the page is shown
  f.later.drain();
  EXPECT_EQ(f.maker.opened.size(), 2u) << "one page at a time";
  EXPECT_EQ(f.recovery.state(), PageRecovery::State::Making);
  EXPECT_EQ(f.page(1)->reloads, 0);
  f.ready();
  EXPECT_EQ(f.recovery.state(), PageRecovery::State::Shown);
  EXPECT_EQ(f.page(1)->reloads, 1) << "the failure reported meanwhile is taken up once the page is shown";
  EXPECT_EQ(f.maker.opened.size(), 2u);
}

// A page whose browser dies while it is made is followed by one more page, after the retry delay.
TEST(PageRecovery, APageLostWhileItIsMadeIsFollowedByOneMorePage) {
  Fixture f;
  f.page(0)->browser_running = false;
  f.fail(kBrowserCrash);
  ASSERT_EQ(f.recovery.state(), PageRecovery::State::Making);
  f.page(1)->browser_running = false;
  f.not_made("the browser process ended while the page was made");
  EXPECT_TRUE(f.page(1)->closed);
  EXPECT_EQ(f.recovery.state(), PageRecovery::State::Retrying);
  EXPECT_EQ(f.later.delays(), std::vector<std::uint32_t>{1'000});
  f.later.fire(1'000);
  EXPECT_EQ(f.maker.opened.size(), 3u);
  f.ready();
  EXPECT_EQ(f.recovery.state(), PageRecovery::State::Shown);
}

TEST(PageRecovery, AHangThatOutlivesItsReloadRecreatesThePage) {
  Fixture f;
  TestPage* first = f.page(0);
  f.fail(kHang);
  f.fail(kHang);
  EXPECT_EQ(first->reloads, 1);
  f.fail(kHang);   // the reload did not end it
  EXPECT_TRUE(first->closed);
  f.browser_exits(first);
  f.ready();
  EXPECT_EQ(f.maker.opened, (std::vector<std::string>{kHome, kCart}));
  f.fail(kHang);   // the new page's renderer starts with a clean count
  EXPECT_EQ(f.maker.last()->reloads, 0);
}

TEST(PageRecovery, FailedCreationsAreRetriedAfterOneTwoThenFourSecondsWithinTheBudget) {
  Fixture f;
  f.page(0)->browser_running = false;
  f.maker.refuse = 1;
  f.fail(kBrowserCrash);   // the first attempt cannot start
  EXPECT_EQ(f.recovery.state(), PageRecovery::State::Retrying);
  EXPECT_EQ(f.later.delays(), std::vector<std::uint32_t>{1'000});
  f.later.fire(1'000);
  f.not_made();            // the second fails later
  EXPECT_EQ(f.later.delays(), std::vector<std::uint32_t>{2'000});
  f.later.fire(2'000);     // the third recovery in the budget
  f.ready();
  EXPECT_EQ(f.recovery.state(), PageRecovery::State::Shown);
  EXPECT_EQ(f.maker.opened.size(), 4u);
  EXPECT_EQ(f.window.asked, 0);
}

// Past the budget one question is asked, whatever fails while it is open.
TEST(PageRecovery, PastTheBudgetTheShopperIsAskedOnceAndFailuresMeanwhileAreFoldedIn) {
  for (const bool again : {true, false}) {
    Fixture f;
    f.window.answer = again;
    for (int i = 0; i < 3; ++i) f.fail(kRendererExit);
    EXPECT_EQ(f.page(0)->reloads, 3);
    f.window.while_asked = [&] {
      f.fail(kRendererExit);
      f.fail(kHang);
      f.fail(kHang);
      f.page(0)->browser_running = false;
      f.fail(kBrowserCrash);
      f.recovery.events().browser_exited();
      f.later.drain();
      EXPECT_EQ(f.recovery.state(), PageRecovery::State::Asking);
      EXPECT_EQ(f.page(0)->reloads, 3) << "nothing done under the question";
      EXPECT_EQ(f.maker.opened.size(), 1u);
    };
    f.fail(kRendererExit);
    EXPECT_EQ(f.window.asked, 1);
    if (again) {
      EXPECT_EQ(f.maker.opened.size(), 2u) << "a fresh budget and a new page";
      EXPECT_EQ(f.recovery.state(), PageRecovery::State::Making);
      EXPECT_EQ(f.window.failed, "");
    } else {
      EXPECT_EQ(f.maker.opened.size(), 1u);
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
  EXPECT_TRUE(f.page(0)->closed);
  EXPECT_TRUE(f.recovery.browser_process_running()) << "the end still waits for the browser";
  EXPECT_EQ(f.maker.opened.size(), 1u);
}

TEST(PageRecovery, TheEndCancelsWhatIsDeferredAndClosesAPageBeingMade) {
  Fixture f;
  f.fail(kBrowserCrash);
  f.recovery.end();
  EXPECT_TRUE(f.later.timers.empty());
  f.browser_exits(f.page(0));
  EXPECT_EQ(f.maker.opened.size(), 1u);

  Fixture g;
  g.page(0)->browser_running = false;
  g.fail(kBrowserCrash);
  ASSERT_EQ(g.recovery.state(), PageRecovery::State::Making);
  g.recovery.end();
  EXPECT_TRUE(g.page(1)->closed) << "the window's end closes the page being made";
  g.ready();   // its creation's late end changes nothing
  EXPECT_EQ(g.recovery.state(), PageRecovery::State::Ended);
}

// Windows ends the runtime's processes when it asks whether the session may end, even when the
// session then goes on: nothing is made or asked until it answers.
TEST(PageRecovery, ASessionEndQueryStartsNothingAndAGoOnMakesTheLostPageOnce) {
  for (const bool lost : {true, false}) {
    Fixture f;
    if (lost) {
      // The runtime's processes end as the question reaches the runtime, which may be before it
      // reaches the window: the failure is reported, its recovery waits to be carried out.
      f.recovery.events().process_failed(kBrowserCrash);
    }
    f.recovery.session_ending();
    f.later.drain();
    if (lost) {
      f.fail(kBrowserCrash);
      f.browser_exits(f.page(0));
      for (int i = 0; i < 5; ++i) f.fail(kRendererExit);
    }
    EXPECT_EQ(f.maker.opened.size(), 1u);
    EXPECT_EQ(f.window.asked, 0);
    EXPECT_EQ(f.page(0)->reloads, 0);
    f.recovery.session_resumed();
    f.later.drain();
    EXPECT_EQ(f.maker.opened, lost ? (std::vector<std::string>{kHome, kCart}) : (std::vector<std::string>{kHome}));
    if (!lost) continue;
    f.ready();
    for (int i = 0; i < 3; ++i) f.fail(kRendererExit);
    EXPECT_EQ(f.window.asked, 0) << "the page made again took nothing from the budget";
  }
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
    f.recovery.events().new_browser_version_available();
    EXPECT_TRUE(f.later.posted.empty()) << c.name << ": no switch while shown";
    if (c.crash_first) {
      f.fail(kBrowserCrash);
      if (c.old_browser_exits)
        f.browser_exits(f.page(0));
      else
        f.later.fire(kBrowserExitWaitMs);
      f.ready();
    }
    f.window.is_minimised = true;
    f.recovery.minimised();
    f.later.drain();
    if (f.recovery.state() == PageRecovery::State::WaitingForBrowser) {
      for (TestPage* page : f.maker.pages) page->browser_running = false;
      f.browser_exits(f.maker.last());
    }
    if (f.recovery.state() == PageRecovery::State::Making) f.ready();
    EXPECT_EQ(f.maker.opened.size(), c.pages_after_minimise) << c.name;
    EXPECT_EQ(f.maker.opened.back(), kCart) << c.name;
  }
  // An update announced while a page is made is kept for the next minimise.
  {
    Fixture f;
    f.page(0)->browser_running = false;
    f.fail(kBrowserCrash);
    f.recovery.events().new_browser_version_available();
    f.ready();
    f.window.is_minimised = true;
    f.recovery.minimised();
    f.later.drain();
    EXPECT_EQ(f.recovery.state(), PageRecovery::State::WaitingForBrowser) << "the update is not forgotten";
  }
  // Three switches and three recoveries fit: a switch takes nothing from the budget.
  Fixture f;
  for (int i = 0; i < 3; ++i) {
    f.window.is_minimised = true;
    f.recovery.events().new_browser_version_available();
    f.later.drain();
    f.browser_exits(f.maker.last());
    f.ready();
  }
  for (int i = 0; i < 3; ++i) f.fail(kRendererExit);
  EXPECT_EQ(f.window.asked, 0);
}

}  // namespace
}  // namespace cart::host
