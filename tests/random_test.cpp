#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

#include "tests/model_state.h"
#include "window_model/random_table.h"

namespace {

std::vector<std::int32_t> SeededByFloatingRemainder(std::int32_t seed) {
  std::vector<std::int32_t> table(RandomRingSize);
  double value = seed;
  for (auto& entry : table) {
    value = std::fmod(value * 16807.0, 2147483647.0);
    entry = static_cast<std::int32_t>(value);
  }
  return table;
}

// Schrage's method: the minimal standard generator in 32-bit arithmetic.
std::vector<std::int32_t> SeededBySchrage(std::int32_t seed) {
  std::vector<std::int32_t> table(RandomRingSize);
  std::int32_t value = seed;
  for (auto& entry : table) {
    value = 16807 * (value % 127773) - 2836 * (value / 127773);
    if (value <= 0) value += 2147483647;
    entry = value;
  }
  return table;
}

class RandomTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetModelState(); }
};

TEST_F(RandomTest, SeedingIsTheMinimalStandardGenerator) {
  for (const std::int32_t seed : {StartSeed, 1, 2147483646}) {
    SCOPED_TRACE(seed);
    SeedRandom(seed);
    const std::vector<std::int32_t> table(RandomTable, RandomTable + RandomRingSize);
    EXPECT_EQ(table, SeededByFloatingRemainder(seed));
    EXPECT_EQ(table, SeededBySchrage(seed));
    for (const std::int32_t entry : table) {
      ASSERT_GE(entry, 1);
      ASSERT_LE(entry, 2147483646);
    }
  }
  SeedRandom(StartSeed);
  EXPECT_EQ(RandomTable[0], 2593 * 16807);  // below the modulus: no reduction
  // The published check value of the minimal standard generator: from seed 1,
  // its 10,000th output.
  SeedRandom(1);
  EXPECT_EQ(RandomTable[9999], 1043618065);
}

TEST_F(RandomTest, ReseedingRewritesTheRingAndLeavesTheCounter) {
  SeedRandom(StartSeed);
  const std::vector<std::int32_t> first(RandomTable, RandomTable + RandomRingSize);
  for (int i = 0; i < 5000; ++i) NextRandom();
  EXPECT_EQ(RandomCounter, 5000u);
  SeedRandom(StartSeed);
  EXPECT_EQ(RandomCounter, 5000u);
  EXPECT_EQ(std::vector<std::int32_t>(RandomTable, RandomTable + RandomRingSize), first);
}

// The draws, computed from an explicit history instead of the ring: draw c
// is the XOR of the values written at c - 471, c - 1586, c - 6988 and c - 9689,
// where a position the draws have not reached holds its seeded value. The
// counter here is 64-bit and never wraps.
std::vector<std::int32_t> DrawsFromHistory(std::uint64_t start, int count) {
  const std::vector<std::int32_t> seeded = SeededByFloatingRemainder(StartSeed);
  std::map<std::uint64_t, std::int32_t> written;
  auto value = [&](std::uint64_t k) {
    const auto it = written.find(k);
    return it != written.end() ? it->second : seeded[k % RandomRingSize];
  };
  std::vector<std::int32_t> draws;
  // Offset by 2^32 so that c - lag never goes below zero.
  const std::uint64_t offset = std::uint64_t{1} << 32;
  for (std::uint64_t c = offset + start + 1; c <= offset + start + count; ++c) {
    const std::int32_t v = value(c - 471) ^ value(c - 1586) ^ value(c - 6988) ^ value(c - 9689);
    written[c] = v;
    draws.push_back(v);
  }
  return draws;
}

TEST_F(RandomTest, DrawsFollowTheFourTapsAcrossRingAndCounterWraps) {
  struct Case {
    const char* name;
    std::uint32_t start;
    int count;
  };
  const Case cases[] = {
      {"from program start, three times round the ring", 0, 3 * RandomRingSize + 7},
      {"across 2^31", 0x80000000u - 1000, 3000},
      {"across the wrap from 2^32 - 1 to 0", 0xFFFFFFFFu - 1000, 20000},
      {"from an odd ring position", 12345, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetModelState();
    SeedRandom(StartSeed);
    RandomCounter = c.start;
    const std::vector<std::int32_t> expected = DrawsFromHistory(c.start, c.count);
    for (int i = 0; i < c.count; ++i) {
      const std::int32_t draw = NextRandom();
      ASSERT_EQ(draw, expected[i]) << "draw " << i;
      ASSERT_GE(draw, 0);
      ASSERT_EQ(RandomTable[RandomCounter & RandomRingMask], draw);
    }
    EXPECT_EQ(RandomCounter, static_cast<std::uint32_t>(c.start + c.count));
  }
}

TEST_F(RandomTest, FirstDrawAfterProgramStart) {
  SeedRandom(StartSeed);
  const std::int32_t expected = RandomTable[(1 - 471) & RandomRingMask] ^
                                RandomTable[(1 - 1586) & RandomRingMask] ^
                                RandomTable[(1 - 6988) & RandomRingMask] ^
                                RandomTable[(1 - 9689) & RandomRingMask];
  EXPECT_EQ(NextRandom(), expected);
  EXPECT_EQ(RandomTable[1], expected);
  EXPECT_EQ(RandomCounter, 1u);
}

TEST_F(RandomTest, UniformAndCoordinateForms) {
  struct Case {
    std::int32_t draw;
    double uniform;
    std::int32_t coordinate;
  };
  const Case cases[] = {
      {0, 0.0, 0},
      {1, 0x1p-31, 1},
      {419, 419 * 0x1p-31, 419},
      {420, 420 * 0x1p-31, 0},
      {2147483647, 1.0 - 0x1p-31, 2147483647 % 420},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.draw);
    ForceNextDraws({c.draw, c.draw});
    const double u = NextUniform();
    EXPECT_EQ(u, c.uniform);
    EXPECT_LT(u, 1.0);
    EXPECT_EQ(NextCoordinate(), c.coordinate);
  }
}

// The multiply-and-shift remainder against the plain one, for every side up
// to the largest, at the draws where an inexact quotient would show first: the
// smallest ones, both sides of each of the highest multiples of the side, and
// the top of the draw range, where the product's error is largest.
TEST(CoordinateDivisorTest, RemainderIsThePlainRemainderForEverySide) {
  constexpr std::uint32_t TopDraw = 2147483647;
  for (std::int32_t side = 2; side <= 16384; ++side) {
    const coordgame::CoordinateDivisor divisor(side);
    const auto d = static_cast<std::uint32_t>(side);
    auto check = [&](std::uint32_t draw) {
      if (divisor.Remainder(draw) != draw % d) {
        ADD_FAILURE() << "side " << side << " draw " << draw << ": " << divisor.Remainder(draw)
                      << " instead of " << draw % d;
        return false;
      }
      return true;
    };
    for (std::uint32_t draw = 0; draw <= d + 1; ++draw) ASSERT_TRUE(check(draw));
    for (std::uint32_t draw = TopDraw - 1024; draw < TopDraw; ++draw) ASSERT_TRUE(check(draw));
    ASSERT_TRUE(check(TopDraw));
    for (std::uint32_t multiple = TopDraw / d * d, k = 0; k < 64; multiple -= d, ++k) {
      ASSERT_TRUE(check(multiple - 1) && check(multiple));
    }
  }
}

}  // namespace
