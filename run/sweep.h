#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/parameters.h"
#include "model/simulation.h"
#include "run/run_loop.h"
#include "run/table.h"

namespace coordgame {

// The values each parameter takes, one list per row of ParameterTable() in
// its order; a sweep is their Cartesian product. The defaults are one value
// each, the window's run. Whole parameters hold whole numbers.
struct SweepAxes {
  SweepAxes();
  std::vector<double>& Of(ParameterField field) { return values[static_cast<std::size_t>(field)]; }
  const std::vector<double>& Of(ParameterField field) const {
    return values[static_cast<std::size_t>(field)];
  }
  std::vector<std::vector<double>> values;
};

// No sweep has more runs than this, so that every count and run number fits
// in 64 bits with room to spare.
inline constexpr std::int64_t MaxRuns = std::int64_t{1} << 53;

// The number of runs, the product of the axes' sizes; MaxRuns + 1 for any
// larger product.
std::int64_t RunCount(const SweepAxes& axes);

// The parameters of run `run` (0 ... RunCount - 1). Runs are numbered in the
// order of the rows (side, temptation, sucker, noise, initial C, seed), the
// last varying fastest: run 0 takes every first value, run 1 the second seed, and so on.
Parameters RunParameters(const SweepAxes& axes, std::int64_t run);

// Side * side summed over every run of the sweep, the work of one step of
// each: what the progress counts to estimate the time left when sides differ.
double SitesOfAllRuns(const SweepAxes& axes);

// What identifies a sweep in its tables, the `sweep` column of every row
// (run/table.h): every option that shapes its rows besides the parameters
// each row names, and what each run holds. Key=value items joined by ';',
// no comma, in this order:
//   steps=S;every=E[;measure=FROM+EVERY];rows=R;shards=N;values=XXXXXXXX
// `rows` is RowsPerRun(S, E), the rows each run has in the runs table;
// `measure` is there when runs are measured (`window`); `shards` the number
// of shards the sweep is cut into; `values` the CRC-32C (8 hex digits) of
// every parameter's list of values, so that two sweeps over other values
// differ even in runs that happen to share their parameters.
std::string SweepIdentity(const SweepAxes& axes, std::int64_t steps, std::int64_t every,
                          const MeasurementWindow* window, std::int64_t shards);

// The rows a run of `steps` steps has in a table with a row every `every`:
// step 0, every multiple of `every` and the last.
std::int64_t RowsPerRun(std::int64_t steps, std::int64_t every);

// `identity` with shards=1: that of the same sweep run whole, which the
// merged tables of all its shards are.
std::string WholeSweepIdentity(std::string_view identity);

// The `rows` item of an identity; nullopt when it has none.
std::optional<std::int64_t> IdentityRows(std::string_view identity);

// How identity `theirs` differs from `ours`, the first item that does, as
// "steps=5000, not steps=50" (or the two texts whole, `theirs` quoted, when
// they are not identities alike); empty when they are the same.
std::string IdentityDifference(std::string_view theirs, std::string_view ours);

// The run loop's hooks for one run of a sweep: from every point the
// summary's figures of `outcome` (its sites set before the first), the half
// step and the minimum share; each row of the runs table appended to
// `rows`, `fields` (RunFields of the run for the long table, empty for the
// single run's three columns) before it and `tail` (",<SweepIdentity>" for
// the long table, empty for the series) after; a stop once `cancel` is set.
// Front ends add their own records (pictures, progress) by overriding and
// calling these.
class SweepRunHooks : public RunHooks {
 public:
  SweepRunHooks(RunOutcome& outcome, std::string& rows, std::string fields, std::string tail,
                const std::atomic<bool>& cancel)
      : outcome_(outcome),
        rows_(rows),
        fields_(std::move(fields)),
        tail_(std::move(tail)),
        cancel_(cancel) {}
  void Point(std::int64_t step, std::int64_t cSites) override;
  bool Row(std::int64_t step, std::int64_t cSites, std::int64_t sites) override;
  bool StopRequested() override { return cancel_.load(std::memory_order_relaxed); }

 private:
  RunOutcome& outcome_;
  std::string& rows_;
  const std::string fields_;
  const std::string tail_;
  const std::atomic<bool>& cancel_;
};

// Run outcome.run of a sweep with outcome.parameters on `simulation`, made
// with them and not yet at step 0: builds its initial state and runs
// plan.steps steps through the run loop with `hooks` (whose outcome is
// `outcome`), measured over plan.window when `measure`. When plan.resumed,
// `simulation` stands where a checkpoint left the run, and `outcome` holds
// the figures saved with it: the run goes on from there. Exactly the single
// run with those parameters whatever thread runs it. When complete, fills in
// the outcome's sites, steps, final count, measurement and seconds.
RunEnd RunOfSweep(Simulation& simulation, const RecordPlan& plan, bool measure,
                  RunOutcome& outcome, RunHooks& hooks);

}  // namespace coordgame
