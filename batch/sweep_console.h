#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "batch/run_console.h"

namespace coordgame {

// The figures one progress report of a sweep shows.
struct SweepFigures {
  std::int64_t done = 0;       // runs finished (this time)
  std::int64_t total = 0;      // runs to do this time
  double seconds = 0;          // since the sweep began
  double workDone = 0;         // site updates done, finished and in-flight runs
  double workTotal = 0;        // site updates of every run to do
  // The in-flight run expected to finish last; run < 0 when none.
  std::int64_t slowestRun = -1;
  std::int64_t slowestStep = 0;
  std::int64_t steps = 0;      // steps of each run
};

// One line of progress, without line end: runs done of total, runs per
// second, the time left (from the work done so far, which counts the steps
// of runs in flight and each run's sites) and the slowest run in flight.
std::string FormatSweepProgress(ProgressStyle style, const SweepFigures& figures);

// When a sweep reports: a redrawn bar on a terminal (a few times a second),
// else a line at every tenth of the runs and at least every minute.
class SweepConsole {
 public:
  SweepConsole(ProgressStyle style, std::FILE* out);

  // Whether a report would show now for these runs done.
  bool Due(std::int64_t done, std::int64_t total) const;
  void Report(const SweepFigures& figures);
  // A line of information; shown unless quiet.
  void Note(const std::string& text);
  // A line saying what went wrong; always shown.
  void Error(const std::string& text);

 private:
  using Clock = std::chrono::steady_clock;
  void Print(const std::string& text);

  ProgressStyle style_;
  std::FILE* out_;
  Clock::time_point lastShown_ = Clock::now();
  std::int64_t lastTenth_ = 0;
  bool barShown_ = false;
};

}  // namespace coordgame
