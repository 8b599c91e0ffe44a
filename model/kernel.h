#pragma once

#include <cstdint>

#include "model/random.h"

namespace coordgame {

class SimulationHost;

// Neighbourhood code of a site: bit 0 its strategy; bits 1 ... 4 whether its
// neighbours (x+1, y), (x, y+1), (x-1, y), (x, y-1) play the other strategy;
// bit 5 its parity. Bits 1 ... 4 are all clear exactly when the site and its
// neighbours agree, which the 16-lane path tests for without a lookup.
inline constexpr int KernelCodeCount = 64;

// The codes array holds this many bytes past the last site, so that a vector
// gather may read four bytes at any site.
inline constexpr std::int32_t KernelCodePadding = 3;

// Sides from which the 16-lane path screens each lane from the mixed-site map
// (when the state has one): from where the codes outgrow a 32 MiB last-level
// cache. Beyond it the map (an eighth of the codes) saves most updates a trip
// to memory; update_bench on an AMD EPYC measured sides 8,192 and 16,384
// 1.0-1.6x faster with the lane screen than with a screen that refused only
// whole batches, and that one 1.1-1.5x faster than none. Below, the map's
// gather costs what the codes' gather saves: the lane screen measured
// 1.1-1.3x slower at sides 420 to 2,048 and no faster at 4,096. Nothing reads
// the map below this side, so a simulation has one only from it on: keeping
// it up to date on every switch made side 4,096 1.1x slower.
inline constexpr std::int32_t KernelMapFromSide = 5793;

// Words of the mixed-site map of a lattice of `sites` sites: bit s % 32 of
// word s / 32 is set exactly when site s has a neighbour of the other
// strategy (bits 1 ... 4 of its code not all clear). One bit a site, an
// eighth of the codes: in an ordered lattice nearly every update is refused
// on this bit and the draw alone, and a map that small stays in a faster
// cache than the codes.
inline constexpr std::int64_t KernelMixedWords(std::int64_t sites) { return (sites + 31) / 32; }

// The production kernel's whole state for one simulation. Nothing else in the
// kernel holds state, so any number of instances run side by side, on any
// threads. The arrays belong to the simulation; the kernel only reads and
// writes them.
struct KernelState {
  std::int32_t side = 0;
  CoordinateDivisor divisor;
  std::int16_t* cells = nullptr;       // side * side, site (x, y) at x * side + y
  std::uint8_t* codes = nullptr;       // side * side + KernelCodePadding codes
  // KernelMixedWords(side * side) words, or null: without the map the 16-lane
  // path gathers the code of every update. Switches keep it up to date
  // whatever the side; it is read from KernelMapFromSide on.
  std::uint32_t* mixed = nullptr;
  const std::int32_t* next = nullptr;  // periodic successor of a coordinate
  const std::int32_t* prev = nullptr;  // periodic predecessor
  std::int32_t* ring = nullptr;        // the generator's ring
  std::uint32_t* counter = nullptr;    // and its draw counter
  const double* payoffs = nullptr;     // the eight-entry payoff table
  double inverseNoise = 0.0;           // c = 1 / K
  std::int64_t cSites = 0;             // C cells, kept on every switch
  std::int32_t visibleSide = 0;        // sites with x, y below it are painted
  SimulationHost* host = nullptr;      // null: nothing painted

  // What the kernel derives and keeps up to date itself.
  bool codesStale = true;  // codes (and the map) to be rebuilt from the cells
  bool countStale = true;  // cSites to be recounted from the cells
  // The instruction set RunKernel runs on: the best the machine has, unless a
  // test or a benchmark sets another (which must be available). With AVX-512
  // and parity-free thresholds, 16 updates are decided at once in vector
  // registers for any side; otherwise the updates run over blocks of 157 made
  // by AdvanceRing on this path. Each state has its own, so instances on other
  // threads never see a test's choice.
  VectorPath path = BestVectorPath();
  alignas(64) std::uint32_t thresholds[KernelCodeCount] = {};  // acceptance draws below switch
  // Both parities have the same thresholds, so the low five code bits decide
  // (what the 16-lane path needs).
  bool parityFree = false;
  double thresholdPayoffs[8] = {};  // payoffs and noise the thresholds were computed from
  double thresholdNoise = 0.0;
  bool thresholdsValid = false;
};

// `count` elementary updates (count >= 0): the same draws, the same cells, the
// same repaints (host->DrawSite for visible sites), in the same order, as
// `count` literal updates. The ring and counter are exact on return; while
// DrawSite runs the generator may be up to one block of draws ahead. Rebuilds
// what is stale first and recomputes the thresholds when the payoffs or the
// noise differ from what they were computed from. No allocation.
void RunKernel(KernelState& state, std::int64_t count);

// Rebuilds the codes and the C count from the cells, if stale.
void RefreshKernel(KernelState& state);

// The coordinate forms of `count` draws with the reduction `path` uses inside
// the kernel; for tests of the reduction.
void ReduceDraws(VectorPath path, const CoordinateDivisor& divisor, const std::int32_t* draws,
                 std::int32_t* coordinates, std::int64_t count);

namespace detail {
// The AVX-512 paths, in a file of their own compiled for that instruction set.
void RunKernelAvx512(KernelState& state, std::int64_t count);
void ReduceDrawsAvx512(const CoordinateDivisor& divisor, const std::int32_t* draws,
                       std::int32_t* coordinates, std::int64_t count);
}  // namespace detail

}  // namespace coordgame
