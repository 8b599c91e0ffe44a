#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "model/geometry.h"
#include "tests/model_state.h"
#include "window_model/host.h"
#include "window_model/lattice.h"
#include "window_model/random_table.h"
#include "window_model/run_control.h"

namespace {

enum class Click { Start, StopContinue, Exit, Close };

// Stands in for the window: plays scripted clicks when the run processes its
// messages, sleeps without taking time, and counts what the run did. A click
// made while a run builds its initial state or waits is simply scripted for
// the run's next message processing, which is where it would arrive.
class ScriptedWindow {
 public:
  explicit ScriptedWindow(std::int32_t lastStep) {
    current_ = this;
    Host = QuietHost();
    Host.ProcessMessages = [] { current_->Dispatch(); };
    Host.Sleep = [](std::int32_t ms) {
      EXPECT_EQ(ms, PauseMilliseconds);
      ++current_->sleeps;
    };
    Host.DrawSite = [](std::int32_t, std::int32_t, std::int32_t) { ++current_->paints; };
    Host.LastStep = lastStep;
  }
  ~ScriptedWindow() { current_ = nullptr; }

  // Clicks to dispatch in the given message processing (1 = the first of the
  // whole session), in order.
  void At(int processing, std::vector<Click> clicks) { script_[processing] = std::move(clicks); }
  // Called instead of a fixed script: decides the clicks of each processing.
  std::function<std::vector<Click>(int processing)> chooser;

  // What a click does, as the window's handlers do it. An error raised by a
  // handler is reported and the loop goes on, as the platform does.
  void Perform(Click click) {
    switch (click) {
      case Click::Start:
        try {
          ++starts;
          StartRun();
        } catch (const RunDepthError&) {
          ++refusedStarts;
        }
        break;
      case Click::StopContinue: ToggleRunning(); break;
      case Click::Exit: RequestExit(); break;
      case Click::Close: closed = true; break;
    }
  }

  int processings = 0;
  int sleeps = 0;
  int paints = 0;
  int starts = 0;
  int refusedStarts = 0;
  int maxDepth = 0;
  bool closed = false;
  // How each step went, judged from the flags as the step sees them after
  // its message processing.
  int runningSteps = 0;
  int pausedSteps = 0;
  int exits = 0;

 private:
  void Dispatch() {
    const int processing = ++processings;
    maxDepth = std::max(maxDepth, static_cast<int>(RunDepth()));
    std::vector<Click> clicks;
    if (chooser) {
      clicks = chooser(processing);
    } else if (const auto it = script_.find(processing); it != script_.end()) {
      clicks = it->second;
    }
    for (const Click click : clicks) Perform(click);
    if (ExitRequested == 1) {
      ++exits;
    } else if (Running != 1) {
      ++pausedSteps;
    } else {
      ++runningSteps;
    }
  }

  static inline ScriptedWindow* current_ = nullptr;
  std::map<int, std::vector<Click>> script_;
};

class RunControlTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetModelState(); }
};

constexpr std::int32_t ShortRun = 4;  // steps in a test run

// Draws a session must have made: two per site for each initial state, three
// per update for each running step.
std::uint32_t ExpectedDraws(int initialStates, int runningSteps) {
  return static_cast<std::uint32_t>(initialStates) * 2u * SiteCount +
         static_cast<std::uint32_t>(runningSteps) * 3u * SiteCount;
}

