#include "window_model/lattice.h"

#include "window_model/default_simulation.h"
#include "window_model/host.h"

std::int16_t Lattice[SiteCount];
std::int32_t NextIndex[LatticeSide];
std::int32_t PrevIndex[LatticeSide];

void BuildInitialState() {
  // The palette first: painting the initial state reads it. Seeding and the
  // neighbour tables, which the simulation does before the lattice, call
  // nothing outside the model, so this order is the window's.
  Palette[StrategyD] = ColorOfD;
  Palette[StrategyC] = ColorOfC;
  coordgame::DefaultSimulation().BuildInitialState();
}

std::int32_t CountC() {
  std::int32_t count = 0;
  for (const std::int16_t cell : Lattice) count += cell;
  return count;
}
