/*
 * Tests LoopWatch by driving it with a clock the test sets by hand and with probes whose answers
 * the test can hold back. When a probe has been unanswered for the 20 s bound, Check returns false
 * and Stalled names that loop. The stall is logged once, and one recovery line is logged when the
 * loop answers again. HeldLoop parks each answer while `holding` is set and releases them all in
 * answerAll. The log callback records each line as "level: text", so the tests can compare the
 * whole log exactly.
 */
#include "service/loop_watch.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qzv::service {
namespace {

using namespace std::chrono_literals;

// A loop whose answers the test holds back while `holding`.
struct HeldLoop {
  bool holding = false;
  std::vector<std::function<void()>> waiting;

  // The watch calls this probe with a completion. While holding, the completion is parked and the
  // check stays unanswered; otherwise the probe answers at once.
  LoopWatch::Probe probe() {
    return [this](std::function<void()> answered) {
      if (holding) {
        waiting.push_back(std::move(answered));
      } else {
        answered();
      }
    };
  }
  // Stops holding and then runs every parked answer in the order it arrived, so later probes are
  // answered at once.
  void answerAll() {
    holding = false;
    for (auto& answered : waiting) answered();
    waiting.clear();
  }
};

class LoopWatchTest : public ::testing::Test {
 protected:
  HeldLoop delivery, accept;
  std::vector<std::string> logged;
  // Watches two loops with a 20 s bound. The expected log strings below therefore begin with the
  // name that LogLevelName gives for each level.
  LoopWatch watch{{{"delivery", "Поток доставки", delivery.probe()}, {"accept", "Цикл приёма", accept.probe()}},
                  20s,
                  [this](LogLevel level, const std::string& text) {
                    logged.push_back(std::string(LogLevelName(level)) + ": " + text);
                  }};
  // Tests move this time point forward by hand and pass it to Check, so no test waits in real
  // time.
  LoopWatch::Clock::time_point now = LoopWatch::Clock::now();
};

TEST_F(LoopWatchTest, AStalledLoopStopsThePingsAndIsLoggedOnceUntilItAnswersAgain) {
  EXPECT_TRUE(watch.Check(now));
  accept.holding = true;
  EXPECT_TRUE(watch.Check(now += 5s));   // this check stays unanswered
  EXPECT_TRUE(watch.Check(now += 15s));  // 15 s: busy, not stuck
  EXPECT_EQ(watch.Stalled(), std::nullopt);
  // The probe sent at 5 s has now waited 20 s (25 − 5), which is exactly the bound, so Check
  // reports false.
  EXPECT_FALSE(watch.Check(now += 5s));  // 20 s
  EXPECT_FALSE(watch.Check(now += 5s));
  EXPECT_FALSE(watch.Check(now += 5s));
  // The two checks after the first failing one add no log lines: a stall is logged only once.
  EXPECT_EQ(watch.Stalled(), "accept");
  EXPECT_EQ(logged, std::vector<std::string>{"error: Цикл приёма не отвечает"});

  // Once the parked probe is answered, the next Check succeeds and logs one recovery line at level
  // ok.
  accept.answerAll();
  EXPECT_TRUE(watch.Check(now += 5s));
  EXPECT_EQ(watch.Stalled(), std::nullopt);
  EXPECT_EQ(logged.back(), "ok: Цикл приёма снова отвечает");
  EXPECT_EQ(logged.size(), 2u);
}

TEST_F(LoopWatchTest, AnAnswerWithinTheBoundKeepsPingingAndTheFirstStalledLoopIsNamed) {
  delivery.holding = true;
  accept.holding = true;
  EXPECT_TRUE(watch.Check(now));
  // Both loops have waited 19 s, which is still under the bound.
  EXPECT_TRUE(watch.Check(now += 19s));
  delivery.answerAll();  // late, but within the bound
  delivery.holding = true;
  // The new probe to delivery is fresh, but accept's probe from 0 s has now waited 20 s.
  EXPECT_FALSE(watch.Check(now += 1s));  // a new check to the delivery loop
  EXPECT_EQ(watch.Stalled(), "accept");
  // At 40 s, delivery's probe from 20 s has also waited 20 s. Both loops are stalled, and delivery
  // is named because it comes first in the constructor's list, even though accept stalled earlier.
  EXPECT_FALSE(watch.Check(now += 20s));
  EXPECT_EQ(watch.Stalled(), "delivery") << "both stalled: the first named";
  EXPECT_EQ(logged, (std::vector<std::string>{"error: Цикл приёма не отвечает", "error: Поток доставки не отвечает"}));
}

TEST(LoopWatch, ALoopMayAnswerAfterTheWatchIsGone) {
  std::function<void()> late;
  {
    // The probe stores its completion outside the watch, and the watch is destroyed before that
    // completion is called.
    LoopWatch watch({{"delivery", "Поток доставки", [&](std::function<void()> answered) { late = answered; }}}, 1s,
                    [](LogLevel, const std::string&) {});
    watch.Check(LoopWatch::Clock::now());
  }
  ASSERT_TRUE(late);
  // Calling the stored completion must not touch the destroyed watch.
  late();  // under the address sanitizer, a use after free would show here
}

}  // namespace
}  // namespace qzv::service