TEST_F(RunControlTest, ScriptedScenarios) {
  struct Case {
    std::string name;
    std::function<void()> beforeStart;             // clicks while idle
    std::vector<std::pair<int, std::vector<Click>>> script;
    int processings, runningSteps, pausedSteps, sleeps, initialStates;
    std::int32_t stepCounterAfter;
  };
  using enum Click;
  const std::vector<Case> cases = {
      {"left alone: every step runs", {}, {}, ShortRun, ShortRun, 0, 1, 1, ShortRun + 1},
      {"StopContinue while initialising: first step already paused, never resumed", {},
       {{1, {StopContinue}}}, ShortRun, 0, ShortRun, 1 + ShortRun, 1, ShortRun + 1},
      {"Exit clicked before Start: paints, waits, no step", [] { RequestExit(); }, {}, 1, 0, 0, 1, 1, 1},
      {"Exit while paused ends at the next processing", {},
       {{2, {StopContinue}}, {4, {Exit}}}, 4, 1, 2, 1 + 2, 1, 4},
      {"two StopContinue in one processing cancel out", {},
       {{2, {StopContinue, StopContinue}}}, ShortRun, ShortRun, 0, 1, 1, ShortRun + 1},
      {"StopContinue while idle does not pause the next run",
       [] {
         Running = 1;  // as a finished run leaves it
         ToggleRunning();
       },
       {},
       ShortRun, ShortRun, 0, 1, 1, ShortRun + 1},
      {"pause then resume", {}, {{2, {StopContinue}}, {3, {StopContinue}}},
       ShortRun, ShortRun - 1, 1, 2, 1, ShortRun + 1},
      // The nested run takes processings 3 .. 3 + ShortRun; its end leaves the
      // counter past the limit, so the interrupted run does one more step.
      {"Start during a run: nested run to its limit, then one more outer step", {},
       {{3, {Start}}}, 2 + ShortRun + 1, 2 + ShortRun + 1, 0, 2, 2, ShortRun + 2},
      {"Start during a paused run: the outer run's extra step is a paused second", {},
       {{2, {StopContinue}}, {3, {Start}}, {3 + ShortRun, {StopContinue}}},
       2 + ShortRun + 1, 1 + ShortRun - 1, 1 + 1 + 1, 2 + 1 + 2, 2, ShortRun + 2},
      {"Exit in a nested run ends both runs", {}, {{2, {Start}}, {4, {Exit}}}, 4, 1 + 1, 0, 2, 2, 2},
      {"closing the window during a run does not stop it", {}, {{2, {Close}}},
       ShortRun, ShortRun, 0, 1, 1, ShortRun + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetModelState();
    ScriptedWindow window(ShortRun);
    for (const auto& [processing, clicks] : c.script) window.At(processing, clicks);
    if (c.beforeStart) c.beforeStart();
    window.Perform(Click::Start);

    EXPECT_EQ(window.processings, c.processings);
    EXPECT_EQ(window.runningSteps, c.runningSteps);
    EXPECT_EQ(window.pausedSteps, c.pausedSteps);
    EXPECT_EQ(window.sleeps, c.sleeps);
    // Every initial state is painted in full; running steps add repaints.
    const int initialPaints = c.initialStates * VisibleSide * VisibleSide;
    if (c.runningSteps == 0) {
      EXPECT_EQ(window.paints, initialPaints);
    } else {
      EXPECT_GT(window.paints, initialPaints);
    }
    EXPECT_EQ(RandomCounter, ExpectedDraws(c.initialStates, c.runningSteps));
    EXPECT_EQ(StepCounter, c.stepCounterAfter);
    EXPECT_EQ(RunDepth(), 0);
  }
}

TEST_F(RunControlTest, StartsBeyondTheDepthBoundAreRefusedAndTheRunsGoOn) {
  ScriptedWindow window(ShortRun);
  window.chooser = [](int) { return std::vector<Click>{Click::Start}; };  // Start at every step
  window.Perform(Click::Start);

  EXPECT_EQ(window.maxDepth, MaxRunDepth);
  // The innermost run refuses a Start at each of its steps and runs them all;
  // every run around it then does its one extra step.
  EXPECT_EQ(window.refusedStarts, ShortRun);
  EXPECT_EQ(window.runningSteps, ShortRun + MaxRunDepth - 1);
  EXPECT_EQ(RandomCounter, ExpectedDraws(MaxRunDepth, ShortRun + MaxRunDepth - 1));
  EXPECT_EQ(RunDepth(), 0);
  EXPECT_EQ(StepCounter, ShortRun + MaxRunDepth);

  const RunDepthError error;
  EXPECT_NE(std::string(error.what()).find("64"), std::string::npos) << error.what();
}

// Random sessions of clicks: whatever the order, the runs end, every cell
// stays D or C, the draws add up to the initial states and running steps
// made, and no state leaks out of a run.
TEST_F(RunControlTest, ClickStormKeepsTheInvariants) {
  constexpr int Sessions = 150;
  constexpr std::int32_t StormRun = 2;
  for (int session = 0; session < Sessions; ++session) {
    SCOPED_TRACE("session " + std::to_string(session));
    ResetModelState();
    std::mt19937 random(static_cast<std::uint32_t>(session));
    auto pick = [&] {
      const int r = static_cast<int>(random() % 100);
      if (r < 12) return Click::Start;
      if (r < 55) return Click::StopContinue;
      if (r < 62) return Click::Exit;
      return Click::Close;
    };
    ScriptedWindow window(StormRun);
    window.chooser = [&](int) {
      std::vector<Click> clicks;
      const int count = static_cast<int>(random() % 4) == 0 ? 1 + static_cast<int>(random() % 2) : 0;
      for (int i = 0; i < count; ++i) clicks.push_back(pick());
      return clicks;
    };
    // Two Starts from the idle window, with idle clicks before each.
    for (int start = 0; start < 2; ++start) {
      for (int idle = static_cast<int>(random() % 3); idle > 0; --idle) {
        const Click click = pick();
        if (click != Click::Start) window.Perform(click);
      }
      window.Perform(Click::Start);
      ASSERT_EQ(RunDepth(), 0);
    }

    EXPECT_LE(window.maxDepth, MaxRunDepth);
    EXPECT_EQ(RandomCounter,
              ExpectedDraws(window.starts - window.refusedStarts, window.runningSteps));
    EXPECT_LE(StepCounter, StormRun + 1 + window.maxDepth);
    EXPECT_GE(StepCounter, 1);
    for (const std::int16_t cell : Lattice) ASSERT_TRUE(cell == 0 || cell == 1);
    EXPECT_TRUE(Running == 0 || Running == 1);
  }
}

}  // namespace
