/*
 * Forwards updates to the default simulation, whose payoff storage is PayoffTable; filling the
 * table here therefore sets the payoffs its kernel reads.
 */
#include "window_model/update.h"

#include "window_model/default_simulation.h"

double PayoffTable[8];

void FillPayoffTable() {
  const coordgame::Parameters defaults;
  coordgame::FillPayoffs(PayoffTable, defaults.temptation, defaults.sucker);
}

void UpdateSite() { coordgame::DefaultSimulation().UpdateSite(); }

void UpdateSites(std::int32_t count) { coordgame::DefaultSimulation().UpdateSites(count); }

void LatticeChanged() { coordgame::DefaultSimulation().CellsChanged(); }
