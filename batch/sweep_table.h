#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "batch/shard.h"
#include "run/sweep.h"
#include "run/table.h"

namespace coordgame {

// Reading back what an earlier run of a sweep left, for --resume. The
// tables' format is run/table.h's.

// What an earlier sweep left for --resume.
struct ResumePoint {
  std::unordered_set<std::int64_t> done;  // runs in the summary
  std::int64_t summaryBytes = 0;          // the summary's whole rows, header included
  std::int64_t csvBytes = 0;              // the runs table's rows of those runs
};

// The summary an earlier run of the same command left: its header must be
// SummaryHeader() (MeasuredSummaryHeader() when `measured`), and each row a
// run of this sweep and shard, with the same parameters, steps and number of
// runs and the sweep's `identity` (SweepIdentity), each run once. A last row
// without its line end (a killed writer) is left out. Nullopt and one
// sentence in `error` naming the file and the difference when the summary is
// of another sweep.
std::optional<ResumePoint> ReadSummaryToResume(std::string_view text, std::string_view name,
                                               const SweepAxes& axes, std::int64_t steps,
                                               const Shard& shard, std::string_view identity,
                                               bool measured, std::string& error);

// Finds how much of the runs table belongs to the runs in point.done:
// every row of those runs comes before anything else (rows of a run whose
// summary row a killed writer never wrote, a cut line), which is cut. Each
// of those runs must have all its RowsPerRun rows, and in the long table
// each of them the sweep's `identity`. Sets point.csvBytes; false and one
// sentence in `error` when the table is not the one that goes with the
// summary (other columns or sweep, a run missing, incomplete or after
// others).
bool FindRunsTableToResume(std::string_view text, std::string_view name, bool longTable,
                           std::string_view identity, ResumePoint& point, std::string& error);

}  // namespace coordgame
