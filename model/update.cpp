/*
 * Performs single-site updates on a global lattice with a fixed payoff table. FillPayoffTable must
 * run before the first UpdateSite, which would otherwise read zeros, find no gain and switch with
 * probability 1/2.
 */
#include "update.h"

#include <cmath>

#include "host.h"
#include "lattice.h"
#include "random.h"

double PayoffTable[8];

void FillPayoffTable() {
  for (std::int32_t parity = 0; parity < 2; ++parity) {
    PayoffTable[parity * 4 + 0] = 0.0;   // P: D meets D
    PayoffTable[parity * 4 + 1] = 0.5;   // T: D meets C
    PayoffTable[parity * 4 + 2] = -0.4;  // S: C meets D
    PayoffTable[parity * 4 + 3] = 1.0;   // R: C meets C
  }
}

void UpdateSite() {
  const std::int32_t x = NextCoordinate();
  const std::int32_t y = NextCoordinate();
  const std::int32_t own = Lattice[SiteIndex(x, y)];
  const std::int32_t parity = (x + y) % 2;
  const std::int32_t alt = 1 - own;

  const std::int32_t xPlus = NextIndex[x];
  const std::int32_t yPlus = NextIndex[y];
  const std::int32_t xMinus = PrevIndex[x];
  const std::int32_t yMinus = PrevIndex[y];
  const std::int32_t neighbours[4] = {
      Lattice[SiteIndex(xPlus, y)], Lattice[SiteIndex(x, yPlus)],
      Lattice[SiteIndex(xMinus, y)], Lattice[SiteIndex(x, yMinus)]};

  double current = 0.0;
  double alternative = 0.0;
  // Neighbours C, C, D, D around a D site give current = 2 * 0.5 = 1.0 and alternative = 2 * 1.0 -
  // 2 * 0.4 = 1.2, a gain of about 0.2 that puts p above 1/2.
  for (const std::int32_t s : neighbours) {
    current = current + PayoffTable[parity * 4 + own * 2 + s];
    alternative = alternative + PayoffTable[parity * 4 + alt * 2 + s];
  }
  const double gain = alternative - current;
  const double p = 1.0 / (std::exp(-gain * InverseNoise) + 1.0);

  // Drawn even when p is nearly 0 or 1, so the number of draws per update does not depend on the
  // outcome.
  const double u = NextUniform();
  if (u < p) {
    Lattice[SiteIndex(x, y)] = static_cast<std::int16_t>(alt);
    LatticeChanged();
    if (IsVisible(x, y)) Host.DrawSite(x, y, alt);
  }
}
