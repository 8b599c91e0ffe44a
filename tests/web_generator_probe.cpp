// The generator's block loops as the WebAssembly build compiles them (with
// its own lane code for the remainder by the side), against one draw at a
// time. For every side the model takes, AdvanceRing must leave the ring and
// counter as DrawFrom does, copy each draw, and write draw % side beside it:
// for the draws the ring makes, in runs of every length that cross the ring's
// end, and for the draws where a remainder goes wrong first (0, 2^31 - 1,
// multiples of the side and their neighbours), put into the ring on purpose.
// Built by the web build and run by web_test.py in node: prints the first
// difference and exits 1, or prints how many draws agreed.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "model/parameters.h"
#include "model/random.h"

namespace {

using coordgame::CoordinateDivisor;

constexpr std::uint32_t Block = RandomBlockSize;

bool Report(const char* what, std::int32_t side, std::uint32_t k, std::int64_t got,
            std::int64_t want) {
  std::printf("side %d, draw %u: %s is %lld, not %lld\n", side, k, what,
              static_cast<long long>(got), static_cast<long long>(want));
  return false;
}

// `n` draws of AdvanceRing on `ring` against DrawFrom on a copy.
bool SameAsOneByOne(std::vector<std::int32_t>& ring, std::uint32_t& counter, std::int32_t side,
                    std::uint32_t n) {
  std::vector<std::int32_t> copy = ring;
  std::uint32_t copyCounter = counter;
  std::int32_t draws[Block], coordinates[Block];
  AdvanceRing(ring.data(), counter, n, draws, coordinates, CoordinateDivisor(side));
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::int32_t v = coordgame::DrawFrom(copy.data(), copyCounter);
    if (draws[k] != v) return Report("the draw", side, k, draws[k], v);
    if (coordinates[k] != v % side) return Report("its remainder", side, k, coordinates[k], v % side);
  }
  if (counter != copyCounter) return Report("the counter", side, n, counter, copyCounter);
  if (ring != copy) return Report("the ring", side, n, 0, 1);
  return true;
}

}  // namespace

int main() {
  std::vector<std::int32_t> ring(RandomRingSize);
  coordgame::SeedRing(ring.data(), 2593);
  std::uint32_t counter = 4000000000u;  // wraps around 2^32 on the way
  std::vector<std::int32_t> chosen(RandomRingSize);
  std::uint64_t agreed = 0;
  for (std::int32_t side = coordgame::MinSide; side <= coordgame::MaxSide; ++side) {
    // The ring's own draws, in runs of 1 ... 471 that start anywhere.
    const std::uint32_t n = 1 + static_cast<std::uint32_t>(side) * 7919u % Block;
    if (!SameAsOneByOne(ring, counter, side, n)) return 1;
    agreed += n;

    // Chosen draws: a ring of zeros but for the first tap of the next 471
    // draws, which then are exactly the values written there.
    const auto s = static_cast<std::uint32_t>(side);
    const std::uint32_t top = 2147483647u;
    const std::uint32_t last = top / s * s;  // the largest multiple of the side
    const std::uint32_t edges[] = {0, 1, s - 1, s, s + 1, top, top - 1, last, last - 1, last + 1, last - s};
    std::fill(chosen.begin(), chosen.end(), 0);
    std::uint32_t chosenCounter = static_cast<std::uint32_t>(side) * 977u;
    std::uint64_t lcg = static_cast<std::uint64_t>(side);
    for (std::uint32_t k = 1; k <= Block; ++k) {
      std::uint32_t v;
      if (k <= sizeof edges / sizeof edges[0]) {
        v = edges[k - 1];
      } else if (k % 3 == 0) {
        v = top - (k % 97) * s;  // the multiples of the side from the top
      } else {
        lcg = lcg * 6364136223846793005u + 1442695040888963407u;
        v = static_cast<std::uint32_t>(lcg >> 33);  // below 2^31
      }
      chosen[(chosenCounter + k - RandomLag1) & RandomRingMask] = static_cast<std::int32_t>(v);
    }
    if (!SameAsOneByOne(chosen, chosenCounter, side, Block)) return 1;
    agreed += Block;
  }
  std::printf("%llu draws and remainders agree, sides %d to %d\n",
              static_cast<unsigned long long>(agreed), coordgame::MinSide, coordgame::MaxSide);
  return 0;
}
