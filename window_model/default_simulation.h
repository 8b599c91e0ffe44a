#pragma once

#include "model/simulation.h"

namespace coordgame {

// The window's simulation: default parameters over the process-wide storage
// (Lattice, NextIndex, PrevIndex, RandomTable, RandomCounter, PayoffTable),
// painting through Host. The names of the window's model are a thin layer
// over it; PayoffTable is filled by RunLoop, as the window's run does.
Simulation& DefaultSimulation();

}  // namespace coordgame
