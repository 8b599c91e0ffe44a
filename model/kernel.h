#pragma once

#include <cstdint>

#include "random.h"

// The production kernel: elementary updates that take exactly the decisions
// of the literal update rule (the same draws in the same order, the same
// lattice, the same repaints), over an explicit state with a side chosen at
// run time.

namespace coordgame {

// Neighbourhood code of a site: bit 0 its strategy, bits 1 ... 4 the strategies
// of its neighbours (x+1, y), (x, y+1), (x-1, y), (x, y-1) in the order the
// payoffs are summed, bit 5 its parity (x + y) mod 2.
inline constexpr int CodeOwnBit = 0;
inline constexpr int CodeXPlusBit = 1;
inline constexpr int CodeYPlusBit = 2;
inline constexpr int CodeXMinusBit = 3;
inline constexpr int CodeYMinusBit = 4;
inline constexpr int CodeParityBit = 5;
inline constexpr int CodeCount = 64;

// The codes array holds this many bytes past the last site, so that a vector
// gather may read four bytes at any site.
inline constexpr std::int32_t CodePadding = 3;

struct KernelState {
  std::int32_t side = 0;
  CoordinateDivisor divisor;
  std::int16_t* cells = nullptr;         // side * side, site (x, y) at x * side + y
  std::uint8_t* codes = nullptr;         // side * side + CodePadding
  const std::int32_t* next = nullptr;    // periodic successor of a coordinate, side entries
  const std::int32_t* prev = nullptr;    // periodic predecessor
  std::int32_t* ring = nullptr;          // RandomRingSize entries
  std::uint32_t* counter = nullptr;
  // thresholds[code]: the acceptance draws r < thresholds[code] switch the site.
  alignas(64) std::uint32_t thresholds[CodeCount] = {};
  // Both parities have the same thresholds, so the low five code bits decide.
  bool parityFree = false;
  std::int64_t cSites = 0;               // C sites, kept on every switch
  std::int32_t visibleSide = 0;          // sites with x, y below it are painted
  void (*paint)(void* context, std::int32_t x, std::int32_t y, std::int32_t strategy) = nullptr;
  void* paintContext = nullptr;
  VectorPath path = VectorPath::Plain;
};

// Derives the thresholds from the eight payoffs (indexed parity * 4 + own * 2
// + neighbour) and c = 1/K, by the literal rule's own arithmetic, and whether
// they are parity-free.
void SetThresholds(KernelState& state, const double payoffs[8], double inverseNoise);

// Rebuilds every code and the C count from the cells.
void BuildCodes(KernelState& state);

// `count` elementary updates on the state's path. The ring and the counter are
// exact on return; while `paint` runs they may be up to one block of draws
// ahead (471 draws). Allocates nothing.
void RunKernel(KernelState& state, std::int64_t count);

// The coordinate forms of `count` draws with the reduction `path` uses inside
// the kernel; for tests of the reduction.
void ReduceDraws(VectorPath path, const CoordinateDivisor& divisor, const std::int32_t* draws,
                 std::int32_t* coordinates, std::int64_t count);

// The path UpdateSites runs on: BestVectorPath() unless a test forces another
// (which must be available).
void ForceVectorPath(VectorPath path);
VectorPath CurrentVectorPath();

namespace detail {
// The AVX-512 paths, in a file of their own compiled for that instruction set.
void RunKernelAvx512(KernelState& state, std::int64_t count);
void ReduceDrawsAvx512(const CoordinateDivisor& divisor, const std::int32_t* draws,
                       std::int32_t* coordinates, std::int64_t count);
}  // namespace detail

}  // namespace coordgame
