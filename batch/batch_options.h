#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

#include "batch/shard.h"
#include "run/sweep.h"
#include "model/measurement.h"
#include "model/simulation.h"
#include "picture/lattice_picture.h"

namespace coordgame {

// What a coordgame-batch run is asked to do, read from its command line.

struct BatchPlan {
  // The run's parameters; the defaults are the window's run.
  coordgame::Parameters parameters;
  // Monte Carlo steps (L x L updates each) after the initial state; 0 runs the
  // initial state only.
  std::int64_t steps = DefaultSteps;
  // Empty: no time series; "-": standard output.
  QString csvPath;
  // A row every this many steps (besides step 0 and the last step); >= 1.
  std::int64_t every = 1;
  // Empty: no pictures. "{step}" in the name stands for the step number.
  QString snapshotPath;
  // 0: a picture of the last step only; otherwise also one at every multiple
  // of this, step 0 included. Needs "{step}" in snapshotPath.
  std::int64_t snapshotEvery = 0;
  Region region = Region::Full;
  // Empty: no chart. A single run's chart is its C share against the step; a
  // sweep's is drawn from its summary. ".png" or ".svg" chooses the format.
  QString plotPath;
  bool quiet = false;
  // Empty: no checkpoints. The file the run keeps its state in (at a stop,
  // every checkpointEvery steps and every checkpointInterval seconds, each
  // when > 0); with `resume` the run goes on from it when it exists.
  QString checkpointPath;
  std::int64_t checkpointEvery = 0;
  double checkpointInterval = 0.0;
  // Empty: a new run. The checkpoint a single run goes on from.
  QString restartPath;
  // --measure-from / --measure-every: measure every run from step
  // window.from on, every window.every steps (MeasurementWindowError holds
  // for steps); a single run reports its statistics, a sweep's summary gains
  // their columns.
  bool measure = false;
  MeasurementWindow window;

  // The values of each parameter: one run when each has one value, a sweep
  // over their Cartesian product otherwise.
  coordgame::SweepAxes axes;
  // Empty: no summary. One row per run of a sweep.
  QString summaryPath;
  // Threads for a sweep; 0: SLURM_CPUS_PER_TASK when set, else every core
  // this process may use (ApplyEnvironment fills it in).
  int jobs = 0;
  // The part of the sweep to run; the whole when not given (ApplyEnvironment
  // takes it from a Slurm array task then).
  coordgame::Shard shard;
  bool shardGiven = false;
  // Go on from the summary an earlier run of the same command left.
  bool resume = false;
  // Run a sweep of more than MaxRunsUnasked runs.
  bool yes = false;
};

// Sweeps bigger than this need --yes: a mistyped range (1:1000000 for the
// seeds and a list of temptations, say) would otherwise start weeks of work.
inline constexpr std::int64_t MaxRunsUnasked = 1'000'000;

// Whether the plan is a sweep, run by RunSweep: more than one run, or a
// summary, a shard or --resume asked for. Otherwise it is the single run of
// RunBatch.
bool IsSweep(const BatchPlan& plan);

// Fills in what the environment decides when the command line does not:
// the threads (SLURM_CPUS_PER_TASK, else the cores this process may use) and,
// for a sweep (IsSweep), the shard (a Slurm array task's); a single run stays
// a single run in an array task. `variable` is getenv in the program. False
// with one sentence in `error` for values that make no sense.
bool ApplyEnvironment(BatchPlan& plan, const std::function<const char*(const char*)>& variable,
                      QString& error);

struct ParsedArguments {
  enum class Action {
    Run,         // plan holds the run
    ShowHelp,    // text holds the help
    ShowVersion, // text holds the version line
    UsageError,  // text holds one line saying what is wrong
  };
  Action action = Action::UsageError;
  BatchPlan plan;
  QString text;
};

// Reads the arguments (the program name first, as QCoreApplication::arguments()
// gives them). Never prints and never exits: the caller decides what to show.
ParsedArguments ParseBatchArguments(const QStringList& arguments);

// Exit codes of coordgame-batch.
inline constexpr int ExitOk = 0;
inline constexpr int ExitOutputError = 1;
inline constexpr int ExitUsageError = 2;

}  // namespace coordgame
