#include "model/random.h"

#include <initializer_list>

std::int32_t RandomTable[RandomRingSize];
std::uint32_t RandomCounter;

namespace coordgame {

void SeedRing(std::int32_t* ring, std::int32_t seed) {
  // Exact 64-bit integer arithmetic: every product is below 2^46, and the
  // remainder equals the floating-point remainder of the same product.
  constexpr std::int64_t multiplier = 16807;
  constexpr std::int64_t modulus = 2147483647;
  std::int64_t value = seed;
  for (std::int32_t i = 0; i < RandomRingSize; ++i) {
    value = value * multiplier % modulus;
    ring[i] = static_cast<std::int32_t>(value);
  }
}

namespace {

// The block loops below are compiled for AVX-512, for AVX2 and for plain
// x86-64, and the loader picks the widest the machine has (GCC's function
// multiversioning), so the same binary runs on any x86-64; update_bench and
// random_bench show what each costs. Every version computes the same integers.
#if defined(__x86_64__) && defined(__GNUC__)
#define VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define VECTOR_CLONES
#endif

// One run of draws whose five ring ranges (four taps, one destination) are
// contiguous. The destination lies at least RandomLag1 >= n entries after
// each tap and at least RandomRingSize - RandomLag4 entries before it, so no
// range overlaps the destination and the loop vectorises with no aliasing
// check.
VECTOR_CLONES void XorRun(std::int32_t* __restrict out, const std::int32_t* __restrict a,
                          const std::int32_t* __restrict b, const std::int32_t* __restrict c,
                          const std::int32_t* __restrict d, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i) out[i] = a[i] ^ b[i] ^ c[i] ^ d[i];
}

// The same, storing each draw a second time in `draws`, outside the ring,
// and its remainder by the side in `coordinates`: the divisor's multiply and
// shift, which vectorise where a division would not (see CoordinateDivisor).
VECTOR_CLONES void XorRun(std::int32_t* __restrict out, std::int32_t* __restrict draws,
                          std::int32_t* __restrict coordinates, const std::int32_t* __restrict a,
                          const std::int32_t* __restrict b, const std::int32_t* __restrict c,
                          const std::int32_t* __restrict d, std::uint32_t n,
                          std::uint32_t side, std::uint32_t multiplier, std::uint32_t shift) {
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::int32_t v = a[i] ^ b[i] ^ c[i] ^ d[i];
    out[i] = v;
    draws[i] = v;
    const auto u = static_cast<std::uint32_t>(v);
    const auto quotient =
        static_cast<std::uint32_t>((static_cast<std::uint64_t>(u) * multiplier >> 32) >> shift);
    coordinates[i] = static_cast<std::int32_t>(u - quotient * side);
  }
}

// Entries from ring position `position` up to the end of the ring.
inline std::uint32_t UntilRingEnd(std::uint32_t position) { return RandomRingSize - position; }

}  // namespace

void AdvanceRing(std::int32_t* ring, std::uint32_t& counter, std::uint32_t count,
                 std::int32_t* draws, std::int32_t* coordinates, const CoordinateDivisor& divisor) {
  std::uint32_t drawn = counter;
  while (count > 0) {
    const std::uint32_t first = drawn + 1;
    const std::uint32_t out = first & RandomRingMask;
    const std::uint32_t a = (first - RandomLag1) & RandomRingMask;
    const std::uint32_t b = (first - RandomLag2) & RandomRingMask;
    const std::uint32_t c = (first - RandomLag3) & RandomRingMask;
    const std::uint32_t d = (first - RandomLag4) & RandomRingMask;
    // Stop the run where the block ends or any of the five ranges reaches the
    // end of the ring; the next run starts again at position 0 for that range.
    std::uint32_t n = count < RandomBlockSize ? count : RandomBlockSize;
    for (const std::uint32_t position : {out, a, b, c, d}) {
      const std::uint32_t room = UntilRingEnd(position);
      if (room < n) n = room;
    }
    if (draws == nullptr) {
      XorRun(ring + out, ring + a, ring + b, ring + c, ring + d, n);
    } else {
      XorRun(ring + out, draws, coordinates, ring + a, ring + b, ring + c, ring + d, n,
             divisor.side, divisor.multiplier, divisor.shift);
      draws += n;
      coordinates += n;
    }
    drawn += n;
    count -= n;
  }
  counter = drawn;
}

}  // namespace coordgame

namespace {
constexpr coordgame::CoordinateDivisor WindowDivisor(LatticeSide);
}  // namespace

void SeedRandom(std::int32_t seed) { coordgame::SeedRing(RandomTable, seed); }

void AdvanceRandom(std::uint32_t count) { AdvanceRandom(count, nullptr, nullptr); }

void AdvanceRandom(std::uint32_t count, std::int32_t* draws, std::int32_t* coordinates) {
  coordgame::AdvanceRing(RandomTable, RandomCounter, count, draws, coordinates, WindowDivisor);
}
