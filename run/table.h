#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/measurement.h"
#include "model/parameters.h"

// The tables every front end writes and reads: one module owns their
// headers, their rows and the format of every column, so that the runner, a
// sweep, the lab's export, merge and the charts cannot disagree.
//
//   series   step,c_sites,c_fraction                          (a single run)
//   long     run,<parameter keys>,step,c_sites,c_fraction,sweep   (a sweep's runs)
//   summary  run,<parameter keys>,steps,c_sites_final,c_fraction_final,
//            half_step,runs,c_fraction_min,min_step,seconds   (one row a run)
//            [,<MeasurementColumnNames()>]                     (runs measured)
//            ,sweep
//
// `sweep`, last in every row of a sweep's tables, is the same text in all of
// them: what identifies the sweep and what each run holds (SweepIdentity in
// run/sweep.h), so that --resume and merge can refuse rows of another sweep.
//
// The parameter columns are ParameterTable()'s keys in its order, each value
// as FormatParameterValue writes it (it reads back as the same double).
// c_fraction is FormatFraction's; the summary's shares are shortest decimals.

namespace coordgame {

std::string_view SeriesHeader();
std::string_view LongHeader();
std::string_view SummaryHeader();
// The summary of measured runs: SummaryHeader's columns, then the
// measurement's (MeasurementColumnNames).
std::string_view MeasuredSummaryHeader();

// Decimals of c_fraction for a lattice of `sites`: eight, or more where
// eight would not tell every count apart (above 10^8 sites, side 10,000):
// the least d with 10^d >= sites, so neighbouring counts, 1 / sites apart,
// round to different texts.
int FractionDecimals(std::int64_t sites);
// cSites / sites (as doubles) with FractionDecimals(sites) decimals, an
// exact tie rounded up, '.' whatever the locale: "0.01000000".
std::string FormatFraction(std::int64_t cSites, std::int64_t sites);

// "run,side,temptation,sucker,noise,initial_c,seed," of one run.
std::string RunFields(std::int64_t run, const Parameters& parameters);

// One row of a series with its line end: `fields` (RunFields of the run for
// the long table, empty for the series) then step,c_sites,c_fraction, then
// `tail` (",<sweep identity>" for the long table, empty for the series).
std::string SeriesRow(std::string_view fields, std::int64_t step, std::int64_t cSites,
                      std::int64_t sites, std::string_view tail = {});

// What a run leaves in the summary.
struct RunOutcome {
  std::int64_t run = 0;
  Parameters parameters;
  std::int64_t steps = 0;
  std::int64_t sites = 0;
  std::int64_t cSitesFinal = 0;
  std::int64_t halfStep = -1;  // first step with at least half the sites C; -1: never
  std::int64_t cSitesMin = 0;
  std::int64_t minStep = 0;
  double seconds = 0;
  // The run's measurement, when it was measured: its row gains the columns of
  // MeasuredSummaryHeader, each a shortest decimal, samples a whole number,
  // converged true or false.
  std::optional<Measurement::Summary> measured;
};

// One summary row, with its line end; `runs` is the sweep's size, `sweep`
// its identity (the last column).
std::string SummaryLine(const RunOutcome& outcome, std::int64_t runs, std::string_view sweep);

// The fields of one line of our tables, split at every comma (no quoting).
std::vector<std::string_view> SplitFields(std::string_view line);

}  // namespace coordgame
