/*
 * Builds the starting lattice from StartSeed, with its neighbour tables and palette, and sums its
 * cells.
 */
#include "lattice.h"

#include "host.h"
#include "random.h"
#include "update.h"

std::int16_t Lattice[SiteCount];
std::int32_t NextIndex[LatticeSide];
std::int32_t PrevIndex[LatticeSide];

void BuildInitialState() {
  SeedRandom(StartSeed);

  for (std::int32_t i = 0; i < LatticeSide; ++i) {
    NextIndex[i] = i + 1;
    PrevIndex[i] = i - 1;
  }
  // The loop left one index past each end; these two writes join opposite edges into a torus.
  NextIndex[LatticeSide - 1] = 0;
  PrevIndex[0] = LatticeSide - 1;

  Palette[StrategyD] = ColorOfD;
  Palette[StrategyC] = ColorOfC;

  for (std::int32_t x = 0; x < LatticeSide; ++x) {
    for (std::int32_t y = 0; y < LatticeSide; ++y) {
      NextRandom();  // only advances the generator
      std::int32_t s = StrategyD;
      if (NextUniform() < InitialCShare) s = StrategyC;
      Lattice[SiteIndex(x, y)] = static_cast<std::int16_t>(s);
      if (IsVisible(x, y)) Host.DrawSite(x, y, s);
    }
  }
  LatticeChanged();
}

// The sum equals the C count only while StrategyD is 0 and StrategyC is 1.
std::int32_t CountC() {
  std::int32_t count = 0;
  for (const std::int16_t cell : Lattice) count += cell;
  return count;
}
