#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

#include "model/run_control.h"
#include "model/simulation.h"

// What a coordgame-batch run is asked to do, read from its command line.

enum class Region {
  Corner,  // the window's picture: the top-left min(L, 200) squared sites, 4 x 4 pixels each
  Full,    // all L x L sites, one pixel each
};

struct BatchPlan {
  // The run's parameters; the defaults are the window's run.
  coordgame::Parameters parameters;
  // Monte Carlo steps (L x L updates each) after the initial state; 0 runs the
  // initial state only.
  std::int64_t steps = MaxSteps;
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
  bool quiet = false;
};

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
