#pragma once

#include <QString>
#include <csignal>
#include <cstdint>

#include "batch/batch_options.h"
#include "batch/run_console.h"

// The file name of the picture of `step`: every "{step}" in the pattern
// replaced by the step number in decimal.
QString SnapshotName(const QString& pattern, std::int64_t step);

// One CSV row, with its line end: step,c_sites,c_fraction. The fraction has
// eight decimals, enough to tell every count apart, and a '.' whatever the
// locale.
QByteArray CsvRow(std::int64_t step, std::int64_t cSites, std::int64_t sites);
inline constexpr char CsvHeader[] = "step,c_sites,c_fraction\n";

// Runs the plan: a fresh coordgame::Simulation of plan.parameters (its draw
// counter at 0, so with the defaults the window's first run after program
// start) for plan.steps steps, writing the CSV rows and pictures the plan asks
// for. The progress and the summary name the parameters that differ from the
// defaults.
//
// Outputs are written to a temporary file beside their name and renamed into
// place when complete, so a name holds either its old content or a whole new
// file. Every output is tried before the first step, so a name that cannot be
// written fails at once, not after the run.
//
// Between steps the run looks at `stop`: once it is non-zero the run ends
// after the step under way, with the CSV row and the picture of that step as
// if it were the last.
//
// Returns the exit code: ExitOk once the last step is reached; ExitOutputError
// when an output could not be written (the run stops there, the CSV keeps its
// rows so far); 128 + the signal number when stopped before the last step.
int RunBatch(const BatchPlan& plan, RunConsole& console, const volatile std::sig_atomic_t& stop);
