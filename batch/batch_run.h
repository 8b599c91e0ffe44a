#pragma once

#include <QString>
#include <csignal>
#include <cstdint>
#include <vector>

#include "batch/batch_options.h"
#include "batch/run_console.h"

namespace coordgame {

// The file name of the picture of `step`: every "{step}" in the pattern
// replaced by the step number in decimal.
QString SnapshotName(const QString& pattern, std::int64_t step);

// One output of a run or a sweep: its option and the file it names.
struct NamedOutput {
  QString option;
  QString name;
};
// Empty when the outputs are all different files; otherwise the message for
// the first two that are one file, however spelled ("--summary same.svg and
// --plot same.svg are the same file; each output needs a file of its own").
// A single run and a sweep ask it of every output before writing anything.
QString SameOutputFile(const std::vector<NamedOutput>& outputs);

// The whole numbers written in `name`, in order ("run-3-step-40.png": 3, 40):
// the runs and steps a picture of that name can be of.
std::vector<std::int64_t> NumbersIn(const QString& name);

// Runs the plan: a fresh coordgame::Simulation of plan.parameters (its draw
// counter at 0, so with the defaults the window's first run after program
// start) for plan.steps steps through RunSteps, writing the series rows
// (run/table.h) and pictures the plan asks for. The progress and the summary name the parameters that differ from the
// defaults.
//
// Outputs are written as coordgame::OutputFile writes them: a named file
// through a temporary file beside it, renamed into place when complete, so a
// name holds either its old content or a whole new file; "-" (standard
// output), devices and FIFOs directly. Two outputs that are one file, also
// through different spellings or a picture a stop could add, are refused
// before anything is written (ExitUsageError). Every output is tried before
// the first step, so a name that cannot be written fails at once, not after
// the run.
//
// Between steps the run looks at `stop`: once it is non-zero the run ends
// after the step under way, with the CSV row and the picture of that step as
// if it were the last.
//
// Returns the exit code: ExitOk once the last step is reached; ExitOutputError
// when an output could not be written: the run stops there, the error names
// the file and the system's reason, and a CSV file is put in place with every
// whole row written before the failure (a second line says how many), or left
// as it was when there is none; 128 + the signal number when stopped before
// the last step; 128 + SIGPIPE, with no message, when the CSV goes to a pipe
// whose reader has stopped reading.
int RunBatch(const BatchPlan& plan, RunConsole& console, const volatile std::sig_atomic_t& stop);

}  // namespace coordgame
