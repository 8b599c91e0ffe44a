#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tests/model_state.h"
#include "window_model/host.h"
#include "window_model/lattice.h"
#include "window_model/random_table.h"

namespace {

class LatticeTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetModelState(); }
};

std::vector<std::int16_t> LatticeCopy() { return {Lattice, Lattice + SiteCount}; }

TEST_F(LatticeTest, NeighbourTablesWrapPeriodically) {
  BuildInitialState();
  EXPECT_EQ(NextIndex[0], 1);
  EXPECT_EQ(NextIndex[418], 419);
  EXPECT_EQ(NextIndex[419], 0);
  EXPECT_EQ(PrevIndex[0], 419);
  EXPECT_EQ(PrevIndex[1], 0);
  EXPECT_EQ(PrevIndex[419], 418);
  for (std::int32_t i = 0; i < LatticeSide; ++i) {
    ASSERT_EQ(NextIndex[i], (i + 1) % LatticeSide);
    ASSERT_EQ(PrevIndex[i], (i + LatticeSide - 1) % LatticeSide);
  }
}

TEST_F(LatticeTest, FirstStartIsTheSameEveryTime) {
  BuildInitialState();
  const std::vector<std::int16_t> first = LatticeCopy();
  EXPECT_EQ(RandomCounter, 2u * SiteCount);
  EXPECT_EQ(Palette[StrategyD], 0x000000u);
  EXPECT_EQ(Palette[StrategyC], 0xFFFFFFu);

  ResetModelState();
  BuildInitialState();
  EXPECT_EQ(LatticeCopy(), first);

  // About one site in a hundred is C: 1,764 expected, standard deviation 42.
  const std::int32_t c = CountC();
  EXPECT_GT(c, 1764 - 5 * 42);
  EXPECT_LT(c, 1764 + 5 * 42);
  for (const std::int16_t cell : first) ASSERT_TRUE(cell == 0 || cell == 1);
}

TEST_F(LatticeTest, SecondStartDiffersBecauseTheCounterMovedOn) {
  BuildInitialState();
  const std::vector<std::int16_t> first = LatticeCopy();
  BuildInitialState();
  EXPECT_EQ(RandomCounter, 4u * SiteCount);
  EXPECT_NE(LatticeCopy(), first);

  // Starting where the counter is a multiple of the ring size again gives
  // the first Start's state: only the counter's low 14 bits matter.
  RandomCounter = 5u * RandomRingSize;
  BuildInitialState();
  EXPECT_EQ(LatticeCopy(), first);
}

TEST_F(LatticeTest, PaintsTheVisibleCornerColumnByColumnAsItIsSet) {
  RecordPainting();
  BuildInitialState();
  const std::vector<PaintedSite>& painted = Painted();
  ASSERT_EQ(painted.size(), static_cast<std::size_t>(VisibleSide * VisibleSide));
  EXPECT_EQ(painted.front(), (PaintedSite{0, 0, Lattice[SiteIndex(0, 0)]}));
  EXPECT_EQ(painted[199], (PaintedSite{0, 199, Lattice[SiteIndex(0, 199)]}));
  EXPECT_EQ(painted[200], (PaintedSite{1, 0, Lattice[SiteIndex(1, 0)]}));
  EXPECT_EQ(painted.back(), (PaintedSite{199, 199, Lattice[SiteIndex(199, 199)]}));
  for (std::size_t i = 0; i < painted.size(); ++i) {
    const PaintedSite& p = painted[i];
    ASSERT_EQ(p.x, static_cast<std::int32_t>(i) / VisibleSide);
    ASSERT_EQ(p.y, static_cast<std::int32_t>(i) % VisibleSide);
    ASSERT_EQ(p.strategy, Lattice[SiteIndex(p.x, p.y)]);
  }
}

// A site starts as C when its second draw, as a double, is below the double
// nearest 0.01. 0.01 * 2^31 = 21,474,836.48, so the draws 21,474,836 and
// 21,474,837 lie just below and just above it: a float threshold (0.01f is
// exactly 21,474,836 / 2^31) or 0.0100001 decides one of the two wrongly.
TEST_F(LatticeTest, InitialStrategyThresholdIsTheDoubleNearestOneHundredth) {
  ASSERT_LT(21474836 * DrawScale, 0.01);
  ASSERT_GT(21474837 * DrawScale, 0.01);
  // The generator is seeded inside BuildInitialState, so the draws of sites
  // (0, 1) and (0, 2) are forced from the painting of the site before each.
  Host.DrawSite = [](std::int32_t x, std::int32_t y, std::int32_t) {
    if (x == 0 && y == 0) ForceNextDraws({0, 21474836});
    if (x == 0 && y == 1) ForceNextDraws({0, 21474837});
  };
  BuildInitialState();
  EXPECT_EQ(Lattice[SiteIndex(0, 1)], StrategyC);
  EXPECT_EQ(Lattice[SiteIndex(0, 2)], StrategyD);
}

}  // namespace
