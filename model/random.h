#pragma once

#include <cstdint>

#include "model/geometry.h"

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

// The most draws a block computes side by side: every tap lies at least
// RandomLag1 draws back, so a block that long reads only draws made before it.
inline constexpr std::uint32_t RandomBlockSize = RandomLag1;

// 2^-31, exact.
inline constexpr double DrawScale = 1.0 / 2147483648.0;

namespace coordgame {

// One draw of the generator whose ring is `ring` (RandomRingSize entries) and
// whose draw counter is `counter`: increments the counter, XORs the four taps,
// writes the draw into the ring. 0 ... 2^31 - 1 once the ring is seeded.
inline std::int32_t DrawFrom(std::int32_t* ring, std::uint32_t& counter) {
  const std::uint32_t c = ++counter;
  const std::int32_t v = ring[(c - RandomLag1) & RandomRingMask] ^
                         ring[(c - RandomLag2) & RandomRingMask] ^
                         ring[(c - RandomLag3) & RandomRingMask] ^
                         ring[(c - RandomLag4) & RandomRingMask];
  ring[c & RandomRingMask] = v;
  return v;
}

// Rewrites the whole ring from the seed (1 ... 2^31 - 2): the first 16,384
// outputs of the minimal standard generator. Leaves any counter alone.
void SeedRing(std::int32_t* ring, std::int32_t seed);

// The remainder of a draw by a lattice side from 2 to 2^15, without dividing:
// q = floor(v * m / 2^(31 + l)) with l = ceil(log2 side) and
// m = ceil(2^(31 + l) / side), then v - q * side. The quotient is exact for
// every v below 2^31: m * side = 2^(31 + l) + e with 0 <= e < side <= 2^l, so
// v * m / 2^(31 + l) = v / side + v * e / (side * 2^(31 + l)), and the added
// error stays below 1 / side because v * e < 2^31 * 2^l. m fits in 32 bits
// (side > 2^(l - 1) gives m < 2^32), so the product is one 32 x 32 -> 64-bit
// multiply, which vector units do.
struct CoordinateDivisor {
  std::uint32_t side = 1;
  std::uint32_t multiplier = 0;
  std::uint32_t shift = 0;  // 31 + l

  CoordinateDivisor() = default;
  explicit constexpr CoordinateDivisor(std::int32_t divisor) : side(static_cast<std::uint32_t>(divisor)) {
    std::uint32_t l = 0;
    while ((std::uint32_t{1} << l) < side) ++l;
    const std::uint64_t power = std::uint64_t{1} << (31 + l);
    multiplier = static_cast<std::uint32_t>((power + side - 1) / side);
    shift = 31 + l;
  }

  // draw % side for a draw in 0 ... 2^31 - 1.
  constexpr std::uint32_t Remainder(std::uint32_t draw) const {
    const auto quotient =
        static_cast<std::uint32_t>(static_cast<std::uint64_t>(draw) * multiplier >> shift);
    return draw - quotient * side;
  }
};

// The instruction sets the block loops and the kernel are compiled for. The
// best one the machine has is chosen at run time; tests force each in turn.
enum class VectorPath { Plain, Avx2, Avx512 };
inline constexpr VectorPath AllVectorPaths[] = {VectorPath::Plain, VectorPath::Avx2,
                                                VectorPath::Avx512};
bool VectorPathAvailable(VectorPath path);
VectorPath BestVectorPath();
const char* VectorPathName(VectorPath path);

// Makes `count` draws at once, leaving the ring and counter exactly as
// `count` calls of DrawFrom would, with the loops of `path` (which must be
// available). For count <= RandomRingSize, draw k of them
// (k = 1 ... count) is then ring[(before + k) & RandomRingMask], `before`
// being the counter on entry, until later draws overwrite it.
//
// With `draws` and `coordinates` (both `count` entries, or both null) it also
// writes draw k to draws[k - 1] and its remainder by divisor.side to
// coordinates[k - 1], so that a consumer reads them without wrapping around
// the ring or dividing.
void AdvanceRing(std::int32_t* ring, std::uint32_t& counter, std::uint32_t count,
                 std::int32_t* draws, std::int32_t* coordinates, const CoordinateDivisor& divisor,
                 VectorPath path = BestVectorPath());

}  // namespace coordgame
