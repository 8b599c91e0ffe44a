#pragma once

#include <cstdint>

#include "model/measurement.h"
#include "model/simulation.h"

// The one run loop every front end uses (the runner's single run, every run
// of a sweep, the lab's worker, the Python module): per step it updates, then
// records what is due through the front end's hooks (chart point, table row,
// picture, progress) and looks for a stop before the next step.

namespace coordgame {

// What is recorded, and when. Each step is recorded at most once per kind.
struct RecordPlan {
  std::int64_t steps = 0;         // the last step
  bool rows = false;              // table rows: step 0, every `every` steps and the last
  std::int64_t every = 1;         // >= 1
  bool pictures = false;          // pictures: the last step, and every `pictureEvery` steps
  std::int64_t pictureEvery = 0;  // 0: the last step only
  // A run stopped early records its last step as if it were the last (a
  // signal ends a single run with its row and picture); otherwise it is
  // abandoned as it stands (a sweep's cancelled run).
  bool recordAtStop = false;
  // Checkpoints: after the records of every `checkpointEvery` steps (0:
  // none by count) and of every step at which the hooks say one is due (a
  // clock), and at a stop instead of the stop's records when
  // `checkpointAtStop` (a checkpoint then stands for the rest of the run).
  // None at the last step: the run is complete.
  std::int64_t checkpointEvery = 0;
  bool checkpointAtStop = false;
  // The run goes on from a checkpoint: its first step's records were made
  // by the run that saved it.
  bool resumed = false;
  // The steps a measurement records, when the run is given one: the state
  // after each step the window measures (step 0: the initial state).
  MeasurementWindow window;
};

// Where a front end plugs into the loop. Each hook has a default that does
// nothing; one that returns false fails the run (the hook keeps the reason).
class RunHooks {
 public:
  virtual ~RunHooks() = default;
  // Every step, 0 included, first of the step's records: chart points,
  // running figures.
  virtual void Point(std::int64_t step, std::int64_t cSites) { (void)step, (void)cSites; }
  virtual bool Row(std::int64_t step, std::int64_t cSites, std::int64_t sites) {
    (void)step, (void)cSites, (void)sites;
    return true;
  }
  virtual bool Picture(const Simulation& simulation, std::int64_t step) {
    (void)simulation, (void)step;
    return true;
  }
  // Every step after 0, last of its records; the hook decides whether to show it.
  virtual void Progress(std::int64_t step, std::int64_t cSites) { (void)step, (void)cSites; }
  // Looked at before every step; true ends the run there.
  virtual bool StopRequested() { return false; }
  // Looked at after every step's records but the last: whether a checkpoint
  // is due besides the plan's count.
  virtual bool CheckpointDue() { return false; }
  // Saves the simulation's state with whatever the front end keeps beside it.
  virtual bool Checkpoint(const Simulation& simulation) {
    (void)simulation;
    return true;
  }
};

// Records a run's steps as its plan says; for a loop that steps on its own
// pace (the lab's worker), RunSteps below for one that does not.
class RunRecorder {
 public:
  // `measurement`, when given, records the steps plan.window measures.
  RunRecorder(const RecordPlan& plan, RunHooks& hooks, Measurement* measurement = nullptr)
      : plan_(plan), hooks_(hooks), measurement_(measurement) {}
  // Records what is due at simulation.StepsDone(), the measurement first;
  // `last` adds the last step's row and picture. False when a hook failed.
  bool Record(const Simulation& simulation, bool last);
  // Takes `step` as recorded in every kind: a resumed run's first step.
  void Recorded(std::int64_t step) {
    lastPoint_ = lastRow_ = lastPicture_ = lastProgress_ = lastMeasured_ = step;
  }

 private:
  const RecordPlan& plan_;
  RunHooks& hooks_;
  Measurement* measurement_;
  std::int64_t lastPoint_ = -1, lastRow_ = -1, lastPicture_ = -1, lastProgress_ = -1;
  std::int64_t lastMeasured_ = -1;
};

enum class RunEnd {
  Complete,  // reached plan.steps
  Stopped,   // StopRequested before the last step
  Failed,    // a hook returned false
};

// Records step 0 of a simulation in its initial state (unless plan.resumed),
// then steps and records up to plan.steps, checkpointing as planned and
// stopping early when the hooks ask to. The simulation's StepsDone() tells
// where it ended. `measurement`, when given, records the steps plan.window
// measures.
RunEnd RunSteps(Simulation& simulation, const RecordPlan& plan, RunHooks& hooks,
                Measurement* measurement = nullptr);

}  // namespace coordgame
