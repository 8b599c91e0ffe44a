// The production kernel behind UpdateSites: the reference update with every
// cost that does not change a decision taken out.
//
// - The decision depends only on the site's strategy, parity, its four
//   neighbours' strategies (in the summation order) and the acceptance draw r.
//   For each of those 64 neighbourhoods the acceptance probability p is
//   computed once, by the reference's own formula and operation order, and
//   turned into the integer threshold t = #{r : r * 2^-31 < p}; the update then
//   switches exactly when r < t. No exp, no division, no double per update.
// - Every site keeps its neighbourhood code in one byte, updated on every
//   switch, so an update reads one byte instead of five lattice cells.
// - The draws of up to 157 updates (471 draws, see RandomBlockSize) are made
//   together by AdvanceRing, which also copies them out of the ring and
//   reduces them modulo the side by a multiply and shift, side by side in
//   vector registers; the update loop then only combines x and y, reads a
//   code and a threshold, compares.
// - With AVX-512 and thresholds that do not depend on the parity (the
//   specified payoffs), kernel_avx512.cpp decides 16 updates at once with the
//   generator fused in, for any side.
//
// Everything else is as in the reference: the same draws in the same order,
// the cells written on every switch, the repaint inside the update that
// switched. The state's ring and counter are exact at every return; while
// DrawSite runs they may already hold the rest of the block's draws.

#include "model/kernel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "model/kernel_detail.h"
#include "model/simulation.h"

