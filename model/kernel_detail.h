#pragma once

// Pieces every path of the kernel shares; only the kernel's files include this.

#include <cstdint>

#include "model/kernel.h"
#include "model/random.h"

namespace coordgame::detail {

// Sides from which the kernel prefetches each update's code before it decides:
// from where the codes (one byte a site) outgrow a 1 MiB second-level cache.
// Below, the prefetches only cost: update_bench measured the 16-lane path
// 15-40% slower with them at sides 64 to 1,024 (side 1,024 again 1.3x slower
// with them on an AMD EPYC), and 1.7-2x faster at 4,096.
inline constexpr std::int32_t PrefetchFromSide = 1025;

// The switch of site (x, y): the cell, the C count, the site's own bit and the
// bit each neighbour keeps for it, the map's bits of those five sites, then
// the repaint (kernel.cpp).
void Switch(KernelState& s, std::uint32_t x, std::uint32_t y);

// One update with its three draws made one at a time: for the few updates
// that do not fill a batch.
inline void UpdateOne(KernelState& s) {
  const std::uint32_t x = s.divisor.Remainder(static_cast<std::uint32_t>(DrawFrom(s.ring, *s.counter)));
  const std::uint32_t y = s.divisor.Remainder(static_cast<std::uint32_t>(DrawFrom(s.ring, *s.counter)));
  const auto r = static_cast<std::uint32_t>(DrawFrom(s.ring, *s.counter));
  const std::uint32_t site = x * static_cast<std::uint32_t>(s.side) + y;
  if (r < s.thresholds[s.codes[site]]) Switch(s, x, y);
}

#if defined(__wasm_simd128__)
// The update loop of the WebAssembly build (kernel_wasm.cpp): for any state,
// the draws, cells, switches and repaints of RunKernel's blocks, with the
// ring and counter exact on return. Thresholds and codes must be fresh.
void RunKernelWasm(KernelState& state, std::int64_t count);
#endif

}  // namespace coordgame::detail
