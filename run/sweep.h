#pragma once

#include <atomic>
#include <cstdint>
#include <string>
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

// The run loop's hooks for one run of a sweep: from every point the
// summary's figures of `outcome` (its sites set before the first), the half
// step and the minimum share; each row of the runs table appended to
// `rows`, `fields` (RunFields of the run for the long table, empty for the
// single run's three columns) before it; a stop once `cancel` is set. Front
// ends add their own records (pictures, progress) by overriding and calling
// these.
class SweepRunHooks : public RunHooks {
 public:
  SweepRunHooks(RunOutcome& outcome, std::string& rows, std::string fields,
                const std::atomic<bool>& cancel)
      : outcome_(outcome), rows_(rows), fields_(std::move(fields)), cancel_(cancel) {}
  void Point(std::int64_t step, std::int64_t cSites) override;
  bool Row(std::int64_t step, std::int64_t cSites, std::int64_t sites) override;
  bool StopRequested() override { return cancel_.load(std::memory_order_relaxed); }

 private:
  RunOutcome& outcome_;
  std::string& rows_;
  const std::string fields_;
  const std::atomic<bool>& cancel_;
};

// Run outcome.run of a sweep with outcome.parameters on `simulation`, made
// with them and not yet at step 0: builds its initial state and runs
// plan.steps steps through the run loop with `hooks` (whose outcome is
// `outcome`), measured over plan.window when `measure`. Exactly the single
// run with those parameters whatever thread runs it. When complete, fills in
// the outcome's sites, steps, final count, measurement and seconds.
RunEnd RunOfSweep(Simulation& simulation, const RecordPlan& plan, bool measure,
                  RunOutcome& outcome, RunHooks& hooks);

}  // namespace coordgame
