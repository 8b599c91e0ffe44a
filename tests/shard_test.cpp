/*
 * Checks how a sweep is split into shards, each an index below a count. A shard comes either from
 * text such as 3/10 or from the variables of a Slurm array job, and both readers return an
 * optional and report failure through an error string. The remaining tests cover which runs a
 * shard holds and how its index enters a file name.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "batch/shard.h"

namespace coordgame {
namespace {

TEST(ShardTest, ReadsIndexOverCount) {
  std::string error;
  EXPECT_EQ(ReadShard("0/1", error), (Shard{0, 1}));
  EXPECT_EQ(ReadShard("9/10", error), (Shard{9, 10}));
  // The index must lie from 0 to count - 1, so 10/10 is refused while 9/10 passes. The whole text
  // must match: a leading space or a third part is refused too.
  for (const char* text : {"10/10", "-1/4", "1/0", "3", "a/b", "1/", "/4", "1/4/2", " 1/4"}) {
    EXPECT_EQ(ReadShard(text, error), std::nullopt) << text;
    EXPECT_NE(error.find("--shard"), std::string::npos) << error;
  }
}

// The shards of a sweep part its runs: every run in exactly one, each shard
// counting its own.
TEST(ShardTest, ShardsPartTheRuns) {
  // With 0 or 1 runs some shards hold nothing; 5 and 7 leave a remainder for counts 2 to 4, while
  // 6 divides evenly by 2 and 3.
  for (const std::int64_t runs : {0, 1, 5, 6, 7}) {
    for (std::int64_t count = 1; count <= 4; ++count) {
      std::int64_t total = 0;
      for (std::int64_t index = 0; index < count; ++index) {
        const Shard shard{index, count};
        std::int64_t held = 0;
        for (std::int64_t run = 0; run < runs; ++run) held += shard.Holds(run) ? 1 : 0;
        EXPECT_EQ(shard.RunsOf(runs), held) << index << "/" << count << " of " << runs;
        total += held;
      }
      EXPECT_EQ(total, runs);
    }
  }
}

TEST(ShardTest, FromSlurmArrayVariables) {
  using Variables = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    Variables variables;
    std::optional<Shard> shard;
    const char* error;  // "" when none
  };
  // The index is the task's distance from the minimum, divided by the step: task 6 of 0-8:2 gives
  // 6 / 2 = 3 of 5. Without a count, 1-4 gives 4 - 1 + 1 = 4 shards. The list 1,4,9 has gaps of 3
  // and 5, so no step fits.
  const Case cases[] = {
      {"no array job", {{"SLURM_JOB_ID", "7"}}, std::nullopt, ""},
      {"--array=0-9 with the count",
       {{"SLURM_ARRAY_TASK_ID", "3"}, {"SLURM_ARRAY_TASK_MIN", "0"}, {"SLURM_ARRAY_TASK_COUNT", "10"}},
       Shard{3, 10}, ""},
      {"--array=1-4 with the maximum",
       {{"SLURM_ARRAY_TASK_ID", "4"}, {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_MAX", "4"}},
       Shard{3, 4}, ""},
      {"--array=0-8:2",
       {{"SLURM_ARRAY_TASK_ID", "6"}, {"SLURM_ARRAY_TASK_MIN", "0"}, {"SLURM_ARRAY_TASK_MAX", "8"},
        {"SLURM_ARRAY_TASK_COUNT", "5"}, {"SLURM_ARRAY_TASK_STEP", "2"}},
       Shard{3, 5}, ""},
      {"--array=1,4,9",
       {{"SLURM_ARRAY_TASK_ID", "4"}, {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_MAX", "9"},
        {"SLURM_ARRAY_TASK_COUNT", "3"}},
       std::nullopt, "evenly spaced"},
      {"no minimum", {{"SLURM_ARRAY_TASK_ID", "4"}, {"SLURM_ARRAY_TASK_COUNT", "5"}}, std::nullopt,
       "SLURM_ARRAY_TASK_MIN"},
      {"not a number",
       {{"SLURM_ARRAY_TASK_ID", "x"}, {"SLURM_ARRAY_TASK_MIN", "0"}, {"SLURM_ARRAY_TASK_COUNT", "5"}},
       std::nullopt, "--shard"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts non-empty so that success must clear it. An empty error is also what tells "no array
    // job" from a failure, as both return nullopt.
    std::string error = "left over";
    const auto shard = ShardFromSlurm(
        [&](const char* name) {
          const auto found = c.variables.find(name);
          // Null stands for an unset variable, as with getenv; otherwise the pointer refers to
          // text owned by the case's map, which outlives the call.
          return found == c.variables.end() ? nullptr : found->second.c_str();
        },
        error);
    EXPECT_EQ(shard, c.shard);
    if (*c.error == '\0') {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
}

TEST(ShardTest, NamesTakeTheIndex) {
  EXPECT_EQ(ShardName("runs-{shard}.csv", Shard{3, 10}), "runs-3.csv");
  // Every placeholder is replaced, and a name without one comes back unchanged.
  EXPECT_EQ(ShardName("{shard}/s-{shard}.csv", Shard{0, 2}), "0/s-0.csv");
  EXPECT_EQ(ShardName("runs.csv", Shard{1, 2}), "runs.csv");
}

}  // namespace
}  // namespace coordgame
