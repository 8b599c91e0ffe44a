#pragma once

#include <cstdint>

#include "model/geometry.h"

// Site (x, y) lives at Lattice[x * LatticeSide + y]: y varies fastest. Every
// cell holds StrategyD or StrategyC.
extern std::int16_t Lattice[SiteCount];

// Periodic successor and predecessor of a coordinate, for both axes.
extern std::int32_t NextIndex[LatticeSide];
extern std::int32_t PrevIndex[LatticeSide];

// The first half of every Start: sets the palette, then builds the default
// simulation's initial state (coordgame::Simulation::BuildInitialState): seeds
// the generator with StartSeed, rebuilds the neighbour tables, and gives every
// site its initial strategy from two draws (one dropped, one uniform), x outer
// and y inner, painting each visible site through Host the moment it is set.
void BuildInitialState();

// Number of C sites in the whole lattice, counted cell by cell.
std::int32_t CountC();

inline constexpr std::int32_t SiteIndex(std::int32_t x, std::int32_t y) {
  return x * LatticeSide + y;
}
