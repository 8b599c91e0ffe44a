#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "batch/shard.h"
#include "batch/sweep.h"

namespace coordgame {

// The tables of a sweep. Every number is written as the shortest decimal
// that reads back as the same double (FormatParameterValue), so a table read
// back gives exactly the parameters and shares of the run.

// --csv of a sweep of more than one run: one row per recorded step.
inline constexpr std::string_view RunsTableHeader =
    "run,side,temptation,sucker,noise,initial_c,seed,step,c_sites,c_fraction\n";
// --csv of a sweep of one run: the single run's three columns.
inline constexpr std::string_view SeriesHeader = "step,c_sites,c_fraction\n";
// --summary: one row per run. half_step is the first step (0 included) at
// which at least half the sites are C, empty if none; runs is the sweep's
// number of runs, so that a merge can tell which are missing; c_fraction_min
// is the lowest C share of the run and min_step the first step it was
// reached at; seconds the run's wall time, the only column that differs from
// one sweep to the next.
inline constexpr std::string_view SummaryHeader =
    "run,side,temptation,sucker,noise,initial_c,seed,steps,c_sites_final,c_fraction_final,"
    "half_step,runs,c_fraction_min,min_step,seconds\n";

// "run,side,temptation,sucker,noise,initial_c,seed," of one run.
std::string RunFields(std::int64_t run, const Parameters& parameters);

// The fields of one CSV line of ours, split at every comma (no quoting).
std::vector<std::string_view> SplitFields(std::string_view line);

// What a run leaves in the summary.
struct RunOutcome {
  std::int64_t run = 0;
  Parameters parameters;
  std::int64_t steps = 0;
  std::int64_t sites = 0;
  std::int64_t cSitesFinal = 0;
  std::int64_t halfStep = -1;  // -1: never
  std::int64_t cSitesMin = 0;
  std::int64_t minStep = 0;
  double seconds = 0;
};

// One summary row, with its line end.
std::string SummaryLine(const RunOutcome& outcome, std::int64_t runs);

// One row of the runs table: `fields` is RunFields of the run, empty for the
// single run's three columns.
std::string SeriesRow(std::string_view fields, std::int64_t step, std::int64_t cSites,
                      std::int64_t sites);

// What an earlier sweep left for --resume.
struct ResumePoint {
  std::unordered_set<std::int64_t> done;  // runs in the summary
  std::int64_t summaryBytes = 0;          // the summary's whole rows, header included
  std::int64_t csvBytes = 0;              // the runs table's rows of those runs
};

// The summary an earlier run of the same command left: its header must be
// SummaryHeader, and each row a run of this sweep and shard, with the same
// parameters, steps and number of runs, each run once. A last row without its
// line end (a killed writer) is left out. Nullopt and one sentence in
// `error` naming the file and the difference when the summary is of another
// sweep.
std::optional<ResumePoint> ReadSummaryToResume(std::string_view text, std::string_view name,
                                               const SweepAxes& axes, std::int64_t steps,
                                               const Shard& shard, std::string& error);

// Finds how much of the runs table belongs to the runs in point.done:
// every row of those runs comes before anything else (rows of a run whose
// summary row a killed writer never wrote, a cut line), which is cut. Sets
// point.csvBytes; false and one sentence in `error` when the table is not the
// one that goes with the summary (other columns, a run missing or after
// others).
bool FindRunsTableToResume(std::string_view text, std::string_view name, bool longTable,
                           ResumePoint& point, std::string& error);

}  // namespace coordgame
