/*
 * Binds the shared ring routines to the window's global ring and counter, so bulk and single draws
 * continue one sequence.
 */
#include "window_model/random_table.h"

std::int32_t RandomTable[RandomRingSize];
std::uint32_t RandomCounter;

namespace {
// A compile-time constant, so it needs no set-up before the first draw.
constexpr coordgame::CoordinateDivisor WindowDivisor(LatticeSide);
}  // namespace

void SeedRandom(std::int32_t seed) { coordgame::SeedRing(RandomTable, seed); }

void AdvanceRandom(std::uint32_t count) { AdvanceRandom(count, nullptr, nullptr); }

void AdvanceRandom(std::uint32_t count, std::int32_t* draws, std::int32_t* coordinates) {
  coordgame::AdvanceRing(RandomTable, RandomCounter, count, draws, coordinates, WindowDivisor);
}
