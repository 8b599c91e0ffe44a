// The run loop's checkpoints and measurements. Checkpoints: when they come (by count, by the front end's
// clock, at a stop instead of the stop's records, never at the last step),
// and a resumed run that records nothing twice.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "model/measurement.h"
#include "model/simulation.h"
#include "run/run_loop.h"

namespace {

using coordgame::RecordPlan;
using coordgame::RunEnd;
using coordgame::RunHooks;
using coordgame::Simulation;

// Writes down every record and checkpoint as "row 3", "checkpoint 4", ...
class Journal : public RunHooks {
 public:
  bool Row(std::int64_t step, std::int64_t, std::int64_t) override { return Note("row", step); }
  bool Picture(const Simulation&, std::int64_t step) override { return Note("picture", step); }
  bool StopRequested() override { return stopBefore >= 0 && steps >= stopBefore; }
  bool CheckpointDue() override { return dueAt.size() > 0 && dueAt.front() == steps && Pop(); }
  bool Checkpoint(const Simulation& simulation) override {
    return Note("checkpoint", simulation.StepsDone());
  }
  void Progress(std::int64_t step, std::int64_t) override { steps = step; }

  bool Note(const char* what, std::int64_t step) {
    entries.push_back(std::string(what) + " " + std::to_string(step));
    return true;
  }
  bool Pop() {
    dueAt.erase(dueAt.begin());
    return true;
  }

  std::int64_t steps = 0;
  std::int64_t stopBefore = -1;     // StopRequested once this many steps are done
  std::vector<std::int64_t> dueAt;  // steps after which the clock says one is due
  std::vector<std::string> entries;
};

TEST(RunLoopTest, CheckpointsComeByCountByClockAndAtAStop) {
  struct Case {
    const char* name;
    RecordPlan plan;
    std::int64_t stopBefore;
    std::vector<std::int64_t> dueAt;
    std::int64_t startAt;  // > 0: resumed from a simulation at this step
    std::vector<std::string> entries;
  };
  RecordPlan every2;
  every2.steps = 5, every2.rows = true, every2.every = 2, every2.checkpointEvery = 2;
  RecordPlan atStop = every2;
  atStop.checkpointEvery = 0, atStop.checkpointAtStop = true, atStop.recordAtStop = true;
  RecordPlan resumed = every2;
  resumed.resumed = true, resumed.pictures = true;
  const Case cases[] = {
      {"every 2 steps, none at the last", every2, -1, {}, 0,
       {"row 0", "row 2", "checkpoint 2", "row 4", "checkpoint 4", "row 5"}},
      {"by the clock too, but not at the last step", every2, -1, {1, 5}, 0,
       {"row 0", "checkpoint 1", "row 2", "checkpoint 2", "row 4", "checkpoint 4", "row 5"}},
      {"at a stop instead of its records", atStop, 3, {}, 0, {"row 0", "row 2", "checkpoint 3"}},
      {"resumed at step 2: nothing of step 2 again", resumed, -1, {}, 2,
       {"row 4", "checkpoint 4", "row 5", "picture 5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    coordgame::Parameters p;
    p.side = 8;
    Simulation simulation(p);
    simulation.BuildInitialState();
    for (std::int64_t i = 0; i < c.startAt; ++i) simulation.Step();
    Journal journal;
    journal.steps = c.startAt;
    journal.stopBefore = c.stopBefore;
    journal.dueAt = c.dueAt;
    const RunEnd end = coordgame::RunSteps(simulation, c.plan, journal);
    EXPECT_EQ(end, c.stopBefore >= 0 ? RunEnd::Stopped : RunEnd::Complete);
    EXPECT_EQ(journal.entries, c.entries);
  }
}

// Remembers every step's C count.
using coordgame::Measurement;
using coordgame::MeasurementWindow;
using coordgame::Parameters;
using coordgame::Quantity;

class Counts : public RunHooks {
 public:
  void Point(std::int64_t step, std::int64_t cSites) override {
    if (step >= static_cast<std::int64_t>(c.size())) c.resize(step + 1);
    c[step] = cSites;
  }
  std::vector<std::int64_t> c;
};

// The loop measures exactly the window's steps, step 0 included when the
// window starts there, and nothing when it is given no measurement.
TEST(RunLoopTest, MeasuresTheWindowsSteps) {
  struct Case {
    MeasurementWindow window;
    std::int64_t samples;
  };
  for (const Case c : {Case{{0, 1}, 41}, Case{{10, 5}, 7}, Case{{40, 3}, 1}}) {
    SCOPED_TRACE(c.window.from);
    Parameters p;
    p.side = 8;
    p.initialC = 0.5;
    p.noise = 1.0;
    Simulation simulation(p);
    simulation.BuildInitialState();
    RecordPlan plan;
    plan.steps = 40;
    plan.window = c.window;
    Counts hooks;
    Measurement measurement(p.side, p.noise);
    ASSERT_EQ(coordgame::RunSteps(simulation, plan, hooks, &measurement), RunEnd::Complete);
    EXPECT_EQ(measurement.Count(), c.samples);
    double sum = 0.0;
    for (std::int64_t step = c.window.from; step <= plan.steps; step += c.window.every) {
      sum += static_cast<double>(hooks.c[step]) / 64.0;
    }
    EXPECT_DOUBLE_EQ(measurement.Summarise().quantity[static_cast<int>(Quantity::C)].mean,
                     sum / static_cast<double>(c.samples));
  }
}

}  // namespace
