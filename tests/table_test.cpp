#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "run/table.h"

namespace coordgame {
namespace {

// c_fraction keeps the bytes the files have always had up to side 10,000 and
// tells every count apart above it.
TEST(TableTest, FractionFormat) {
  struct Case {
    const char* name;
    std::int64_t cSites, sites;
    const char* text;
  };
  const Case cases[] = {
      {"the window's first row", 1721, 176400, "0.00975624"},
      {"none", 0, 176400, "0.00000000"},
      {"all", 176400, 176400, "1.00000000"},
      // 8 / 4096 = 0.001953125 exactly: a tie, rounded up as ever (printf
      // would give ...12).
      {"an exact tie", 8, 4096, "0.00195313"},
      {"another tie", 40, 4096, "0.00976563"},
      {"no tie", 4095, 4096, "0.99975586"},
      {"side 10,000 still eight decimals", 1, 100'000'000, "0.00000001"},
      {"side 16384 nine", 1, 268'435'456, "0.000000004"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatFraction(c.cSites, c.sites), c.text) << c.name;
  }
  // Neighbouring counts at the largest side read differently, at both ends.
  constexpr std::int64_t sites = std::int64_t{16384} * 16384;
  for (const std::int64_t count : {std::int64_t{0}, sites / 3, sites - 2}) {
    EXPECT_NE(FormatFraction(count, sites), FormatFraction(count + 1, sites)) << count;
  }
}

TEST(TableTest, RowsAndHeadersShareTheirColumns) {
  Parameters parameters;
  parameters.sucker = -0.25;
  parameters.noise = 1e-300;
  const std::string fields = RunFields(3, parameters);
  EXPECT_EQ(fields, "3,420,0.5,-0.25,1e-300,0.01,2593,");
  EXPECT_EQ(SeriesRow(fields, 7, 1721, 176400), "3,420,0.5,-0.25,1e-300,0.01,2593,7,1721,0.00975624\n");
  EXPECT_EQ(LongHeader(), "run,side,temptation,sucker,noise,initial_c,seed,step,c_sites,c_fraction,sweep\n");
  EXPECT_EQ(SplitFields(LongHeader().substr(0, LongHeader().size() - 1)).size(),
            SplitFields(SeriesRow(fields, 7, 1721, 176400, ",steps=10")).size());
  RunOutcome outcome{3, parameters, 10, 176400, 88200, 6, 1721, 0, 1.5, {}};
  const std::string summary = SummaryLine(outcome, 8, "steps=10");
  EXPECT_EQ(summary,
            "3,420,0.5,-0.25,1e-300,0.01,2593,10,88200,0.5,6,8,0.009756235827664399,0,1.500,steps=10\n");
  EXPECT_EQ(SplitFields(SummaryHeader()).size(), SplitFields(summary).size());
}

}  // namespace
}  // namespace coordgame
