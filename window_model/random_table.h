#pragma once

#include <cstdint>

#include "model/geometry.h"
#include "model/random.h"

// The window's generator: the default simulation's ring and counter, and
// the window's ways of drawing from them.

// The ring: after seeding the seed sequence, later the last 16,384 draws.
// Every entry has bit 31 clear once seeded.
extern std::int32_t RandomTable[RandomRingSize];

// Draws made since program start, modulo 2^32. Never reset, not by seeding
// either; only its low 14 bits influence the draws.
extern std::uint32_t RandomCounter;

// Rewrites the whole ring from the seed (1 ... 2^31 - 2). Leaves the counter.
void SeedRandom(std::int32_t seed);

// One draw, 0 ... 2^31 - 1. Defined inline so that the hot loop pays one
// increment, four masked reads, three XORs and one write per draw.
inline std::int32_t NextRandom() { return coordgame::DrawFrom(RandomTable, RandomCounter); }

// One draw as a double in [0, 1 - 2^-31]: exactly draw / 2^31.
inline double NextUniform() { return static_cast<double>(NextRandom()) * DrawScale; }

// One draw reduced modulo the lattice side: the plain remainder, nothing rejected.
inline std::int32_t NextCoordinate() { return NextRandom() % LatticeSide; }

// AdvanceRing on RandomTable and RandomCounter; the coordinates are modulo
// LatticeSide.
void AdvanceRandom(std::uint32_t count);
void AdvanceRandom(std::uint32_t count, std::int32_t* draws, std::int32_t* coordinates);
