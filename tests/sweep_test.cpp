#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <csignal>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "batch/batch_options.h"
#include "batch/sweep.h"
#include "batch/sweep_run.h"
#include "batch/sweep_table.h"
#include "batch/table_merge.h"
#include "tests/literal_oracle.h"

namespace coordgame {
namespace {

std::string ReadText(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.readAll().toStdString();
}

// The table sorted by run and step, as merge leaves it.
std::string Sorted(const std::string& text) {
  std::string error;
  const auto merged = MergeTables({{"table", text}}, std::nullopt, error);
  EXPECT_TRUE(merged.has_value()) << error;
  return merged.value_or("");
}

// A summary without its wall times, the one column that differs between two
// runs of one sweep.
std::string WithoutSeconds(const std::string& summary) {
  std::string result;
  for (std::size_t from = 0; from < summary.size();) {
    const std::size_t end = summary.find('\n', from);
    const std::string line = summary.substr(from, end - from);
    result += line.substr(0, line.rfind(',')) + '\n';
    from = end + 1;
  }
  return result;
}

int RunQuietly(const BatchPlan& plan) {
  static volatile std::sig_atomic_t noStop = 0;
  SweepConsole console(ProgressStyle::Off, stderr);
  return RunSweep(plan, console, noStop);
}

TEST(SweepTest, RunsAreNumberedWithTheSeedFastest) {
  SweepAxes axes;
  axes.sides = {16, 32};
  axes.temptations = {0.4, 0.6};
  axes.noises = {0.1, 0.2, 0.3};
  axes.seeds = {5, 6};
  ASSERT_EQ(RunCount(axes), 24);
  struct Case {
    std::int64_t run;
    std::int32_t side;
    double temptation, noise;
    std::int32_t seed;
  };
  for (const Case c : {Case{0, 16, 0.4, 0.1, 5}, Case{1, 16, 0.4, 0.1, 6}, Case{2, 16, 0.4, 0.2, 5},
                       Case{6, 16, 0.6, 0.1, 5}, Case{12, 32, 0.4, 0.1, 5}, Case{23, 32, 0.6, 0.3, 6}}) {
    const Parameters p = RunParameters(axes, c.run);
    EXPECT_EQ(p.side, c.side) << c.run;
    EXPECT_EQ(p.temptation, c.temptation) << c.run;
    EXPECT_EQ(p.noise, c.noise) << c.run;
    EXPECT_EQ(p.seed, c.seed) << c.run;
    EXPECT_EQ(p.sucker, Parameters{}.sucker);
    EXPECT_EQ(p.initialC, Parameters{}.initialC);
  }
  // A product beyond what can be numbered is reported as such, not wrapped.
  axes.seeds.assign(300'000, 1);
  axes.noises.assign(300'000, 0.1);
  axes.initialCs.assign(300'000, 0.1);
  EXPECT_GT(RunCount(axes), MaxRuns);
}

// Every run of a sweep on three threads is the single run of its parameters:
// a fresh simulation stepped on this thread gives the same counts, row by row.
TEST(SweepTest, EachRunIsItsSingleRunOnAnyThread) {
  QTemporaryDir dir;
  BatchPlan plan;
  plan.steps = 30;
  plan.every = 7;
  plan.axes.sides = {24};
  plan.axes.temptations = {0.4, 0.8};
  plan.axes.initialCs = {0.3};
  plan.axes.seeds = {1, 2, 3};
  plan.jobs = 3;
  plan.csvPath = dir.filePath("runs.csv");
  plan.summaryPath = dir.filePath("summary.csv");
  ASSERT_EQ(RunQuietly(plan), ExitOk);

  std::string runs(RunsTableHeader), summary(SummaryHeader);
  for (std::int64_t run = 0; run < 6; ++run) {
    const Parameters parameters = RunParameters(plan.axes, run);
    Simulation simulation(parameters);
    simulation.BuildInitialState();
    RunOutcome outcome{run, parameters, 30, simulation.Sites(), 0, -1, simulation.CSites(), 0, 0};
    for (std::int64_t step = 0; step <= 30; ++step) {
      if (step > 0) simulation.Step();
      const std::int64_t c = simulation.CSites();
      if (step % 7 == 0 || step == 30) runs += SeriesRow(RunFields(run, parameters), step, c, outcome.sites);
      if (c < outcome.cSitesMin) outcome.cSitesMin = c, outcome.minStep = step;
      if (outcome.halfStep < 0 && 2 * c >= outcome.sites) outcome.halfStep = step;
    }
    outcome.cSitesFinal = simulation.CSites();
    summary += SummaryRow(outcome, 6);
  }
  EXPECT_EQ(Sorted(ReadText(plan.csvPath)), runs);
  EXPECT_EQ(WithoutSeconds(Sorted(ReadText(plan.summaryPath))), WithoutSeconds(summary));
  // The initial share 0.3 reaches a half in some runs and not in others:
  // both kinds of half_step are in the table.
  EXPECT_NE(summary.find(",,6,"), std::string::npos);
}

// The window's run inside a sweep, on a worker thread beside another run,
// is the literal oracle's first run.
TEST(SweepTest, WindowsRunInASweepIsTheOraclesFirstRun) {
  QTemporaryDir dir;
  BatchPlan plan;
  plan.steps = 3;
  plan.axes.seeds = {2593, 7};
  plan.jobs = 2;
  plan.csvPath = dir.filePath("runs.csv");
  ASSERT_EQ(RunQuietly(plan), ExitOk);
  LiteralOracle oracle;
  std::string expected(RunsTableHeader);
  for (int step = 0; step <= 3; ++step) {
    if (step > 0) oracle.Step();
    expected += SeriesRow(RunFields(0, Parameters{}), step, oracle.CountC(), 420 * 420);
  }
  const std::string table = Sorted(ReadText(plan.csvPath));
  EXPECT_EQ(table.substr(0, expected.size()), expected);
}

TEST(SweepTest, ProgressShowsRunsRateTimeLeftAndTheSlowestRun) {
  SweepFigures figures;
  figures.done = 12;
  figures.total = 40;
  figures.seconds = 8;
  figures.workDone = 1e6;
  figures.workTotal = 4e6;
  figures.slowestRun = 17;
  figures.slowestStep = 1200;
  figures.steps = 3000;
  EXPECT_EQ(FormatSweepProgress(ProgressStyle::Lines, figures),
            "12 of 40 runs (25%), 1.5 runs/s, 0:24 left; slowest in flight: run 17 at step 1200 of 3000");
  EXPECT_EQ(FormatSweepProgress(ProgressStyle::Bar, figures),
            "[###.........] 12/40 runs 1.5 runs/s 0:24 left, slowest run 17 at step 1200/3000");
  figures = {};
  figures.total = 40;
  EXPECT_EQ(FormatSweepProgress(ProgressStyle::Lines, figures), "0 of 40 runs (0%), ? runs/s, ? left");
}

// --- options ---

TEST(SweepOptionsTest, ListsMakeASweepAndTheEnvironmentFillsJobsAndShard) {
  const ParsedArguments parsed = ParseBatchArguments(
      {"coordgame-batch", "--temptation", "0.3:0.7:0.1", "--sucker=-0.5,-0.3", "--seed", "1:10",
       "--side", "16", "--summary", "s-{shard}.csv"});
  ASSERT_EQ(parsed.action, ParsedArguments::Action::Run) << parsed.text.toStdString();
  EXPECT_EQ(parsed.plan.axes.temptations, (std::vector<double>{0.3, 0.4, 0.5, 0.6, 0.7}));
  EXPECT_EQ(parsed.plan.axes.suckers, (std::vector<double>{-0.5, -0.3}));
  EXPECT_EQ(RunCount(parsed.plan.axes), 100);
  EXPECT_TRUE(IsSweep(parsed.plan));

  using Variables = std::map<std::string, std::string>;
  auto apply = [&](const Variables& variables, BatchPlan plan) {
    QString error;
    EXPECT_TRUE(ApplyEnvironment(
        plan,
        [&](const char* name) {
          const auto found = variables.find(name);
          return found == variables.end() ? nullptr : found->second.c_str();
        },
        error))
        << error.toStdString();
    return plan;
  };
  const BatchPlan slurm = apply({{"SLURM_CPUS_PER_TASK", "3"}, {"SLURM_ARRAY_TASK_ID", "2"},
                                 {"SLURM_ARRAY_TASK_MIN", "0"}, {"SLURM_ARRAY_TASK_MAX", "4"}},
                                parsed.plan);
  EXPECT_EQ(slurm.jobs, 3);
  EXPECT_EQ(slurm.shard, (Shard{2, 5}));
  // The command line wins over the environment.
  BatchPlan given = parsed.plan;
  given.jobs = 1;
  given.shard = {0, 2};
  given.shardGiven = true;
  const BatchPlan kept = apply({{"SLURM_CPUS_PER_TASK", "3"}, {"SLURM_ARRAY_TASK_ID", "2"},
                                {"SLURM_ARRAY_TASK_MIN", "0"}, {"SLURM_ARRAY_TASK_MAX", "4"}},
                               given);
  EXPECT_EQ(kept.jobs, 1);
  EXPECT_EQ(kept.shard, (Shard{0, 2}));
  EXPECT_GE(apply({}, parsed.plan).jobs, 1);  // the cores this process may use

  // One value each and no sweep option: the single run.
  EXPECT_FALSE(IsSweep(ParseBatchArguments({"coordgame-batch", "--seed", "7"}).plan));
}

}  // namespace
}  // namespace coordgame
