/*
 * Runs the quick validation plan once on two threads and judges the same results twice, first
 * against the exact critical noise and then against a shifted one.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "model/validation.h"

namespace {

using coordgame::JudgeValidation;
using coordgame::RunValidation;
using coordgame::StandardValidationPlan;
using coordgame::ValidationPlan;
using coordgame::ValidationRuns;
using coordgame::ValidationVerdict;

// The quick check passes; judged against exact formulas whose K_c is 3 %
// higher, the same runs fail on both counts, so the check can fail.
TEST(ValidationTest, QuickCheckPassesAndFailsAgainstAShiftedExactResult) {
  const ValidationPlan plan = StandardValidationPlan(true);
  int reported = 0, total = 0;
  const ValidationRuns runs = RunValidation(plan, 2, [&](int done, int of) {
    // Progress must arrive as 1, 2, 3 and so on without gaps or repeats, although two threads do
    // the work.
    EXPECT_EQ(done, reported + 1);
    reported = done;
    total = of;
  });
  EXPECT_EQ(reported, total);
  // One run for each magnetisation ratio, plus one for every pair of Binder side and ratio.
  EXPECT_EQ(total, static_cast<int>(plan.magnetisationRatios.size() +
                                    plan.binderSides.size() * plan.binderRatios.size()));

  const ValidationVerdict right = JudgeValidation(plan, runs);
  EXPECT_NEAR(right.criticalNoise, 0.4538370628, 1e-9);
  for (const ValidationVerdict::Row& row : right.magnetisation) {
    EXPECT_LE(std::abs(row.z), ValidationVerdict::MaxZ) << "K " << row.noise;
    EXPECT_TRUE(row.converged) << "K " << row.noise;
  }
  ASSERT_EQ(right.crossings.size(), 2U);
  EXPECT_TRUE(right.estimate.found);
  EXPECT_NEAR(right.estimate.noise, right.criticalNoise, 0.01 * right.criticalNoise);
  EXPECT_TRUE(right.passed);

  // The estimate lies within 1 % of 0.4538, so at most about 0.4584, while the shifted value is
  // about 0.4674: too far for the crossing to agree.
  const ValidationVerdict shifted = JudgeValidation(plan, runs, 1.03);
  EXPECT_FALSE(shifted.magnetisationAgrees);
  EXPECT_FALSE(shifted.crossingAgrees);
  EXPECT_FALSE(shifted.passed);
}

}  // namespace
