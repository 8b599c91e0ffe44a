#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "model/parameters.h"

// Run control: a run executes on the window's thread inside the Start
// handler. Once at the top of every step it lets the host dispatch pending
// messages; that is where Start, StopContinue and Exit take effect.

// 1: the run advances; anything else: paused. Set to 1 by StartRun.
extern std::int32_t Running;
// 1: the current run and every later one end at their next step. A latch:
// nothing sets it back to 0.
extern std::int32_t ExitRequested;
// Number of the current step; one counter shared by all runs, nested ones too.
extern std::int32_t StepCounter;
// Elementary updates per running step, stored anew at every running step.
extern std::int32_t SitesPerStep;
// Elementary updates done so far in the current step.
extern std::int32_t UpdateCounter;

inline constexpr std::int32_t MaxSteps = coordgame::DefaultSteps;
inline constexpr std::int32_t PauseMilliseconds = 1000;

// A Start during a run nests a new run on the same stack. Deeper than this
// the Start is refused with RunDepthError, so no sequence of clicks can
// exhaust the stack; the interrupted run goes on. The window words the
// refusal for its user.
inline constexpr std::int32_t MaxRunDepth = 64;

class RunDepthError : public std::runtime_error {
 public:
  RunDepthError();
};

// Runs started and not yet ended (nested runs count one each).
std::int32_t RunDepth();

// Builds and paints the initial state, waits a second, sets Running and runs
// RunLoop. Returns when the run it started has ended.
void StartRun();

// Fills PayoffTable, then steps from 1 to Host.LastStep: process messages,
// end if ExitRequested, sleep a second if paused, otherwise SitesPerStep
// updates.
void RunLoop();

// What the StopContinue and Exit buttons do, with or without a run.
void ToggleRunning();
void RequestExit();
