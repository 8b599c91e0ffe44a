#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <utility>

// Timing of the lab's run, free of any clock of its own: callers pass the
// time in, so tests drive it with made-up times and never sleep.

namespace coordgame {

using LabClock = std::chrono::steady_clock;

// The speed settings, slowest first: a 1-2-5 sequence from one step per
// second to ten thousand, then as fast as possible (0). Equal ratios between
// neighbours make the control logarithmic.
inline constexpr double SpeedSettings[] = {1,    2,    5,    10,   20,   50,   100,
                                           200,  500,  1000, 2000, 5000, 10000, 0};
inline constexpr int SpeedSettingCount = sizeof(SpeedSettings) / sizeof(SpeedSettings[0]);
inline constexpr int UnlimitedSpeedSetting = SpeedSettingCount - 1;

// When steps are due at a given rate. Steps are due at fixed intervals, so
// the rate holds on average even when the waits overshoot; a run that falls
// behind by more than one interval (slow steps, a busy machine) starts
// afresh from now instead of catching up in a burst. So over any time span
// D at most D * rate + 2 steps are due.
class StepPacer {
 public:
  // Steps per second; 0 means unlimited: every step is due at once.
  void SetRate(double stepsPerSecond);
  bool Unlimited() const { return period_.count() == 0; }
  // The next step is due at `now` (after a pause or a change of rate).
  void Restart(LabClock::time_point now) { due_ = now; }
  // The time the next step is due.
  LabClock::time_point Due() const { return due_; }
  // A step was taken at `now`: the next one is due one interval after this one was.
  void Stepped(LabClock::time_point now);

 private:
  LabClock::duration period_{0};
  LabClock::time_point due_{};
};

// Steps per second achieved lately: the steps between the oldest and newest
// of the samples taken in the last `window`.
class RateMeter {
 public:
  explicit RateMeter(LabClock::duration window = std::chrono::seconds(2)) : window_(window) {}
  void Sample(LabClock::time_point now, std::int64_t step);
  void Clear() { samples_.clear(); }
  // Negative while there is too little to tell (fewer than two samples, or
  // less than a tenth of a second between them).
  double StepsPerSecond() const;

 private:
  LabClock::duration window_;
  std::deque<std::pair<LabClock::time_point, std::int64_t>> samples_;
};

}  // namespace coordgame
