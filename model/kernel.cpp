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
//   together by AdvanceRandom, which also copies them out of the ring and
//   reduces them modulo 420, side by side in vector registers; the update
//   loop then only combines x and y, reads a code and a threshold, compares.
//
// Everything else is as in the reference: the same draws in the same order,
// the lattice written on every switch, the repaint inside the update that
// switched. RandomTable and RandomCounter are exact at every return; while
// Host.DrawSite runs they may already hold the rest of the block's draws.

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "host.h"
#include "lattice.h"
#include "random.h"
#include "update.h"

namespace {

// Neighbourhood code of a site: bit 0 its strategy, bits 1 ... 4 the strategies
// of its neighbours (x+1, y), (x, y+1), (x-1, y), (x, y-1), bit 5 its parity.
constexpr int OwnBit = 0;
constexpr int XPlusBit = 1;
constexpr int YPlusBit = 2;
constexpr int XMinusBit = 3;
constexpr int YMinusBit = 4;
constexpr int ParityBit = 5;
constexpr int CodeCount = 64;

// The kernel's whole state: fixed arrays beside the model's, 176,400 bytes of
// codes and 256 of thresholds; a block's copies of its draws live on the stack.
// The codes keep the parity, as the reference selects the payoff table's half
// by it, although both halves hold the same values.
std::uint8_t codes[SiteCount];
bool codesStale = true;

// thresholds[code]: the acceptance draws below it switch the site.
std::uint32_t thresholds[CodeCount];
// The PayoffTable the thresholds were computed from.
double thresholdPayoffs[8];
bool thresholdsValid = false;

// One block of draws per 157 updates. Larger blocks (up to the ring) measured
// no faster; this one keeps the block's copies in a few KiB of stack.
constexpr std::uint32_t UpdatesPerBlock = RandomBlockSize / 3;
static_assert(UpdatesPerBlock * 3 == RandomBlockSize);

// The reference's arithmetic for one neighbourhood, step for step.
double SwitchProbability(std::int32_t code) {
  const std::int32_t own = (code >> OwnBit) & 1;
  const std::int32_t parity = (code >> ParityBit) & 1;
  const std::int32_t alt = 1 - own;
  double current = 0.0;
  double alternative = 0.0;
  for (const int bit : {XPlusBit, YPlusBit, XMinusBit, YMinusBit}) {
    const std::int32_t s = (code >> bit) & 1;
    current = current + PayoffTable[parity * 4 + own * 2 + s];
    alternative = alternative + PayoffTable[parity * 4 + alt * 2 + s];
  }
  const double gain = alternative - current;
  return 1.0 / (std::exp(-gain * InverseNoise) + 1.0);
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

// Recomputes the thresholds when PayoffTable differs from what they were
// computed from; 64 bytes compared per call of UpdateSites.
void RefreshThresholds() {
  if (thresholdsValid && std::memcmp(thresholdPayoffs, PayoffTable, sizeof PayoffTable) == 0)
    return;
  for (std::int32_t code = 0; code < CodeCount; ++code) {
    thresholds[code] = Threshold(SwitchProbability(code));
  }
  std::memcpy(thresholdPayoffs, PayoffTable, sizeof PayoffTable);
  thresholdsValid = true;
}

void RebuildCodes() {
  for (std::int32_t x = 0; x < LatticeSide; ++x) {
    for (std::int32_t y = 0; y < LatticeSide; ++y) {
      const std::uint32_t code =
          (static_cast<std::uint32_t>(Lattice[SiteIndex(x, y)]) << OwnBit) |
          (static_cast<std::uint32_t>(Lattice[SiteIndex(NextIndex[x], y)]) << XPlusBit) |
          (static_cast<std::uint32_t>(Lattice[SiteIndex(x, NextIndex[y])]) << YPlusBit) |
          (static_cast<std::uint32_t>(Lattice[SiteIndex(PrevIndex[x], y)]) << XMinusBit) |
          (static_cast<std::uint32_t>(Lattice[SiteIndex(x, PrevIndex[y])]) << YMinusBit) |
          (static_cast<std::uint32_t>((x + y) % 2) << ParityBit);
      codes[SiteIndex(x, y)] = static_cast<std::uint8_t>(code);
    }
  }
  codesStale = false;
}

// The switch of site (x, y): the lattice cell, the site's own bit and the bit
// each neighbour keeps for it (its x+1 neighbour sees it as x-1, and so on).
void Switch(std::uint32_t site, std::uint32_t alt) {
  const auto x = static_cast<std::int32_t>(site / LatticeSide);
  const auto y = static_cast<std::int32_t>(site % LatticeSide);
  Lattice[site] = static_cast<std::int16_t>(alt);
  codes[site] ^= 1u << OwnBit;
  codes[SiteIndex(NextIndex[x], y)] ^= 1u << XMinusBit;
  codes[SiteIndex(x, NextIndex[y])] ^= 1u << YMinusBit;
  codes[SiteIndex(PrevIndex[x], y)] ^= 1u << XPlusBit;
  codes[SiteIndex(x, PrevIndex[y])] ^= 1u << YPlusBit;
  if (IsVisible(x, y)) Host.DrawSite(x, y, static_cast<std::int32_t>(alt));
}

}  // namespace

void UpdateSites(std::int32_t count) {
  if (count <= 0) return;
  RefreshThresholds();
  if (codesStale) RebuildCodes();

  std::uint32_t remaining = static_cast<std::uint32_t>(count);
  while (remaining > 0) {
    const std::uint32_t updates = remaining < UpdatesPerBlock ? remaining : UpdatesPerBlock;
    std::int32_t draws[3 * UpdatesPerBlock];
    std::int32_t coordinates[3 * UpdatesPerBlock];
    AdvanceRandom(3 * updates, draws, coordinates);
    for (std::uint32_t i = 0; i < updates; ++i) {
      // Only an accepted update branches away; almost every update is refused.
      const auto site =
          static_cast<std::uint32_t>(SiteIndex(coordinates[3 * i], coordinates[3 * i + 1]));
      const std::uint32_t code = codes[site];
      if (static_cast<std::uint32_t>(draws[3 * i + 2]) < thresholds[code]) {
        Switch(site, ((code >> OwnBit) & 1) ^ 1);
      }
    }
    remaining -= updates;
  }
}

void LatticeChanged() { codesStale = true; }
