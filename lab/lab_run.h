#pragma once

#include <QImage>
#include <QString>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "lab/lab_pacing.h"
#include "model/checkpoint.h"
#include "model/measurement.h"
#include "model/simulation.h"

namespace coordgame {

// A run's state as the window may see it, taken consistently between two
// steps.
struct RunSnapshot {
  std::uint64_t runId = 0;   // 0 before the first run is built; one more for every Build
  Parameters parameters;     // of that run
  std::int64_t step = 0;     // steps done
  std::int64_t cSites = 0;   // C sites after `step` steps
  std::int64_t sites = 0;    // side * side
  // The whole lattice after `step` steps: side x side pixels, site (x, y) at
  // column x, row y; Indexed8 with index 0 (D) black, 1 (C) white.
  QImage picture;
  // C sites after each step since the previous Take(), ending at `step`;
  // for a run new since then, from step 0.
  std::vector<std::int64_t> newCounts;
  // The C share and the rest measured from the step SetMeasureFrom set on,
  // up to `step` (run/run_loop's measurement of the steps the window holds);
  // samples 0 before the first.
  Measurement::Summary measured;
  bool running = false;      // stepping on its own (false when paused, waiting or finished)
  bool finished = false;     // reached MaxLabSteps
  QString error;             // why the last Build failed; empty when it did not
};

// A lab run ends here: coordgame-batch's default length, and the series of
// C counts stays a few megabytes.
inline constexpr std::int64_t MaxLabSteps = DefaultSteps;

// The simulation on a worker thread of its own, so that the window never
// waits for a step. The worker owns the Simulation; the window talks to it
// only through this object's methods, which return at once, and learns of
// the run's progress through snapshots.
//
// The worker publishes a snapshot at most FramesPerSecond times a second
// while it runs, and whenever it stops to wait (paused, after Step, after
// Build, at the last step); after each publication it calls `published` on
// the worker thread, which must only hand the news over (post an event).
// Making the picture costs one pass over the lattice, so at most 60 a second
// leave the run's speed as it is.
//
// Between steps it waits on a condition variable, never spinning: at one
// step a second the worker sleeps between steps.
class LabRun {
 public:
  static constexpr int FramesPerSecond = 60;

  explicit LabRun(std::function<void()> published = {});
  // Stops the worker after the step under way. Should that step take longer
  // than a second (a huge lattice), the worker is left to end on its own
  // and the destructor returns, so that closing the window is never held up.
  ~LabRun();
  LabRun(const LabRun&) = delete;
  LabRun& operator=(const LabRun&) = delete;

  // A new Simulation with these parameters in its initial state, paused at
  // step 0; the run before is dropped with whatever steps were pending. The
  // parameters must be valid (ParameterError empty).
  void Build(const Parameters& parameters);
  // Goes on from `simulation`, paused at the step it stands at, as a run new
  // since the last Take(): its first snapshot's newCounts are `counts`, the C
  // count after every step from 0 to simulation->StepsDone() (the caller
  // checks that there is one for each step and the last is CSites()).
  void Adopt(std::unique_ptr<Simulation> simulation, std::vector<std::int64_t> counts);
  // Steps on its own at the set rate, or pauses after the step under way.
  // Either way the steps StepOnce queued and not yet begun are dropped.
  void SetRunning(bool running);
  // Pauses, then takes one more step.
  void StepOnce();
  // Measures every step from `from` on, afresh: the steps already measured are
  // forgotten. Kept for the runs built or adopted later.
  void SetMeasureFrom(std::int64_t from);
  // Steps per second; 0: as fast as possible.
  void SetRate(double stepsPerSecond);

  // Pauses after the step under way and returns the state it stands at as a
  // checkpoint (SaveCheckpoint) with `annexes`, and its step in `step`;
  // nullopt when there is no run or the worker does not answer within
  // `timeout`.
  std::optional<std::string> SaveState(const std::vector<CheckpointAnnex>& annexes,
                                       std::int64_t& step, std::chrono::milliseconds timeout);

  // The latest snapshot; its newCounts are handed over only once.
  RunSnapshot Take();
  // Waits until the worker has nothing left to do (every command carried
  // out, not running) or `timeout` passes; true if it is idle.
  bool WaitIdle(std::chrono::milliseconds timeout);

  // What the window and the worker share, under one mutex (lab_run.cpp).
  struct Shared;

 private:
  // Owned jointly with the worker, which may outlive this object (see the
  // destructor).
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace coordgame
