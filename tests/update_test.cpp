/*
 * Runs two implementations of the lattice update through the same checks: which draws switch a
 * site, which neighbours count at the edges, which switches are painted and how many draws an
 * update takes. The fixture puts the global lattice, payoff table and paint record in a known
 * state before each of its tests. A test then sets cells, forces the three draws of one update,
 * runs it and reads back the cells and the record. The expected switches come from a formula
 * worked out apart from the payoff table.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "tests/model_state.h"
#include "window_model/lattice.h"
#include "window_model/random_table.h"
#include "window_model/update.h"

namespace {

// Both the reference update and the production kernel must pass every test
// here, one update at a time.
struct Kernel {
  std::string name;
  std::function<void()> update;
  // GoogleTest finds this by argument lookup when it prints a parameter; without it a failure
  // would show the struct as raw bytes.
  friend void PrintTo(const Kernel& kernel, std::ostream* os) { *os << kernel.name; }
};

class UpdateTest : public ::testing::TestWithParam<Kernel> {
 protected:
  // Clearing comes after building, so that a test starts from a lattice of D and sets only the
  // cells it needs.
  void SetUp() override {
    ResetModelState();
    BuildInitialState();
    ClearLattice();
    FillPayoffTable();
    RecordPainting();
  }

  static void ClearLattice() {
    std::memset(Lattice, 0, sizeof Lattice);
    // Tests write Lattice directly, so every such write is followed by this call; a new helper
    // that changes cells must do the same.
    LatticeChanged();
  }

  static void Set(std::int32_t x, std::int32_t y, std::int32_t strategy) {
    Lattice[SiteIndex(x, y)] = static_cast<std::int16_t>(strategy);
    LatticeChanged();
  }

  static std::int32_t At(std::int32_t x, std::int32_t y) { return Lattice[SiteIndex(x, y)]; }

  // Updates site (x, y) with the acceptance draw r.
  void UpdateWith(std::int32_t x, std::int32_t y, std::int32_t r) {
    // The counter is unsigned, so before + 3 stays right even when it wraps past 2^32.
    const std::uint32_t before = RandomCounter;
    // The order matters: an update takes its two coordinates first and the acceptance draw last.
    ForceNextDraws({x, y, r});
    GetParam().update();
    EXPECT_EQ(RandomCounter, before + 3) << "an update takes exactly three draws";
  }
};

// The nominal gain of switching, by the site's strategy and its number of C
// neighbours: D gains 0.9k - 1.6, C gains 1.6 - 0.9k.
const double NominalGain[2][5] = {{-1.6, -0.7, 0.2, 1.1, 2.0}, {1.6, 0.7, -0.2, -1.1, -2.0}};

// The largest acceptance draw that switches: r * 2^-31 < p exactly when
// r <= floor(p * 2^31), and p * 2^31 is never an integer here.
std::int32_t LargestSwitchingDraw(std::int32_t own, int k) {
  // For a D site with one C neighbour the gain is -0.7, so p = 1 / (1 + exp(0.7 / 0.23)), about
  // 0.0455, and the boundary draw is near 97.7 million of 2^31.
  const double p = 1.0 / (1.0 + std::exp(-NominalGain[own][k] / 0.23));
  return static_cast<std::int32_t>(std::floor(p * 2147483648.0));
}

// Within a half the index is 2 * own + neighbour, with D = 0 and C = 1: entry 1 is a D facing a C,
// entry 2 a C facing a D. Both halves must hold the same four payoffs.
TEST(PayoffTableTest, HoldsTheGameInBothHalves) {
  FillPayoffTable();
  const double expected[4] = {0.0, 0.5, -0.4, 1.0};
  for (int parity = 0; parity < 2; ++parity) {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(PayoffTable[parity * 4 + i], expected[i]);
  }
}

TEST_P(UpdateTest, DecisionAtTheBoundaryDrawForEveryNeighbourhood) {
  // The four neighbours in the order the payoffs are summed.
  const int dx[4] = {1, 0, -1, 0};
  const int dy[4] = {0, 1, 0, -1};
  for (const std::int32_t parity : {0, 1}) {
    // x stays even, so y alone decides whether x + y is even or odd, and both parities are
    // covered.
    const std::int32_t x = 10, y = 20 + parity;
    for (const std::int32_t own : {StrategyD, StrategyC}) {
      for (int pattern = 0; pattern < 16; ++pattern) {
        // Bit n of the pattern is neighbour n. Pattern 5 makes x+1 and x-1 C, so k = 2. The
        // boundary depends on k alone, yet all 16 patterns run, so a neighbour that is skipped or
        // counted twice shows up.
        const int k = __builtin_popcount(pattern);
        const std::int32_t boundary = LargestSwitchingDraw(own, k);
        // The two middle draws pin the threshold to a single integer; the outer two are the ends
        // of the draw range. The largest p is about 0.9998, so boundary + 1 cannot overflow.
        const struct {
          std::int32_t r;
          bool switches;
        } draws[] = {{0, true}, {boundary, true}, {boundary + 1, false}, {2147483647, false}};
        for (const auto& draw : draws) {
          SCOPED_TRACE("parity " + std::to_string(parity) + " own " + std::to_string(own) +
                       " pattern " + std::to_string(pattern) + " r " + std::to_string(draw.r));
          ClearLattice();
          for (int n = 0; n < 4; ++n) Set(x + dx[n], y + dy[n], (pattern >> n) & 1);
          Set(x, y, own);
          // The record still holds the switches of earlier draws, which would spoil the comparison
          // below.
          Painted().clear();

          UpdateWith(x, y, draw.r);

          const std::int32_t now = draw.switches ? 1 - own : own;
          EXPECT_EQ(At(x, y), now);
          for (int n = 0; n < 4; ++n) EXPECT_EQ(At(x + dx[n], y + dy[n]), (pattern >> n) & 1);
          if (draw.switches) {
            EXPECT_EQ(Painted(), (std::vector<PaintedSite>{{x, y, now}}));
          } else {
            EXPECT_TRUE(Painted().empty());
          }
        }
      }
    }
  }
}

TEST_P(UpdateTest, NeighboursWrapAroundTheEdges) {
  struct Case {
    std::int32_t x, y;
    std::int32_t neighbours[4][2];  // x+1, y+1, x-1, y-1, wrapped
  };
  const Case cases[] = {
      {0, 0, {{1, 0}, {0, 1}, {419, 0}, {0, 419}}},
      {419, 419, {{0, 419}, {419, 0}, {418, 419}, {419, 418}}},
  };
  // This draw tells one C neighbour from none: near 97.7 million it just switches a D with k = 1,
  // while with k = 0 the boundary is only about 2 million.
  const std::int32_t oneC = LargestSwitchingDraw(StrategyD, 1);
  for (const Case& c : cases) {
    for (const auto& n : c.neighbours) {
      SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " with C at " +
                   std::to_string(n[0]) + "," + std::to_string(n[1]));
      ClearLattice();
      Set(n[0], n[1], StrategyC);
      UpdateWith(c.x, c.y, oneC);
      EXPECT_EQ(At(c.x, c.y), StrategyC) << "the C neighbour was not counted";
    }
    // A diagonal site is no neighbour: with it C the site has k = 0 and the
    // same draw is refused.
    ClearLattice();
    // For (0, 0) this is (1, 1); for (419, 419) it is (0, 0), diagonal across both edges.
    Set(c.neighbours[0][0], c.neighbours[1][1], StrategyC);
    UpdateWith(c.x, c.y, oneC);
    EXPECT_EQ(At(c.x, c.y), StrategyD);
  }
}

TEST_P(UpdateTest, RepaintsOnlyVisibleSitesThatSwitch) {
  struct Case {
    std::int32_t x, y;
    bool painted;
  };
  // The painted window covers 0 to 199 on both axes. (200, 0) and (0, 200) each leave it on one
  // axis only, so a check of a single coordinate would fail.
  const Case cases[] = {{199, 199, true}, {0, 0, true}, {200, 0, false}, {0, 200, false}, {419, 419, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    ClearLattice();
    Painted().clear();
    UpdateWith(c.x, c.y, 2147483647);  // refused
    EXPECT_TRUE(Painted().empty());
    UpdateWith(c.x, c.y, 0);  // always switches
    EXPECT_EQ(At(c.x, c.y), StrategyC);
    if (c.painted) {
      EXPECT_EQ(Painted(), (std::vector<PaintedSite>{{c.x, c.y, StrategyC}}));
    } else {
      EXPECT_TRUE(Painted().empty());
    }
  }
}

// Here the draws are not forced. The state is built again because the fixture has cleared the
// lattice, and the generator then picks sites and acceptances for 5000 updates, 15000 draws in
// all.
TEST_P(UpdateTest, EveryUpdateTakesThreeDrawsOnARealState) {
  ResetModelState();
  BuildInitialState();
  FillPayoffTable();
  const std::uint32_t before = RandomCounter;
  for (int i = 0; i < 5000; ++i) GetParam().update();
  EXPECT_EQ(RandomCounter, before + 3 * 5000);
  for (const std::int16_t cell : Lattice) ASSERT_TRUE(cell == 0 || cell == 1);
}

// The production kernel is asked for one update per call, so that each forced triple of draws
// serves exactly one update. The last argument turns the kernel's name into the test's suffix,
// which may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Kernels, UpdateTest,
    ::testing::Values(Kernel{"reference", [] { UpdateSite(); }},
                      Kernel{"production", [] { UpdateSites(1); }}),
    [](const ::testing::TestParamInfo<Kernel>& info) { return info.param.name; });

}  // namespace
