#pragma once

#include <cstdint>

// Payoff of one game for the site whose payoff is computed, at
// parity * 4 + own * 2 + neighbour; parity is (x + y) mod 2. Both halves hold
// the same values: R = 1, T = 0.5, S = -0.4, P = 0.
extern double PayoffTable[8];

// 1/K for the noise K = 0.23: the double nearest to 1/0.23.
inline constexpr double InverseNoise = 4.3478260869565215;

// Writes all eight entries of PayoffTable.
void FillPayoffTable();

// One elementary Glauber update of the default simulation, written out exactly
// as the rule reads (coordgame::Simulation::UpdateSite): three draws (x, y,
// acceptance), the two payoff totals summed in the neighbour order x+1, y+1,
// x-1, y-1, p = 1 / (exp(-dU * c) + 1) with c = 1.0 / 0.23 = InverseNoise, a
// switch when u < p, and a repaint when the switched site is visible. This is
// the reference that every faster formulation is tested against.
void UpdateSite();

// `count` elementary updates of the default simulation with the production kernel: the same draws, the
// same lattice, the same repaints, in the same order, as `count` calls of
// UpdateSite, for any count >= 0 (0 does nothing). RandomTable and
// RandomCounter are exact on return; while Host.DrawSite runs the generator
// may be up to one block of draws ahead. Reads PayoffTable on every call (its
// decision table is recomputed when the payoffs differ) and assumes the
// neighbour tables BuildInitialState sets. No allocation.
void UpdateSites(std::int32_t count);

// Anything that writes Lattice other than the update rule says so here, so
// that whatever the kernel derives from the lattice is rebuilt before its
// next update.
void LatticeChanged();
