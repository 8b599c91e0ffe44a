#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/parameters.h"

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

}  // namespace coordgame
