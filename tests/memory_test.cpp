#include "model/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

constexpr std::int64_t MB = std::int64_t{1} << 20;

TEST(MemoryShortfallTest, SaysSoOnlyWhenTheMemoryIsKnownAndTooSmall) {
  struct Case {
    std::int64_t needed;
    std::int64_t available;
    std::string message;
  };
  for (const Case& c : {
           Case{512 * MB, 1024 * MB, ""},
           Case{1024 * MB, 1024 * MB, ""},
           Case{std::int64_t{1} << 50, -1, ""},  // unknown: refuses nothing
           Case{1536 * MB, 1024 * MB, "A sweep needs 1,536 MB of memory, but only 1,024 MB are available"},
           Case{3 * MB + 1, 2 * MB, "A sweep needs 4 MB of memory, but only 2 MB are available"},
       }) {
    EXPECT_EQ(coordgame::MemoryShortfall("A sweep", c.needed, c.available), c.message);
  }
}

// What a sweep of two lattices of side 16,384 needs: three bytes and a bit
// a site each, about 1.7 GB.
TEST(MemoryShortfallTest, ASimulationTakesThreeBytesAndABitASite) {
  const std::int64_t sites = std::int64_t{16384} * 16384;
  EXPECT_GE(coordgame::SimulationBytes(16384), 3 * sites + sites / 8);
  EXPECT_LT(coordgame::SimulationBytes(16384), 3 * sites + sites / 8 + MB);
  EXPECT_GT(coordgame::MemoryAvailable(), 0) << "Linux reports MemAvailable";
}

}  // namespace
