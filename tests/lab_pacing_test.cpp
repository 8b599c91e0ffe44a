#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "lab/lab_pacing.h"

namespace coordgame {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A worker that steps whenever a step is due, each step taking `stepTime`,
// for `span` of made-up time from t0. Returns the steps taken.
int StepsTaken(double rate, LabClock::duration stepTime, LabClock::duration span) {
  StepPacer pacer;
  pacer.SetRate(rate);
  const LabClock::time_point t0{};
  LabClock::time_point now = t0;
  pacer.Restart(now);
  int steps = 0;
  while (true) {
    if (now < pacer.Due()) now = pacer.Due();  // waits until due
    if (now >= t0 + span) break;
    now += stepTime;
    ++steps;
    pacer.Stepped(now);
  }
  return steps;
}

TEST(StepPacerTest, EverySettingBoundsTheStepsOverAnySpan) {
  for (const double rate : SpeedSettings) {
    if (rate == 0) continue;
    SCOPED_TRACE(rate);
    for (const auto stepTime : {LabClock::duration(0), LabClock::duration(milliseconds(0) + std::chrono::microseconds(50))}) {
      const int steps = StepsTaken(rate, stepTime, seconds(3));
      // Steps due at 0, 1/rate, 2/rate, ... below 3 s.
      EXPECT_LE(steps, 3 * rate + 2);
      if (1 / rate > std::chrono::duration<double>(stepTime).count()) {
        EXPECT_GE(steps, 3 * rate - 1) << "the rate is reached when steps are quick";
      }
    }
  }
}

TEST(StepPacerTest, ASlowStretchIsNotMadeUpWithABurst) {
  StepPacer pacer;
  pacer.SetRate(10);
  LabClock::time_point now{};
  pacer.Restart(now);
  pacer.Stepped(now);                      // step 1 at 0, next due at 0.1 s
  now += seconds(2);                       // one step took two seconds
  pacer.Stepped(now);
  // Behind by many intervals: the next step is due now, the one after a full
  // interval later, not twenty steps at once.
  EXPECT_EQ(pacer.Due(), now);
  pacer.Stepped(now);
  EXPECT_EQ(pacer.Due(), now + milliseconds(100));
}

TEST(StepPacerTest, UnlimitedIsDueAtOnceAndOneStepASecondWaitsASecond) {
  StepPacer pacer;
  pacer.SetRate(0);
  EXPECT_TRUE(pacer.Unlimited());
  pacer.SetRate(1);
  EXPECT_FALSE(pacer.Unlimited());
  const LabClock::time_point t0{};
  pacer.Restart(t0);
  EXPECT_EQ(pacer.Due(), t0);
  pacer.Stepped(t0 + milliseconds(3));
  EXPECT_EQ(pacer.Due(), t0 + seconds(1));
}

TEST(SpeedSettingsTest, RiseByEqualFactorsFromOneStepASecondToUnlimited) {
  EXPECT_EQ(SpeedSettings[0], 1);
  EXPECT_EQ(SpeedSettings[UnlimitedSpeedSetting], 0);
  for (int i = 1; i < UnlimitedSpeedSetting; ++i) {
    const double factor = SpeedSettings[i] / SpeedSettings[i - 1];
    EXPECT_GE(factor, 2) << i;
    EXPECT_LE(factor, 2.5) << i;
  }
}

TEST(RateMeterTest, MeasuresSlowAndFastRatesAndSaysWhenItCannotTell) {
  RateMeter meter(seconds(2));
  const LabClock::time_point t0{};
  EXPECT_LT(meter.StepsPerSecond(), 0);
  meter.Sample(t0, 0);
  EXPECT_LT(meter.StepsPerSecond(), 0);
  meter.Sample(t0 + milliseconds(50), 0);
  EXPECT_LT(meter.StepsPerSecond(), 0) << "too short a span";
  // One step a second, sampled at each step.
  RateMeter slow(seconds(2));
  for (int step = 0; step <= 10; ++step) slow.Sample(t0 + seconds(step), step);
  EXPECT_DOUBLE_EQ(slow.StepsPerSecond(), 1.0);
  // 3000 steps a second, sampled sixty times a second; then a change to 100
  // shows fully once the window has passed.
  RateMeter fast(seconds(2));
  std::int64_t step = 0;
  LabClock::time_point now = t0;
  for (int frame = 0; frame < 300; ++frame, now += milliseconds(16), step += 48) fast.Sample(now, step);
  EXPECT_NEAR(fast.StepsPerSecond(), 3000, 1);
  for (int frame = 0; frame < 300; ++frame) {
    now += milliseconds(10);
    step += 1;
    fast.Sample(now, step);
  }
  EXPECT_NEAR(fast.StepsPerSecond(), 100, 6);
}

}  // namespace
}  // namespace coordgame
