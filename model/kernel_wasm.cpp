// The kernel's update loop for WebAssembly with SIMD (the web build links
// this file into the model; RunKernel calls it there for every side).
//
// The portable blocks make each block's draws in the ring, copy them out and
// reduce every one of them by the side, then read them back update by update.
// Here the block's draws are made in the ring only (AdvanceRing's plain xor
// runs) and the update loop reads them straight from it, four updates at a
// time: the twelve draws in three lanes' loads, the x and y of the four in
// two shuffles, their remainders by the side in lanes (random_wasm.h), and
// the four sites x * side + y in one narrowing and one dot product of 16-bit
// lanes (coordinates and side fit 16 bits: sides are at most 2^14). The
// acceptance draws are never reduced. The decisions stay scalar and in order,
// each reading its code after the previous update's switch, so the draws,
// the cells and the switches are those of the literal updates.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "model/kernel.h"
#include "model/kernel_detail.h"
#include "model/parameters.h"
#include "model/random_wasm.h"

namespace coordgame::detail {
namespace {

static_assert(MaxSide < (1 << 15), "coordinates and the side must fit 16-bit lanes");

// Updates a block: a multiple of 4 whose draws (468) fit one block of the
// generator.
constexpr std::uint32_t UpdatesPerBlock = RandomBlockSize / 3 / 4 * 4;

// The decision of update j (0 ... 3) of a group whose draws start at `d` and
// whose sites are in `sites`.
#define COORDGAME_DECIDE(j)                                                                 \
  do {                                                                                      \
    const auto site = static_cast<std::uint32_t>(wasm_i32x4_extract_lane(sites, j));       \
    if (static_cast<std::uint32_t>(d[3 * (j) + 2]) < thresholds[codes[site]]) {             \
      Switch(s, divisor.Remainder(static_cast<std::uint32_t>(d[3 * (j)])),                  \
             divisor.Remainder(static_cast<std::uint32_t>(d[3 * (j) + 1])));                \
    }                                                                                       \
  } while (false)

template <std::uint32_t HighShift>
void RunGroups(KernelState& s, std::int64_t count) {
  const CoordinateDivisor divisor = s.divisor;
  const v128_t multipliers = wasm_u32x4_splat(divisor.multiplier);
  const v128_t sides = wasm_u32x4_splat(divisor.side);
  const auto side16 = static_cast<std::int16_t>(divisor.side);
  const v128_t rowWeights = wasm_i16x8_make(side16, 1, side16, 1, side16, 1, side16, 1);
  const std::uint8_t* codes = s.codes;
  std::uint32_t thresholds[KernelCodeCount];
  std::memcpy(thresholds, s.thresholds, sizeof thresholds);
  std::int32_t* ring = s.ring;
  // A block whose draws wrap around the ring's end is read from this copy.
  std::int32_t wrapped[3 * UpdatesPerBlock];
  std::int64_t remaining = count;
  while (remaining >= 4) {
    const auto updates = static_cast<std::uint32_t>(
        remaining < std::int64_t{UpdatesPerBlock} ? remaining & ~std::int64_t{3} : UpdatesPerBlock);
    const std::uint32_t n = 3 * updates;
    const std::uint32_t first = (*s.counter + 1) & RandomRingMask;
    AdvanceRing(ring, *s.counter, n, nullptr, nullptr, divisor, VectorPath::Plain);
    const std::int32_t* block = ring + first;
    if (first + n > static_cast<std::uint32_t>(RandomRingSize)) {
      const std::uint32_t head = RandomRingSize - first;
      std::memcpy(wrapped, ring + first, head * sizeof *ring);
      std::memcpy(wrapped + head, ring, (n - head) * sizeof *ring);
      block = wrapped;
    }
    for (std::uint32_t k = 0; k < n; k += 12) {
      const std::int32_t* d = block + k;
      // x0 y0 r0 x1 | y1 r1 x2 y2 | r2 x3 y3 r3
      const v128_t v0 = wasm_v128_load(d);
      const v128_t v1 = wasm_v128_load(d + 4);
      const v128_t v2 = wasm_v128_load(d + 8);
      const v128_t xy01 = RemainderLanes<HighShift>(wasm_i32x4_shuffle(v0, v1, 0, 1, 3, 4),
                                                    multipliers, sides);
      const v128_t xy23 = RemainderLanes<HighShift>(wasm_i32x4_shuffle(v1, v2, 2, 3, 5, 6),
                                                    multipliers, sides);
      const v128_t sites = wasm_i32x4_dot_i16x8(wasm_i16x8_narrow_i32x4(xy01, xy23), rowWeights);
      COORDGAME_DECIDE(0);
      COORDGAME_DECIDE(1);
      COORDGAME_DECIDE(2);
      COORDGAME_DECIDE(3);
    }
    remaining -= updates;
  }
  for (; remaining > 0; --remaining) UpdateOne(s);
}

#undef COORDGAME_DECIDE

template <std::size_t... HighShift>
constexpr auto GroupRuns(std::index_sequence<HighShift...>) {
  return std::array{&RunGroups<HighShift>...};
}

}  // namespace

void RunKernelWasm(KernelState& state, std::int64_t count) {
  static constexpr auto runs = GroupRuns(std::make_index_sequence<WasmHighShifts>());
  runs[state.divisor.shift - 32](state, count);
}

}  // namespace coordgame::detail
