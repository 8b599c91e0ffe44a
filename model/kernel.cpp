// The production kernel: the reference update with every cost that does not
// change a decision taken out.
//
// - The decision depends only on the site's strategy, parity, its four
//   neighbours' strategies (in the summation order) and the acceptance draw r.
//   For each of those 64 neighbourhoods the acceptance probability p is
//   computed once, by the reference's own formula and operation order, and
//   turned into the integer threshold t = #{r : r * 2^-31 < p}; the update then
//   switches exactly when r < t. No exp, no division, no double per update.
// - Every site keeps its neighbourhood code in one byte, updated on every
//   switch, so an update reads one byte instead of five lattice cells.
// - Coordinates are reduced modulo the side by a multiply and a shift
//   (CoordinateDivisor), exact for every draw.
// - Plain and AVX2: the draws of up to 157 updates (471 draws, see
//   RandomBlockSize) are made together by AdvanceRing, which also copies them
//   out of the ring and reduces them, side by side in vector registers; the
//   update loop then only combines x and y, reads a code and a threshold,
//   compares. AVX-512: kernel_avx512.cpp decides 16 updates at once.

#include "kernel.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "host.h"
#include "kernel_detail.h"
#include "lattice.h"
#include "update.h"

namespace coordgame {
namespace {

// The reference's arithmetic for one neighbourhood, step for step.
double SwitchProbability(std::int32_t code, const double payoffs[8], double inverseNoise) {
  const std::int32_t own = (code >> CodeOwnBit) & 1;
  const std::int32_t parity = (code >> CodeParityBit) & 1;
  const std::int32_t alt = 1 - own;
  double current = 0.0;
  double alternative = 0.0;
  for (const int bit : {CodeXPlusBit, CodeYPlusBit, CodeXMinusBit, CodeYMinusBit}) {
    const std::int32_t s = (code >> bit) & 1;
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

// Blocks of 157 updates for the plain and AVX2 paths. Larger blocks (up to the
// ring) measured no faster; this one keeps the block's copies in a few KiB of
// stack.
constexpr std::uint32_t UpdatesPerBlock = RandomBlockSize / 3;
static_assert(UpdatesPerBlock * 3 == RandomBlockSize);

void RunKernelBlocks(KernelState& s, std::int64_t count) {
  while (count > 0) {
    const auto updates =
        static_cast<std::uint32_t>(count < UpdatesPerBlock ? count : UpdatesPerBlock);
    std::int32_t draws[3 * UpdatesPerBlock];
    std::int32_t coordinates[3 * UpdatesPerBlock];
    AdvanceRing(s.ring, *s.counter, 3 * updates, draws, coordinates, s.divisor, s.path);
    for (std::uint32_t i = 0; i < updates; ++i) {
      // Only an accepted update branches away; almost every update is refused.
      const std::int32_t x = coordinates[3 * i];
      const std::int32_t y = coordinates[3 * i + 1];
      const auto site = static_cast<std::uint32_t>(x * s.side + y);
      if (static_cast<std::uint32_t>(draws[3 * i + 2]) < s.thresholds[s.codes[site]]) {
        detail::Switch(s, site, x, y);
      }
    }
    count -= updates;
  }
}

}  // namespace

void SetThresholds(KernelState& s, const double payoffs[8], double inverseNoise) {
  for (std::int32_t code = 0; code < CodeCount; ++code) {
    s.thresholds[code] = Threshold(SwitchProbability(code, payoffs, inverseNoise));
  }
  s.parityFree = std::memcmp(s.thresholds, s.thresholds + CodeCount / 2,
                             sizeof s.thresholds / 2) == 0;
}

void BuildCodes(KernelState& s) {
  const std::int32_t side = s.side;
  const std::int64_t sites = std::int64_t{side} * side;
  std::int64_t cSites = 0;
  for (std::int32_t x = 0; x < side; ++x) {
    for (std::int32_t y = 0; y < side; ++y) {
      const auto cell = [&](std::int32_t cx, std::int32_t cy) {
        return static_cast<std::uint32_t>(s.cells[cx * side + cy]);
      };
      const std::uint32_t code = (cell(x, y) << CodeOwnBit) | (cell(s.next[x], y) << CodeXPlusBit) |
                                 (cell(x, s.next[y]) << CodeYPlusBit) |
                                 (cell(s.prev[x], y) << CodeXMinusBit) |
                                 (cell(x, s.prev[y]) << CodeYMinusBit) |
                                 (static_cast<std::uint32_t>((x + y) % 2) << CodeParityBit);
      const std::int64_t site = std::int64_t{x} * side + y;
      s.codes[site] = static_cast<std::uint8_t>(code);
      cSites += cell(x, y);
    }
  }
  std::memset(s.codes + sites, 0, CodePadding);
  s.cSites = cSites;
}

void RunKernel(KernelState& s, std::int64_t count) {
  if (count <= 0) return;
  // The AVX-512 path looks thresholds up by the low five code bits only.
  if (s.path == VectorPath::Avx512 && s.parityFree) {
    detail::RunKernelAvx512(s, count);
  } else {
    RunKernelBlocks(s, count);
  }
}

void ReduceDraws(VectorPath path, const CoordinateDivisor& divisor, const std::int32_t* draws,
                 std::int32_t* coordinates, std::int64_t count) {
  if (path == VectorPath::Avx512) {
    detail::ReduceDrawsAvx512(divisor, draws, coordinates, count);
    return;
  }
  for (std::int64_t i = 0; i < count; ++i) coordinates[i] = divisor.Remainder(draws[i]);
}

// --- the specified program's kernel state, over its process-wide arrays ---

namespace {

std::uint8_t codes[SiteCount + CodePadding];
bool codesStale = true;
// The PayoffTable the thresholds were computed from.
double thresholdPayoffs[8];
bool thresholdsValid = false;
VectorPath forcedPath = VectorPath::Plain;
bool pathForced = false;

void PaintThroughHost(void*, std::int32_t x, std::int32_t y, std::int32_t strategy) {
  Host.DrawSite(x, y, strategy);
}

KernelState& DefaultState() {
  static KernelState state = [] {
    KernelState s;
    s.side = LatticeSide;
    s.divisor = CoordinateDivisor(LatticeSide);
    s.cells = Lattice;
    s.codes = codes;
    s.next = NextIndex;
    s.prev = PrevIndex;
    s.ring = RandomTable;
    s.counter = &RandomCounter;
    s.visibleSide = VisibleSide;
    s.paint = PaintThroughHost;
    return s;
  }();
  return state;
}

}  // namespace

void ForceVectorPath(VectorPath path) {
  forcedPath = path;
  pathForced = true;
}

VectorPath CurrentVectorPath() { return pathForced ? forcedPath : BestVectorPath(); }

}  // namespace coordgame

void UpdateSites(std::int32_t count) {
  using namespace coordgame;
  if (count <= 0) return;
  KernelState& s = DefaultState();
  // 64 bytes compared per call: the tests rewrite PayoffTable between calls.
  if (!thresholdsValid || std::memcmp(thresholdPayoffs, PayoffTable, sizeof PayoffTable) != 0) {
    SetThresholds(s, PayoffTable, InverseNoise);
    std::memcpy(thresholdPayoffs, PayoffTable, sizeof PayoffTable);
    thresholdsValid = true;
  }
  if (codesStale) {
    BuildCodes(s);
    codesStale = false;
  }
  s.path = CurrentVectorPath();
  RunKernel(s, count);
}

void LatticeChanged() { coordgame::codesStale = true; }
