/*
 * Turns a list of values per parameter into numbered runs, by counting the combinations and
 * decoding a run number back into one value per row.
 */
#include "batch/sweep.h"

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
    // Dividing first keeps the product from overflowing; once past MaxRuns it stays at MaxRuns +
    // 1.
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
  // Each side occurs in an equal share of the runs: sides 10 and 20 in 6 runs give (100 + 400) * 3
  // = 1500.
  return sites * static_cast<double>(RunCount(axes) / static_cast<std::int64_t>(sides.size()));
}

}  // namespace coordgame
