#pragma once

#include <QImage>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "model/checkpoint.h"
#include "model/measurement.h"
#include "model/simulation.h"

namespace coordgame {

// A run's state after one of its steps, as the worker hands it to the window:
// the finished picture and the figures, taken between two steps.
struct RunSnapshot {
  std::uint64_t runId = 0;   // 0 before the first run is built; one more for every Build or Adopt
  Parameters parameters;     // of that run
  std::int64_t step = 0;     // steps done
  std::int64_t cSites = 0;   // C sites after `step` steps
  std::int64_t sites = 0;    // side * side
  // The whole lattice after `step` steps: side x side pixels, site (x, y) at
  // column x, row y; Indexed8 with index 0 (D) black, 1 (C) white
  // (picture/'s RenderLatticeInto).
  QImage picture;
  // The step the run's series begins at: 0 for a run built here; for an
  // adopted state, the first step whose count it holds (a runner's
  // checkpoint's own step).
  std::int64_t seriesFrom = 0;
  // C sites after each step since the run's previous snapshot, ending at
  // `step`; in the first snapshot of a run, from step seriesFrom.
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
// waits for a step; a threaded renderer in the usual Qt shape. The window
// sets the inputs through this object's methods, which store them under a
// mutex, wake the worker through a condition variable and return at once.
// The worker owns the Simulation and hands every snapshot to `show`, on its
// own thread; `show` must only pass it on (post it to the window's thread).
// The destructor stops the worker and waits for it.
//
// The worker alone sets the pace of the pictures: it hands over a snapshot at
// most FramesPerSecond times a second while it runs, and whenever it stops to
// wait (paused, after Step, after Build, at the last step). Drawing the
// picture costs one pass over the lattice, so at most 60 a second leave the
// run's speed as it is. Snapshots are never dropped once handed over (each
// carries the counts since the one before), so the worker bounds how many
// wait: while it runs, it draws into one of two pictures and skips a frame
// when the window still holds both (the counts wait for the next one); a
// stop is always handed over, in a third picture if need be.
//
// Between steps it waits on the condition variable, never spinning: at one
// step a second the worker sleeps between steps.
class LabRun {
 public:
  static constexpr int FramesPerSecond = 60;
  static constexpr auto FrameInterval =
      std::chrono::microseconds(1'000'000 / FramesPerSecond);

  explicit LabRun(std::function<void(RunSnapshot)> show = {});
  // Stops the worker after the step under way and waits for it.
  ~LabRun();
  LabRun(const LabRun&) = delete;
  LabRun& operator=(const LabRun&) = delete;

  // A new Simulation with these parameters in its initial state, paused at
  // step 0; the run before is dropped with whatever steps were pending. The
  // parameters must be valid (ParameterError empty).
  void Build(const Parameters& parameters);
  // Goes on from `simulation`, paused at the step it stands at, as a new run:
  // its first snapshot's newCounts are `counts`, the C count after every step
  // from `from` to simulation->StepsDone() (the caller checks that there is
  // one for each step and the last is CSites()).
  void Adopt(std::unique_ptr<Simulation> simulation, std::int64_t from,
             std::vector<std::int64_t> counts);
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

  // Waits until the worker has nothing left to do (every command carried
  // out, its last snapshot handed to `show`, not running) or `timeout`
  // passes; true if it is idle.
  bool WaitIdle(std::chrono::milliseconds timeout);

  // The inputs the window sets and the worker reads, under one mutex (lab_run.cpp).
  struct Inputs;

 private:
  std::unique_ptr<Inputs> inputs_;
  std::thread thread_;
};

}  // namespace coordgame
