#include "run/sweep.h"

#include <chrono>
#include <optional>

#include "model/measurement.h"

namespace coordgame {

SweepAxes::SweepAxes() {
  const Parameters defaults;
  for (const ParameterRow& row : ParameterTable()) values.push_back({row.Get(defaults)});
}

std::int64_t RunCount(const SweepAxes& axes) {
  std::int64_t runs = 1;
  for (const std::vector<double>& axis : axes.values) {
    const auto size = static_cast<std::int64_t>(axis.size());
    if (size == 0) return 0;
    runs = runs > MaxRuns / size ? MaxRuns + 1 : runs * size;
  }
  return runs;
}

Parameters RunParameters(const SweepAxes& axes, std::int64_t run) {
  // Mixed radix, the last row the lowest digit.
  Parameters parameters;
  const auto rows = ParameterTable();
  for (std::size_t i = rows.size(); i-- > 0;) {
    const std::vector<double>& axis = axes.values[i];
    const auto size = static_cast<std::int64_t>(axis.size());
    rows[i].Set(parameters, axis[static_cast<std::size_t>(run % size)]);
    run /= size;
  }
  return parameters;
}

double SitesOfAllRuns(const SweepAxes& axes) {
  const std::vector<double>& sides = axes.Of(ParameterField::Side);
  double sites = 0;
  for (const double side : sides) sites += side * side;
  return sites * static_cast<double>(RunCount(axes) / static_cast<std::int64_t>(sides.size()));
}

void SweepRunHooks::Point(std::int64_t step, std::int64_t cSites) {
  if (step == 0 || cSites < outcome_.cSitesMin) {
    outcome_.cSitesMin = cSites;
    outcome_.minStep = step;
  }
  if (outcome_.halfStep < 0 && 2 * cSites >= outcome_.sites) outcome_.halfStep = step;
}

bool SweepRunHooks::Row(std::int64_t step, std::int64_t cSites, std::int64_t sites) {
  rows_ += SeriesRow(fields_, step, cSites, sites);
  return true;
}

RunEnd RunOfSweep(Simulation& simulation, const RecordPlan& plan, bool measure,
                  RunOutcome& outcome, RunHooks& hooks) {
  const auto begin = std::chrono::steady_clock::now();
  simulation.BuildInitialState();
  outcome.sites = simulation.Sites();
  std::optional<Measurement> measurement;
  if (measure) measurement.emplace(outcome.parameters.side, outcome.parameters.noise);
  const RunEnd end = RunSteps(simulation, plan, hooks, measurement ? &*measurement : nullptr);
  if (end != RunEnd::Complete) return end;
  outcome.steps = plan.steps;
  outcome.cSitesFinal = simulation.CSites();
  if (measurement) outcome.measured = measurement->Summarise();
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  return end;
}

}  // namespace coordgame
