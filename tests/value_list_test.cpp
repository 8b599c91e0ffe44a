/*
 * Checks how comma-separated lists of numbers and start:stop[:step] ranges are expanded into
 * values, for reals and for 64-bit integers. Accepted texts are compared value by value and in
 * order with literals. Refused texts must return no value and leave a message that names the
 * option and the mistake.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "batch/value_list.h"

namespace coordgame {
namespace {

// A refused text is reported here and gives an empty vector, so the caller's size check fails
// instead of an empty optional being read.
std::vector<double> Reals(const char* text) {
  std::string error;
  const auto values = ReadRealList("temptation", text, error);
  EXPECT_TRUE(values.has_value()) << text << ": " << error;
  return values.value_or(std::vector<double>{});
}

// Each value must be the very double the compiler makes of the literal, the
// value a user typing it would get.
TEST(ValueListTest, RangesAreTheDoublesOfTheirDecimals) {
  struct Case {
    const char* text;
    std::vector<double> values;
  };
  const Case cases[] = {
      {"0.2,0.5,0.6", {0.2, 0.5, 0.6}},
      // 0.3 + 3 * 0.1 in doubles is 0.6000000000000001; 0.3 + 4 * 0.1 is 0.7000000000000001.
      {"0.3:0.7:0.1", {0.3, 0.4, 0.5, 0.6, 0.7}},
      {"0.30:0.70:0.05", {0.3, 0.35, 0.4, 0.45, 0.5, 0.55, 0.6, 0.65, 0.7}},
      {"0.7:0.3:-0.1", {0.7, 0.6, 0.5, 0.4, 0.3}},
      {"-0.5:-0.1:0.2", {-0.5, -0.3, -0.1}},
      {"0:1:0.3", {0, 0.3, 0.6, 0.9}},  // the stop off the grid is left out
      {"1:3", {1, 2, 3}},                // step 1 when left out
      {"1e-3:3e-3:1e-3", {0.001, 0.002, 0.003}},
      {"0.1:0.1:0.5", {0.1}},
      {".5,1.25e1,-0,7.", {0.5, 12.5, 0.0, 7.0}},
      {"0.2,0.3:0.5:0.1,0.9", {0.2, 0.3, 0.4, 0.5, 0.9}},  // order as given
  };
  for (const Case& c : cases) {
    const std::vector<double> values = Reals(c.text);
    // Stops the test on a wrong count, since the loop below indexes both vectors by the same i.
    ASSERT_EQ(values.size(), c.values.size()) << c.text;
    for (std::size_t i = 0; i < values.size(); ++i) {
      EXPECT_EQ(values[i], c.values[i]) << c.text << " value " << i;  // bit for bit
    }
  }
  // A long fine grid stays exact to its end: 0.01 * 99 in doubles is not 0.99.
  const std::vector<double> fine = Reals("0:1:0.01");
  // Both ends belong to the range, so there are 101 values and index i holds i / 100.
  ASSERT_EQ(fine.size(), 101u);
  EXPECT_EQ(fine[99], 0.99);
  EXPECT_EQ(fine[100], 1.0);
}

TEST(ValueListTest, IntegerRanges) {
  std::string error;
  const auto seeds = ReadIntegerList("seed", "1:100", error);
  ASSERT_TRUE(seeds.has_value()) << error;
  ASSERT_EQ(seeds->size(), 100u);
  EXPECT_EQ(seeds->front(), 1);
  EXPECT_EQ(seeds->back(), 100);
  // Items are joined in the order written, falling or rising: 64:16:-16 gives 64, 48, 32, 16, then
  // comes 100, and 1:10:4 gives 1, 5, 9, because 13 would pass the stop.
  EXPECT_EQ(ReadIntegerList("side", "64:16:-16,100,1:10:4", error),
            (std::vector<std::int64_t>{64, 48, 32, 16, 100, 1, 5, 9}));
}

TEST(ValueListTest, RefusalsNameTheOptionAndTheMistake) {
  struct Case {
    bool integer;
    const char* text;
    const char* message;
  };
  // Repeats and the size limit are judged over the whole list, not item by item. 0.1:0.3:0.1
  // already contains 0.2, so the 0.2 after it is a repeat. 1:5 and 6:10000001 hold 5 and 9999996
  // values, together one more than the 10000000 allowed, though each alone would fit.
  const Case cases[] = {
      {false, "", "needs at least one value"},
      {false, "0.2,,0.5", "empty item"},
      {false, "0.2,", "empty item"},
      {false, "0.3:0.7:0", "step 0"},
      {false, "0.3:0.7:-0.1", "leads away"},
      {false, "0.7:0.3:0.1", "leads away"},
      {false, "1:2:3:4", "start:stop[:step]"},
      {false, "abc", "not \"abc\""},
      {false, "0.3:x", "range stop, not \"x\""},
      {false, "inf", "not \"inf\""},
      {false, "nan", "not \"nan\""},
      {false, "0x10", "not \"0x10\""},
      {false, "1e400", "out of the range of a double"},
      {false, "0.2,0.5,0.2", "lists 0.2 twice"},
      {false, "0.1:0.3:0.1,0.2", "lists 0.2 twice"},
      {false, "0:1:1e-40", "too wide"},
      {true, "1.5", "whole number"},
      {true, "1:10:0.5", "whole number as range step"},
      {true, "1:20000000", "more than 10000000 values"},
      {true, "1:5,6:10000001", "more than 10000000 values"},
      {true, "99999999999999999999", "64-bit"},
  };
  for (const Case& c : cases) {
    std::string error;
    // Both readers are given the same option name, so one prefix check serves the two kinds of
    // list.
    const bool read = c.integer ? ReadIntegerList("seed", c.text, error).has_value()
                                : ReadRealList("seed", c.text, error).has_value();
    EXPECT_FALSE(read) << c.text;
    // Searching backwards from position 0 can match only at the start, so the message must begin
    // with the option.
    EXPECT_EQ(error.rfind("--seed ", 0), 0u) << c.text << ": " << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.text << ": " << error;
  }
}

}  // namespace
}  // namespace coordgame
