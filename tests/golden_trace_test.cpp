#include <gtest/gtest.h>

#include <cstdint>

#include "tests/literal_oracle.h"
#include "tests/model_state.h"
#include "window_model/lattice.h"
#include "window_model/random_table.h"
#include "window_model/run_control.h"
#include "window_model/update.h"

namespace {

// C counts of the first run after program start: the initial state, then
// after each of the first running steps. Any change to the generator, the
// initial state or the update rule shows here.
const std::int32_t FirstRunCCounts[] = {1721, 932, 534, 362};
constexpr int TracedSteps = 3;

TEST(GoldenTraceTest, FirstRunMatchesTheLiteralOracleAndTheRecordedCounts) {
  ResetModelState();
  LiteralOracle oracle;
  BuildInitialState();
  FillPayoffTable();
  for (int step = 0; step <= TracedSteps; ++step) {
    SCOPED_TRACE("after step " + std::to_string(step));
    if (step > 0) {
      oracle.Step();
      UpdateSites(SiteCount);
    }
    EXPECT_EQ(oracle.CountC(), FirstRunCCounts[step]);
    EXPECT_EQ(CountC(), FirstRunCCounts[step]);
    EXPECT_EQ(RandomCounter, static_cast<std::uint32_t>(oracle.Counter()));
    for (std::int32_t x = 0; x < LatticeSide; ++x) {
      for (std::int32_t y = 0; y < LatticeSide; ++y) {
        ASSERT_EQ(Lattice[SiteIndex(x, y)], oracle.Cell(x, y)) << "site " << x << "," << y;
      }
    }
  }
}

}  // namespace
