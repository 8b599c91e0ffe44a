#pragma once

#include <cstdint>
#include <string>

namespace coordgame {

// Bytes a Simulation of this side holds: two bytes a site for its cells, one
// for their codes and a bit for the mixed-site map, its tables of neighbours
// and its generator's ring.
std::int64_t SimulationBytes(std::int32_t side);

// "not enough memory for a lattice of side N (X GB)", X being
// SimulationBytes(side) in GB to one decimal: what the runner and the Python
// module say when a simulation of this side cannot be allocated.
std::string NoMemoryForLattice(std::int32_t side);

// Bytes the system can give now without swapping (MemAvailable in
// /proc/meminfo); -1 when unknown.
std::int64_t MemoryAvailable();

// Empty when `needed` bytes fit in `available` (-1: unknown, always fits);
// otherwise "WHAT needs N MB of memory, but only M MB are available", the
// megabytes rounded up and grouped by thousands.
std::string MemoryShortfall(const std::string& what, std::int64_t needed, std::int64_t available);

}  // namespace coordgame
