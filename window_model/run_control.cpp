/*
 * Drives runs from the Start handler: each step dispatches messages first, and clicks handled
 * there change the globals that the loop reads next. Nested runs share those globals; only the
 * depth count tells them apart.
 */
#include "window_model/run_control.h"

#include "model/geometry.h"
#include "window_model/host.h"
#include "window_model/lattice.h"
#include "window_model/update.h"

std::int32_t Running;
std::int32_t ExitRequested;
std::int32_t StepCounter;
std::int32_t SitesPerStep;
std::int32_t UpdateCounter;

namespace {
std::int32_t depth;

struct DepthGuard {
  DepthGuard() { ++depth; }
  ~DepthGuard() { --depth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
};
}  // namespace

RunDepthError::RunDepthError()
    : std::runtime_error("run depth bound of " + std::to_string(MaxRunDepth) + " nested runs reached") {}

std::int32_t RunDepth() { return depth; }

void StartRun() {
  if (depth >= MaxRunDepth) throw RunDepthError();
  // Taken after the depth check, so a refused Start leaves depth and lattice untouched; its
  // destructor also restores depth when an exception unwinds.
  const DepthGuard guard;
  BuildInitialState();
  Host.Sleep(PauseMilliseconds);
  Running = 1;
  RunLoop();
}

void RunLoop() {
  FillPayoffTable();
  StepCounter = 1;
  while (StepCounter <= Host.LastStep) {
    // A nested run that finishes here leaves StepCounter at LastStep + 1, so the interrupted run
    // does at most this one step more.
    Host.ProcessMessages();
    if (ExitRequested == 1) return;
    if (Running != 1) {
      Host.Sleep(PauseMilliseconds);
    } else {
      SitesPerStep = SiteCount;
      UpdateCounter = 0;
      UpdateSites(SitesPerStep);
      UpdateCounter = SitesPerStep;
    }
    // Paused passes count as steps too.
    ++StepCounter;
  }
}

void ToggleRunning() { Running = 1 - Running; }

void RequestExit() { ExitRequested = 1; }
