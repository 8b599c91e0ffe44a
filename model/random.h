#pragma once

#include <cstdint>

#include "geometry.h"

// Four-tap shift-register generator (lags 471, 1586, 6988, 9689) over a ring of
// 16,384 words, whose ring is filled by the minimal standard multiplicative
// generator. Its arithmetic and the order of its draws are exact: every run
// that starts from the same counter value draws the same numbers.

inline constexpr std::int32_t RandomRingSize = 16384;
inline constexpr std::uint32_t RandomRingMask = RandomRingSize - 1;
inline constexpr std::uint32_t RandomLag1 = 471;
inline constexpr std::uint32_t RandomLag2 = 1586;
inline constexpr std::uint32_t RandomLag3 = 6988;
inline constexpr std::uint32_t RandomLag4 = 9689;

// The seed every Start uses.
inline constexpr std::int32_t StartSeed = 2593;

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
inline std::int32_t NextRandom() {
  const std::uint32_t c = ++RandomCounter;
  const std::int32_t v = RandomTable[(c - RandomLag1) & RandomRingMask] ^
                         RandomTable[(c - RandomLag2) & RandomRingMask] ^
                         RandomTable[(c - RandomLag3) & RandomRingMask] ^
                         RandomTable[(c - RandomLag4) & RandomRingMask];
  RandomTable[c & RandomRingMask] = v;
  return v;
}

// 2^-31, exact.
inline constexpr double DrawScale = 1.0 / 2147483648.0;

// One draw as a double in [0, 1 - 2^-31]: exactly draw / 2^31.
inline double NextUniform() { return static_cast<double>(NextRandom()) * DrawScale; }

// One draw reduced modulo the lattice side: the plain remainder, nothing rejected.
inline std::int32_t NextCoordinate() { return NextRandom() % LatticeSide; }

// The most draws AdvanceRandom computes side by side: every tap lies at least
// RandomLag1 draws back, so a block that long reads only draws made before it.
inline constexpr std::uint32_t RandomBlockSize = RandomLag1;

// Makes `count` draws at once, leaving RandomTable and RandomCounter exactly
// as `count` calls of NextRandom would. For count <= RandomRingSize, draw k of
// them (k = 1 ... count) is then RandomTable[(before + k) & RandomRingMask],
// `before` being the counter on entry, until later draws overwrite it.
void AdvanceRandom(std::uint32_t count);

// The same, also writing draw k to draws[k - 1] and its coordinate form (what
// NextCoordinate would have returned) to coordinates[k - 1], so that a consumer
// reads them without wrapping around the ring or dividing. Both arrays hold
// `count` entries.
void AdvanceRandom(std::uint32_t count, std::int32_t* draws, std::int32_t* coordinates);
