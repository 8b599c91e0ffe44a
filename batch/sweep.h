#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/simulation.h"

namespace coordgame {

// The values each parameter takes; a sweep is their Cartesian product. The
// defaults are one value each, the window's run.
struct SweepAxes {
  std::vector<std::int32_t> sides{Parameters{}.side};
  std::vector<double> temptations{Parameters{}.temptation};
  std::vector<double> suckers{Parameters{}.sucker};
  std::vector<double> noises{Parameters{}.noise};
  std::vector<double> initialCs{Parameters{}.initialC};
  std::vector<std::int32_t> seeds{Parameters{}.seed};
};

// No sweep has more runs than this, so that every count and run number fits
// in 64 bits with room to spare.
inline constexpr std::int64_t MaxRuns = std::int64_t{1} << 53;

// The number of runs, the product of the axes' sizes; MaxRuns + 1 for any
// larger product.
std::int64_t RunCount(const SweepAxes& axes);

// The parameters of run `run` (0 ... RunCount - 1). Runs are numbered in the
// order side, temptation, sucker, noise, initial C, seed, the seed varying
// fastest: run 0 takes every first value, run 1 the second seed, and so on.
Parameters RunParameters(const SweepAxes& axes, std::int64_t run);

// Side * side summed over every run of the sweep, the work of one step of
// each: what the progress counts to estimate the time left when sides differ.
double SitesOfAllRuns(const SweepAxes& axes);

}  // namespace coordgame
