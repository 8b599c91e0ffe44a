#pragma once

#include <cstdint>

// The lattice's shape, shared by the generator (coordinates), the lattice, the
// update rule and the view.
inline constexpr std::int32_t LatticeSide = 420;
inline constexpr std::int32_t SiteCount = LatticeSide * LatticeSide;  // 176,400

// Only the top-left VisibleSide x VisibleSide sites are painted.
inline constexpr std::int32_t VisibleSide = 200;

// Each visible site is a square of this many device pixels a side, from the
// top-left corner of Form1's client area (and of the runner's pictures of it).
inline constexpr std::int32_t SquareSide = 4;

// Strategies as stored in the lattice.
inline constexpr std::int32_t StrategyD = 0;
inline constexpr std::int32_t StrategyC = 1;
