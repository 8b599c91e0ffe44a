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

namespace coordgame {

// One draw from the ring `ring` (RandomRingSize entries) and its counter.
// Defined inline so that the hot loop pays one increment, four masked reads,
// three XORs and one write per draw.
inline std::int32_t NextDraw(std::int32_t* ring, std::uint32_t& counter) {
  const std::uint32_t c = ++counter;
  const std::int32_t v = ring[(c - RandomLag1) & RandomRingMask] ^
                         ring[(c - RandomLag2) & RandomRingMask] ^
                         ring[(c - RandomLag3) & RandomRingMask] ^
                         ring[(c - RandomLag4) & RandomRingMask];
  ring[c & RandomRingMask] = v;
  return v;
}

// The coordinate form of a draw for a side chosen at run time, without a
// division: draw mod side, exactly NextCoordinate's plain remainder, for every
// draw 0 ... 2^31 - 1 and every side 1 ... 2^16.
//
// Why it is exact: let k = ceil(log2 side), shift = 31 + k and
// magic = ceil(2^shift / side) = (2^shift + e) / side with 0 <= e < side <= 2^k.
// For d < 2^31, d * magic / 2^shift = d / side + d * e / (side * 2^shift), and
// the second term is below 2^31 * 2^k / (side * 2^shift) = 1 / side. Writing
// d = q * side + r with r <= side - 1, the sum lies in [q, q + 1), so its floor
// is q. magic < 2^32 (it is 2^31 for a power of two), so d * magic fits in 64
// bits and each lane of a vector can form it with one 32 x 32 -> 64 multiply.
struct CoordinateDivisor {
  std::uint32_t side = 1;
  std::uint32_t magic = 0;
  std::uint32_t shift = 31;

  CoordinateDivisor() = default;
  explicit constexpr CoordinateDivisor(std::int32_t divisor)
      : side(static_cast<std::uint32_t>(divisor)) {
    std::uint32_t k = 0;
    while ((std::uint64_t{1} << k) < side) ++k;
    shift = 31 + k;
    magic = static_cast<std::uint32_t>(((std::uint64_t{1} << shift) + side - 1) / side);
  }

  constexpr std::uint32_t Quotient(std::uint32_t draw) const {
    return static_cast<std::uint32_t>((std::uint64_t{draw} * magic) >> shift);
  }
  // draw mod side, for a non-negative draw.
  constexpr std::int32_t Remainder(std::int32_t draw) const {
    const auto d = static_cast<std::uint32_t>(draw);
    return static_cast<std::int32_t>(d - Quotient(d) * side);
  }
};

// The instruction sets the block loops are compiled for. The best one the
// machine has is chosen at run time; tests force each in turn.
enum class VectorPath { Plain, Avx2, Avx512 };
inline constexpr VectorPath AllVectorPaths[] = {VectorPath::Plain, VectorPath::Avx2,
                                                VectorPath::Avx512};
bool VectorPathAvailable(VectorPath path);
VectorPath BestVectorPath();
const char* VectorPathName(VectorPath path);

// Makes `count` draws at once on `ring` and `counter`, leaving both exactly as
// `count` calls of NextDraw would, with the loops of `path` (which must be
// available). When `draws` is not null, also writes draw k (k = 1 ... count)
// to draws[k - 1] and its coordinate form for `divisor` to coordinates[k - 1].
void AdvanceRing(std::int32_t* ring, std::uint32_t& counter, std::uint32_t count,
                 std::int32_t* draws, std::int32_t* coordinates, const CoordinateDivisor& divisor,
                 VectorPath path);

}  // namespace coordgame

// One draw, 0 ... 2^31 - 1, from RandomTable.
inline std::int32_t NextRandom() { return coordgame::NextDraw(RandomTable, RandomCounter); }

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
