#include "batch/sweep.h"

namespace coordgame {

std::int64_t RunCount(const SweepAxes& axes) {
  std::int64_t runs = 1;
  for (const std::size_t size : {axes.sides.size(), axes.temptations.size(), axes.suckers.size(),
                                 axes.noises.size(), axes.initialCs.size(), axes.seeds.size()}) {
    const auto values = static_cast<std::int64_t>(size);
    if (values == 0) return 0;
    runs = runs > MaxRuns / values ? MaxRuns + 1 : runs * values;
  }
  return runs;
}

Parameters RunParameters(const SweepAxes& axes, std::int64_t run) {
  // Mixed radix, the seed the lowest digit.
  auto take = [&run](const auto& values) {
    const auto size = static_cast<std::int64_t>(values.size());
    const auto value = values[static_cast<std::size_t>(run % size)];
    run /= size;
    return value;
  };
  Parameters parameters;
  parameters.seed = take(axes.seeds);
  parameters.initialC = take(axes.initialCs);
  parameters.noise = take(axes.noises);
  parameters.sucker = take(axes.suckers);
  parameters.temptation = take(axes.temptations);
  parameters.side = take(axes.sides);
  return parameters;
}

double SitesOfAllRuns(const SweepAxes& axes) {
  double sites = 0;
  for (const std::int32_t side : axes.sides) sites += static_cast<double>(side) * side;
  return sites * static_cast<double>(RunCount(axes) / static_cast<std::int64_t>(axes.sides.size()));
}

}  // namespace coordgame