namespace coordgame {
namespace {

constexpr int OwnBit = 0;
constexpr int XPlusBit = 1;
constexpr int YPlusBit = 2;
constexpr int XMinusBit = 3;
constexpr int YMinusBit = 4;
constexpr int ParityBit = 5;
constexpr std::uint32_t NeighbourBits =
    (1u << XPlusBit) | (1u << YPlusBit) | (1u << XMinusBit) | (1u << YMinusBit);

// Sets or clears site's bit in the mixed-site map from its code.
inline void MarkMixed(std::uint32_t* mixed, std::int64_t site, std::uint32_t code) {
  const std::uint32_t bit = 1u << (site & 31);
  std::uint32_t& word = mixed[site >> 5];
  word = (code & NeighbourBits) != 0 ? word | bit : word & ~bit;
}

// One block of draws per 157 updates. Larger blocks (up to the ring) measured
// no faster; this one keeps the block's copies in a few KiB of stack.
constexpr std::uint32_t UpdatesPerBlock = RandomBlockSize / 3;
static_assert(UpdatesPerBlock * 3 == RandomBlockSize);

// How far ahead the block loop prefetches.
constexpr std::uint32_t PrefetchUpdates = 16;

// The reference's arithmetic for one neighbourhood, step for step.
double SwitchProbability(const double* payoffs, double inverseNoise, std::int32_t code) {
  const std::int32_t own = (code >> OwnBit) & 1;
  const std::int32_t parity = (code >> ParityBit) & 1;
  const std::int32_t alt = 1 - own;
  double current = 0.0;
  double alternative = 0.0;
  for (const int bit : {XPlusBit, YPlusBit, XMinusBit, YMinusBit}) {
    const std::int32_t s = ((code >> bit) & 1) ^ own;
    current = current + payoffs[parity * 4 + own * 2 + s];
    alternative = alternative + payoffs[parity * 4 + alt * 2 + s];
  }
  const double gain = alternative - current;
  return 1.0 / (std::exp(-gain * inverseNoise) + 1.0);
}

// r * 2^-31 and p * 2^31 are exact (scaling by a power of two), so
// r * 2^-31 < p exactly when r < p * 2^31, and the number of draws
// r in 0 ... 2^31 - 1 that pass is ceil(p * 2^31), clamped to that range.
std::uint32_t Threshold(double p) {
  constexpr double draws = 2147483648.0;
  if (!(p > 0.0)) return 0;  // also NaN: no comparison with it succeeds
  if (p >= 1.0) return static_cast<std::uint32_t>(draws);
  return static_cast<std::uint32_t>(std::ceil(p * draws));
}

// Recomputes the thresholds when the payoffs or the noise differ from what
// they were computed from; 72 bytes compared per call.
void RefreshThresholds(KernelState& s) {
  if (s.thresholdsValid && s.thresholdNoise == s.inverseNoise &&
      std::memcmp(s.thresholdPayoffs, s.payoffs, sizeof s.thresholdPayoffs) == 0) {
    return;
  }
  for (std::int32_t code = 0; code < KernelCodeCount; ++code) {
    s.thresholds[code] = Threshold(SwitchProbability(s.payoffs, s.inverseNoise, code));
  }
  std::memcpy(s.thresholdPayoffs, s.payoffs, sizeof s.thresholdPayoffs);
  s.thresholdNoise = s.inverseNoise;
  s.thresholdsValid = true;
  s.parityFree = std::memcmp(s.thresholds, s.thresholds + KernelCodeCount / 2,
                             sizeof s.thresholds / 2) == 0;
}

}  // namespace

namespace detail {

// The switch of site (x, y): the cell, the C count, the site's own bit and
// the bit each neighbour keeps for it (its x+1 neighbour sees it as x-1, and
// so on), the map's bits of those five sites, then the repaint. Out of line
// and from the coordinates alone: few updates switch, and the update loop
// keeps its registers and its one induction variable for the updates that do
// not (update_bench).
[[gnu::noinline]] void Switch(KernelState& s, std::uint32_t x, std::uint32_t y) {
  const std::int64_t side = s.side;
  const std::int64_t site = x * side + y;
  // The strategy from the code the update has just read, not from the cells:
  // on a lattice beyond the caches that is one cache miss less per switch.
  const std::uint32_t alt = (s.codes[site] & (1u << OwnBit)) ^ 1u;
  s.cells[site] = static_cast<std::int16_t>(alt);
  s.cSites += alt != 0 ? 1 : -1;
  // The site's own bit flips, and so does whether each neighbour differs.
  const std::int64_t xPlus = s.next[x] * side + y;
  const std::int64_t yPlus = x * side + s.next[y];
  const std::int64_t xMinus = s.prev[x] * side + y;
  const std::int64_t yMinus = x * side + s.prev[y];
  s.codes[site] ^= (1u << OwnBit) | NeighbourBits;
  s.codes[xPlus] ^= 1u << XMinusBit;
  s.codes[yPlus] ^= 1u << YMinusBit;
  s.codes[xMinus] ^= 1u << XPlusBit;
  s.codes[yMinus] ^= 1u << YPlusBit;
  if (s.mixed != nullptr) {
    for (const std::int64_t changed : {site, xPlus, yPlus, xMinus, yMinus}) {
      MarkMixed(s.mixed, changed, s.codes[changed]);
    }
  }
  const auto visible = static_cast<std::uint32_t>(s.visibleSide);
  if (x < visible && y < visible) {
    s.host->DrawSite(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                     static_cast<std::int32_t>(alt));
  }
}

}  // namespace detail

void RefreshKernel(KernelState& s) {
  if (!s.codesStale && !s.countStale) return;
  const std::int32_t side = s.side;
  const std::int16_t* cells = s.cells;
  std::int64_t count = 0;
  for (std::int32_t x = 0; x < side; ++x) {
    const std::int64_t row = std::int64_t{x} * side;
    const std::int64_t nextRow = std::int64_t{s.next[x]} * side;
    const std::int64_t prevRow = std::int64_t{s.prev[x]} * side;
    for (std::int32_t y = 0; y < side; ++y) {
      const auto own = static_cast<std::uint32_t>(cells[row + y]);
      count += own;
      const std::uint32_t code =
          (own << OwnBit) | ((static_cast<std::uint32_t>(cells[nextRow + y]) ^ own) << XPlusBit) |
          ((static_cast<std::uint32_t>(cells[row + s.next[y]]) ^ own) << YPlusBit) |
          ((static_cast<std::uint32_t>(cells[prevRow + y]) ^ own) << XMinusBit) |
          ((static_cast<std::uint32_t>(cells[row + s.prev[y]]) ^ own) << YMinusBit) |
          (static_cast<std::uint32_t>((x + y) % 2) << ParityBit);
      s.codes[row + y] = static_cast<std::uint8_t>(code);
    }
  }
  if (s.mixed != nullptr) {
    const std::int64_t sites = std::int64_t{side} * side;
    for (std::int64_t site = 0; site < sites; ++site) MarkMixed(s.mixed, site, s.codes[site]);
  }
  s.cSites = count;
  s.codesStale = false;
  s.countStale = false;
}

namespace {

// The update loop over blocks of draws. FixedSide is the side as a
// compile-time constant (the window's 420), 0 for any side read at run time:
// with the constant, x * side is one multiply by an immediate and the loop
// needs one register less, which update_bench measured 7% faster per update.
// With Prefetch, each update fetches the code of the update PrefetchUpdates
// later in its block into the cache.
template <std::uint32_t FixedSide, bool Prefetch>
void RunBlocks(KernelState& s, std::int64_t count, VectorPath path) {
  const auto side = FixedSide != 0 ? FixedSide : static_cast<std::uint32_t>(s.side);
  const std::uint8_t* codes = s.codes;
  // A copy on the stack, addressed from the stack pointer: one register less
  // in the update loop. The thresholds do not change during the call.
  std::uint32_t thresholds[KernelCodeCount];
  std::memcpy(thresholds, s.thresholds, sizeof thresholds);
  std::int32_t* ring = s.ring;
  std::uint32_t* counter = s.counter;
  const CoordinateDivisor divisor = s.divisor;
  std::int64_t remaining = count;
  while (remaining > 0) {
    const auto updates = static_cast<std::uint32_t>(
        remaining < std::int64_t{UpdatesPerBlock} ? remaining : std::int64_t{UpdatesPerBlock});
    std::int32_t draws[3 * UpdatesPerBlock];
    std::int32_t coordinates[3 * UpdatesPerBlock];
    AdvanceRing(ring, *counter, 3 * updates, draws, coordinates, divisor, path);
    const auto siteAt = [&](std::uint32_t k) {
      return static_cast<std::uint32_t>(coordinates[k]) * side +
             static_cast<std::uint32_t>(coordinates[k + 1]);
    };
    const std::uint32_t ahead = 3 * std::min(PrefetchUpdates, updates);
    if constexpr (Prefetch) {
      for (std::uint32_t k = 0; k < ahead; k += 3) __builtin_prefetch(codes + siteAt(k));
    }
    for (std::uint32_t k = 0; k < 3 * updates; k += 3) {
      if constexpr (Prefetch) {
        if (k + ahead < 3 * updates) __builtin_prefetch(codes + siteAt(k + ahead));
      }
      // Only an accepted update branches away; almost every update is refused.
      const auto x = static_cast<std::uint32_t>(coordinates[k]);
      const auto y = static_cast<std::uint32_t>(coordinates[k + 1]);
      const std::uint32_t site = x * side + y;  // below 2^28
      if (static_cast<std::uint32_t>(draws[k + 2]) < thresholds[codes[site]]) {
        detail::Switch(s, x, y);
      }
    }
    remaining -= updates;
  }
}

}  // namespace

void RunKernel(KernelState& s, std::int64_t count) {
  if (count <= 0) return;
  RefreshThresholds(s);
  RefreshKernel(s);
#if defined(__wasm_simd128__)
  // WebAssembly: the lane loop straight from the ring (kernel_wasm.cpp).
  detail::RunKernelWasm(s, count);
  return;
#endif
  const VectorPath path = s.path;
  // The 16-lane path looks the thresholds up by the low five code bits only.
  if (path == VectorPath::Avx512 && s.parityFree) {
    detail::RunKernelAvx512(s, count);
    return;
  }
  constexpr auto windowSide = static_cast<std::uint32_t>(LatticeSide);
  if (s.side == LatticeSide) {
    RunBlocks<windowSide, false>(s, count, path);
  } else if (s.side < detail::PrefetchFromSide) {
    RunBlocks<0, false>(s, count, path);
  } else {
    RunBlocks<0, true>(s, count, path);
  }
}

void ReduceDraws(VectorPath path, const CoordinateDivisor& divisor, const std::int32_t* draws,
                 std::int32_t* coordinates, std::int64_t count) {
  if (path == VectorPath::Avx512) {
    detail::ReduceDrawsAvx512(divisor, draws, coordinates, count);
    return;
  }
  for (std::int64_t i = 0; i < count; ++i) {
    coordinates[i] =
        static_cast<std::int32_t>(divisor.Remainder(static_cast<std::uint32_t>(draws[i])));
  }
}

}  // namespace coordgame
