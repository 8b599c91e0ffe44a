#pragma once

// Pieces every path of the kernel shares; only the kernel's files include this.

#include <cstdint>

#include "kernel.h"
#include "random.h"

namespace coordgame::detail {

// The switch of site (x, y) at index `site`: the cell, the site's own bit, the
// bit each neighbour keeps for it (its x+1 neighbour sees it as x-1, and so
// on), the C count, and the repaint when the site is visible.
inline void Switch(KernelState& s, std::uint32_t site, std::int32_t x, std::int32_t y) {
  const std::int32_t alt = (s.codes[site] & 1) ^ 1;
  const std::int32_t side = s.side;
  s.cells[site] = static_cast<std::int16_t>(alt);
  s.codes[site] ^= 1u << CodeOwnBit;
  s.codes[s.next[x] * side + y] ^= 1u << CodeXMinusBit;
  s.codes[x * side + s.next[y]] ^= 1u << CodeYMinusBit;
  s.codes[s.prev[x] * side + y] ^= 1u << CodeXPlusBit;
  s.codes[x * side + s.prev[y]] ^= 1u << CodeYPlusBit;
  s.cSites += 2 * alt - 1;
  if (x < s.visibleSide && y < s.visibleSide) s.paint(s.paintContext, x, y, alt);
}

// One update with its three draws made one at a time: for the few updates
// that do not fill a batch.
inline void UpdateOne(KernelState& s) {
  const std::int32_t x = s.divisor.Remainder(NextDraw(s.ring, *s.counter));
  const std::int32_t y = s.divisor.Remainder(NextDraw(s.ring, *s.counter));
  const auto r = static_cast<std::uint32_t>(NextDraw(s.ring, *s.counter));
  const auto site = static_cast<std::uint32_t>(x * s.side + y);
  if (r < s.thresholds[s.codes[site]]) Switch(s, site, x, y);
}

}  // namespace coordgame::detail
