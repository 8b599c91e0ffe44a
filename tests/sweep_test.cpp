#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <signal.h>
#include <cstdint>
#include <map>
#include <new>
#include <string>
#include <tuple>
#include <vector>

#include "batch/batch_options.h"
#include "run/sweep.h"
#include "batch/sweep_run.h"
#include "batch/sweep_table.h"
#include "batch/table_merge.h"
#include "model/memory.h"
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

// A summary without its wall times (the 15th column), the one column that
// differs between two runs of one sweep.
std::string WithoutSeconds(const std::string& summary) {
  std::string result;
  for (std::size_t from = 0; from < summary.size();) {
    const std::size_t end = summary.find('\n', from);
    const std::string line = summary.substr(from, end - from);
    std::size_t cut = 0;
    for (int i = 0; i < 14; ++i) cut = line.find(',', cut) + 1;
    result += line.substr(0, cut) + line.substr(std::min(line.find(',', cut), line.size())) + '\n';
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
  axes.Of(ParameterField::Side) = {16, 32};
  axes.Of(ParameterField::Temptation) = {0.4, 0.6};
  axes.Of(ParameterField::Noise) = {0.1, 0.2, 0.3};
  axes.Of(ParameterField::Seed) = {5, 6};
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
  axes.Of(ParameterField::Seed).assign(300'000, 1);
  axes.Of(ParameterField::Noise).assign(300'000, 0.1);
  axes.Of(ParameterField::InitialC).assign(300'000, 0.1);
  EXPECT_GT(RunCount(axes), MaxRuns);
}

// Every run of a sweep on three threads is the single run of its parameters:
// a fresh simulation stepped on this thread gives the same counts, row by row.
TEST(SweepTest, EachRunIsItsSingleRunOnAnyThread) {
  QTemporaryDir dir;
  BatchPlan plan;
  plan.steps = 30;
  plan.every = 7;
  plan.axes.Of(ParameterField::Side) = {24};
  plan.axes.Of(ParameterField::Temptation) = {0.4, 0.8};
  plan.axes.Of(ParameterField::InitialC) = {0.3};
  plan.axes.Of(ParameterField::Seed) = {1, 2, 3};
  plan.jobs = 3;
  plan.csvPath = dir.filePath("runs.csv");
  plan.summaryPath = dir.filePath("summary.csv");
  ASSERT_EQ(RunQuietly(plan), ExitOk);

  const std::string identity = SweepIdentityOf(plan);
  const std::string tail = ',' + identity;
  std::string runs(LongHeader()), summary(SummaryHeader());
  for (std::int64_t run = 0; run < 6; ++run) {
    const Parameters parameters = RunParameters(plan.axes, run);
    Simulation simulation(parameters);
    simulation.BuildInitialState();
    RunOutcome outcome{run, parameters, 30, simulation.Sites(), 0, -1, simulation.CSites(), 0, 0, {}};
    for (std::int64_t step = 0; step <= 30; ++step) {
      if (step > 0) simulation.Step();
      const std::int64_t c = simulation.CSites();
      if (step % 7 == 0 || step == 30) {
        runs += SeriesRow(RunFields(run, parameters), step, c, outcome.sites, tail);
      }
      if (c < outcome.cSitesMin) outcome.cSitesMin = c, outcome.minStep = step;
      if (outcome.halfStep < 0 && 2 * c >= outcome.sites) outcome.halfStep = step;
    }
    outcome.cSitesFinal = simulation.CSites();
    summary += SummaryLine(outcome, 6, identity);
  }
  EXPECT_EQ(Sorted(ReadText(plan.csvPath)), runs);
  EXPECT_EQ(WithoutSeconds(Sorted(ReadText(plan.summaryPath))), WithoutSeconds(summary));
  // The initial share 0.3 reaches a half in some runs and not in others:
  // both kinds of half_step are in the table.
  EXPECT_NE(summary.find(",,6,"), std::string::npos);
}

// A measured sweep's summary gains the measurement's columns, and each run's
// are those of the same run measured on its own in the same window, on any
// thread.
TEST(SweepTest, MeasuredRunsGainTheMeasurementColumns) {
  QTemporaryDir dir;
  BatchPlan plan;
  plan.steps = 40;
  plan.measure = true;
  plan.window = {5, 2};
  plan.axes.Of(ParameterField::Side) = {8};
  plan.axes.Of(ParameterField::Noise) = {0.5, 2.0};
  plan.axes.Of(ParameterField::Seed) = {1, 2};
  plan.jobs = 2;
  plan.summaryPath = dir.filePath("summary.csv");
  ASSERT_EQ(RunQuietly(plan), ExitOk);

  const std::string summary = Sorted(ReadText(plan.summaryPath));
  ASSERT_EQ(summary.substr(0, MeasuredSummaryHeader().size()), MeasuredSummaryHeader());
  const std::size_t measuredFrom = SplitFields(SummaryHeader().substr(0, SummaryHeader().size() - 1)).size() - 1;
  std::size_t from = MeasuredSummaryHeader().size();
  for (std::int64_t run = 0; run < 4; ++run) {
    SCOPED_TRACE(run);
    const Parameters parameters = RunParameters(plan.axes, run);
    Simulation simulation(parameters);
    simulation.BuildInitialState();
    Measurement measurement(parameters.side, parameters.noise);
    for (std::int64_t step = 0; step <= plan.steps; ++step) {
      if (step > 0) simulation.Step();
      if (plan.window.Measures(step)) measurement.Record(simulation);
    }
    RunOutcome outcome;
    outcome.measured = measurement.Summarise();
    const std::string line4 = SummaryLine(outcome, 4, SweepIdentityOf(plan));
    const std::string expected = line4.substr(0, line4.size() - 1);
    const std::vector<std::string_view> want = SplitFields(expected);

    const std::size_t end = summary.find('\n', from);
    const std::string line = summary.substr(from, end - from);
    from = end + 1;
    const std::vector<std::string_view> got = SplitFields(line);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = measuredFrom; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]) << i;
    EXPECT_EQ(got[got.size() - 2] == "true", outcome.measured->converged);
  }
}

// The window's run inside a sweep, on a worker thread beside another run,
// is the literal oracle's first run.
TEST(SweepTest, WindowsRunInASweepIsTheOraclesFirstRun) {
  QTemporaryDir dir;
  BatchPlan plan;
  plan.steps = 3;
  plan.axes.Of(ParameterField::Seed) = {2593, 7};
  plan.jobs = 2;
  plan.csvPath = dir.filePath("runs.csv");
  ASSERT_EQ(RunQuietly(plan), ExitOk);
  LiteralOracle oracle;
  std::string expected(LongHeader());
  const std::string tail = ',' + SweepIdentityOf(plan);
  for (int step = 0; step <= 3; ++step) {
    if (step > 0) oracle.Step();
    expected += SeriesRow(RunFields(0, Parameters{}), step, oracle.CountC(), 420 * 420, tail);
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
  EXPECT_EQ(parsed.plan.axes.Of(ParameterField::Temptation), (std::vector<double>{0.3, 0.4, 0.5, 0.6, 0.7}));
  EXPECT_EQ(parsed.plan.axes.Of(ParameterField::Sucker), (std::vector<double>{-0.5, -0.3}));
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

// An array task's variables split a sweep only: a single run in each task
// (its seed from SLURM_ARRAY_TASK_ID, say) runs whole, with its own CSV and
// checkpoint file; a command with a summary is a sweep, if of one run.
TEST(SweepOptionsTest, AnArrayTaskSplitsASweepButLeavesASingleRunWhole) {
  const std::map<std::string, std::string> task = {
      {"SLURM_ARRAY_TASK_ID", "2"}, {"SLURM_ARRAY_TASK_MIN", "0"}, {"SLURM_ARRAY_TASK_MAX", "4"}};
  const struct {
    std::vector<const char*> arguments;
    bool sweep;
  } cases[] = {
      {{"--seed", "2", "--csv", "run-2.csv"}, false},
      {{"--checkpoint", "run.ckpt", "--csv", "run.csv"}, false},
      {{"--restart", "run.ckpt", "--checkpoint", "run.ckpt", "--csv", "run.csv"}, false},
      {{"--seed", "1:10", "--csv", "runs-{shard}.csv"}, true},
      {{"--summary", "s-{shard}.csv"}, true},
  };
  for (const auto& c : cases) {
    QStringList arguments = {"coordgame-batch", "--side", "16"};
    for (const char* argument : c.arguments) arguments << argument;
    SCOPED_TRACE(arguments.join(' ').toStdString());
    const ParsedArguments parsed = ParseBatchArguments(arguments);
    ASSERT_EQ(parsed.action, ParsedArguments::Action::Run) << parsed.text.toStdString();
    BatchPlan plan = parsed.plan;
    QString error;
    EXPECT_TRUE(ApplyEnvironment(
        plan,
        [&](const char* name) {
          const auto found = task.find(name);
          return found == task.end() ? nullptr : found->second.c_str();
        },
        error))
        << error.toStdString();
    EXPECT_EQ(IsSweep(plan), c.sweep);
    EXPECT_EQ(plan.shard, c.sweep ? (Shard{2, 5}) : (Shard{0, 1}));
    EXPECT_EQ(plan.checkpointPath, parsed.plan.checkpointPath);
    EXPECT_EQ(plan.restartPath, parsed.plan.restartPath);
  }
}

// --- resume ---

struct SweepFiles {
  std::string runs, summary;
};

BatchPlan SmallSweep(const QTemporaryDir& dir) {
  BatchPlan plan;
  plan.steps = 12;
  plan.every = 4;
  plan.axes.Of(ParameterField::Side) = {16};
  plan.axes.Of(ParameterField::Temptation) = {0.4, 0.6};
  plan.axes.Of(ParameterField::Seed) = {1, 2, 3};
  plan.jobs = 1;  // run order, so that a file cut after a run is a plausible leftover
  plan.csvPath = dir.filePath("runs.csv");
  plan.summaryPath = dir.filePath("summary.csv");
  return plan;
}

SweepFiles Files(const BatchPlan& plan) {
  return {ReadText(plan.csvPath), ReadText(plan.summaryPath)};
}

void Write(const QString& path, const std::string& text) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(file.write(text.data(), static_cast<qint64>(text.size())), static_cast<qint64>(text.size()));
}

// The first `lines` lines of a text, each with its line end.
std::string Lines(const std::string& text, int lines) {
  std::size_t end = 0;
  for (int i = 0; i < lines; ++i) end = text.find('\n', end) + 1;
  return text.substr(0, end);
}

// What a killed sweep can leave: the summary's last row cut, the runs table
// with the rows of a run whose summary row never came and half a row. Resume
// cuts that away and ends with the tables of an uninterrupted sweep.
TEST(SweepResumeTest, GoesOnFromWhatAKilledSweepLeft) {
  QTemporaryDir dir;
  BatchPlan plan = SmallSweep(dir);
  ASSERT_EQ(RunQuietly(plan), ExitOk);
  const SweepFiles whole = Files(plan);

  struct Case {
    const char* name;
    int summaryLines, runsLines;  // whole lines kept, headers included
    const char* summaryTail;
    const char* runsTail;
  };
  // Four rows per run (steps 0, 4, 8, 12).
  const Case cases[] = {
      {"clean stop after run 2", 4, 13, "", ""},
      {"killed writing run 3's summary row", 4, 17, "3,16,0.6,-0", ""},
      {"killed writing run 3's rows", 4, 15, "", "3,16,0.6,-0.4,0.23,0.0"},
      {"nothing done", 1, 1, "", ""},
      {"only the summary's header", 1, 3, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(plan.summaryPath, Lines(whole.summary, c.summaryLines) + c.summaryTail);
    Write(plan.csvPath, Lines(whole.runs, c.runsLines) + c.runsTail);
    plan.resume = true;
    ASSERT_EQ(RunQuietly(plan), ExitOk);
    const SweepFiles resumed = Files(plan);
    EXPECT_EQ(resumed.runs, whole.runs);
    EXPECT_EQ(WithoutSeconds(resumed.summary), WithoutSeconds(whole.summary));
  }
  // A missing summary starts the sweep: the same command serves the first
  // submission and every resubmission.
  QFile::remove(plan.summaryPath);
  QFile::remove(plan.csvPath);
  ASSERT_EQ(RunQuietly(plan), ExitOk);
  EXPECT_EQ(Files(plan).runs, whole.runs);
}

TEST(SweepResumeTest, RefusesFilesOfAnotherSweepAndWritesNothing) {
  QTemporaryDir dir;
  const BatchPlan base = SmallSweep(dir);
  ASSERT_EQ(RunQuietly(base), ExitOk);
  const SweepFiles whole = Files(base);
  const SweepFiles half{Lines(whole.runs, 13), Lines(whole.summary, 4)};
  // The summary's first row with one field replaced by a terminal control
  // sequence (one that sets the terminal's title), as a damaged file holds.
  const auto damaged = [&](std::size_t field) {
    const std::string header = Lines(whole.summary, 1);
    const std::string row = Lines(whole.summary, 2).substr(header.size());
    std::string changed;
    std::size_t at = 0;
    for (std::size_t i = 0; i <= field; ++i) {
      const std::size_t comma = row.find_first_of(",\n", at);
      changed += i == field ? std::string("\x1b]0;x\x07") : row.substr(at, comma - at);
      changed += row[comma];
      at = comma + 1;
    }
    return SweepFiles{half.runs, header + changed + row.substr(at)};
  };

  struct Case {
    const char* name;
    void (*change)(BatchPlan&);
    SweepFiles files;
    const char* message;
  };
  const Case cases[] = {
      {"other temptations", [](BatchPlan& p) { p.axes.Of(ParameterField::Temptation) = {0.45, 0.6}; }, half,
       "the parameters differ"},
      {"one more seed", [](BatchPlan& p) { p.axes.Of(ParameterField::Seed) = {1, 2, 3, 4}; }, half, "this one has 8"},
      {"other steps", [](BatchPlan& p) { p.steps = 13; }, half, "this sweep runs 13"},
      {"another shard's summary", [](BatchPlan& p) { p.shard = {1, 2}; }, half,
       "not in shard 1/2"},
      {"a summary of other columns", [](BatchPlan&) {},
       SweepFiles{half.runs, "run,c_fraction\n0,0.5\n"}, "summary header"},
      {"a runs table of other columns", [](BatchPlan&) {},
       SweepFiles{"step,c_sites,c_fraction\n0,1,0.1\n", half.summary}, "not the runs table"},
      {"a runs table without a run the summary has", [](BatchPlan&) {},
       SweepFiles{Lines(whole.runs, 9), half.summary}, "lacks the rows of runs 2"},
      // The bytes of a damaged field reach the terminal escaped.
      {"a damaged runs field", [](BatchPlan&) {}, damaged(11), "of a sweep of \"\\x1b]0;x\\x07\" runs"},
      {"a damaged parameter field", [](BatchPlan&) {}, damaged(2), "has run \"0,16,\\x1b]0;x\\x07,"},
      {"a damaged steps field", [](BatchPlan&) {}, damaged(7), "with \"\\x1b]0;x\\x07\" steps"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BatchPlan plan = base;
    c.change(plan);
    plan.resume = true;
    Write(plan.csvPath, c.files.runs);
    Write(plan.summaryPath, c.files.summary);
    testing::internal::CaptureStderr();
    SweepConsole console(ProgressStyle::Off, stderr);
    static volatile std::sig_atomic_t noStop = 0;
    EXPECT_EQ(RunSweep(plan, console, noStop), ExitUsageError);
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    EXPECT_NE(message.find("wrote nothing"), std::string::npos) << message;
    EXPECT_EQ(message.find('\x1b'), std::string::npos) << message;
    EXPECT_EQ(ReadText(plan.csvPath), c.files.runs);
    EXPECT_EQ(ReadText(plan.summaryPath), c.files.summary);
  }
}

// The rows of a table with its `line`-th line (1: the header) left out: a
// run cut at a line boundary.
std::string WithoutLine(const std::string& text, int line) {
  return Lines(text, line - 1) + text.substr(Lines(text, line).size());
}

// Shard 1/2 of a sweep meets the files of another sweep, whatever option
// differs, or its own files with a run cut at a line: --resume refuses them
// as shard 1/2 of this sweep, and merge refuses them beside this sweep's
// shard 0/2, each in one line naming the file and what differs, writing
// nothing.
TEST(SweepIdentityTest, ResumeAndMergeRefuseFilesOfAnotherSweepOrIncompleteRuns) {
  QTemporaryDir dir;
  BatchPlan base = SmallSweep(dir);
  base.measure = true;
  base.window = {2, 2};
  base.shard = {0, 2};
  base.csvPath = dir.filePath("runs-0.csv");
  base.summaryPath = dir.filePath("summary-0.csv");
  ASSERT_EQ(RunQuietly(base), ExitOk);
  const SweepFiles shard0 = Files(base);

  struct Case {
    const char* name;
    void (*change)(BatchPlan&);  // the other sweep, run as shard 1
    int cutLine;                 // a line of its runs table left out; 0: none
    // What each refusal says; null: accepted.
    const char* resume;
    const char* mergeRuns;
    const char* mergeSummary;
  };
  // Shard 1 runs 1, 3 and 5, four rows each (steps 0, 4, 8, 12).
  const Case cases[] = {
      {"the same sweep", [](BatchPlan&) {}, 0, nullptr, nullptr, nullptr},
      {"other sides", [](BatchPlan& p) { p.axes.Of(ParameterField::Side) = {32}; }, 0,
       "the parameters differ", "other parameter values (values=", "other parameter values (values="},
      {"other steps", [](BatchPlan& p) { p.steps = 50; }, 0, "with \"50\" steps, this sweep runs 12",
       "steps=50, not steps=12", "steps=50, not steps=12"},
      {"other sides and steps",
       [](BatchPlan& p) { p.axes.Of(ParameterField::Side) = {32}, p.steps = 5000, p.every = 1000; }, 0,
       "the parameters differ", "steps=5000, not steps=12", "steps=5000, not steps=12"},
      {"another row interval", [](BatchPlan& p) { p.every = 6; }, 0, "every=6, not every=4",
       "every=6, not every=4", "every=6, not every=4"},
      {"another measurement window", [](BatchPlan& p) { p.window = {4, 2}; }, 0,
       "measure=4+2, not measure=2+2", "measure=4+2, not measure=2+2", "measure=4+2, not measure=2+2"},
      {"not measured", [](BatchPlan& p) { p.measure = false; }, 0,
       "is the summary of a sweep without --measure-from/--measure-every",
       "unmeasured, not measure=2+2", "has other columns than"},
      {"another shard count", [](BatchPlan& p) { p.shard = {1, 3}; }, 0, "shards=3, not shards=2",
       "shards=3, not shards=2", "shards=3, not shards=2"},
      {"more seeds", [](BatchPlan& p) { p.axes.Of(ParameterField::Seed) = {1, 2, 3, 4}; }, 0,
       "this one has 6", "other parameter values", "belongs to a sweep of \"8\" runs"},
      {"a run cut at a line", [](BatchPlan&) {}, 9, "has 3 of the 4 rows of run 3",
       "has 3 of the 4 rows of run 3", nullptr},
      {"the last run cut at a line", [](BatchPlan&) {}, 13, "has 3 of the 4 rows of run 5",
       "has 3 of the 4 rows of run 5", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir other;
    BatchPlan plan = base;
    plan.shard = {1, 2};
    plan.csvPath = other.filePath("runs-1.csv");
    plan.summaryPath = other.filePath("summary-1.csv");
    BatchPlan otherPlan = plan;
    c.change(otherPlan);
    ASSERT_EQ(RunQuietly(otherPlan), ExitOk);
    SweepFiles files = Files(plan);
    if (c.cutLine > 0) files.runs = WithoutLine(files.runs, c.cutLine);
    Write(plan.csvPath, files.runs);

    plan.resume = true;
    testing::internal::CaptureStderr();
    SweepConsole console(ProgressStyle::Off, stderr);
    static volatile std::sig_atomic_t noStop = 0;
    const int exitCode = RunSweep(plan, console, noStop);
    const std::string message = testing::internal::GetCapturedStderr();
    if (c.resume == nullptr) {
      EXPECT_EQ(exitCode, ExitOk) << message;
    } else {
      EXPECT_EQ(exitCode, ExitUsageError);
      const bool namesTheFile = message.find(plan.summaryPath.toStdString() + " ") != std::string::npos ||
                                message.find(plan.csvPath.toStdString() + " has ") != std::string::npos;
      EXPECT_TRUE(namesTheFile) << message;
      EXPECT_NE(message.find(c.resume), std::string::npos) << message;
      EXPECT_NE(message.find("wrote nothing"), std::string::npos) << message;
      EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
    }
    EXPECT_EQ(ReadText(plan.csvPath), files.runs);
    EXPECT_EQ(ReadText(plan.summaryPath), files.summary);

    for (const auto& [zero, one, expected] :
         {std::tuple{shard0.runs, files.runs, c.mergeRuns}, std::tuple{shard0.summary, files.summary, c.mergeSummary}}) {
      std::string error;
      const auto merged = MergeTables({{"a-0.csv", zero}, {"a-1.csv", one}}, std::nullopt, error);
      if (expected == nullptr) {
        EXPECT_TRUE(merged.has_value()) << error;
      } else {
        EXPECT_FALSE(merged.has_value());
        EXPECT_NE(error.find(expected), std::string::npos) << error;
        EXPECT_NE(error.find("a-1.csv"), std::string::npos) << error;
      }
    }
  }
}

// --- the program ---

struct ProgramResult {
  int exitCode = -1;
  std::string standardError;
};

ProgramResult RunProgram(const QStringList& arguments, const QString& directory,
                         const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
  QProcess process;
  process.setWorkingDirectory(directory);
  process.setProcessEnvironment(environment);
  process.start(QStringLiteral(COORDGAME_BATCH_PROGRAM), arguments);
  EXPECT_TRUE(process.waitForFinished(120000)) << "coordgame-batch did not finish";
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  return {process.exitCode(), process.readAllStandardError().toStdString()};
}

QProcessEnvironment WithoutSlurm() {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const QString& name : environment.keys()) {
    if (name.startsWith(QLatin1String("SLURM_"))) environment.remove(name);
  }
  return environment;
}

const QStringList SixRuns = {"--side", "16", "--steps", "20", "--every", "5", "--temptation",
                             "0.4,0.6", "--seed", "1:3", "--quiet"};

// Three shards, two by --shard and one by a Slurm array task's variables,
// merge into the tables of the same sweep in one process; merge refuses while
// a shard is missing.
TEST(SweepProgramTest, ShardsMergeIntoTheTablesOfOneProcess) {
  QTemporaryDir dir;
  ASSERT_EQ(RunProgram(SixRuns + QStringList{"--csv", "all.csv", "--summary", "all-summary.csv"},
                       dir.path(), WithoutSlurm()).exitCode, ExitOk);
  const QStringList outputs = {"--csv", "runs-{shard}.csv", "--summary", "summary-{shard}.csv"};
  for (const char* shard : {"0/3", "1/3"}) {
    ASSERT_EQ(RunProgram(SixRuns + outputs + QStringList{"--shard", shard}, dir.path(), WithoutSlurm()).exitCode,
              ExitOk);
  }
  const ProgramResult refused = RunProgram(
      {"merge", "-o", "summary.csv", "summary-0.csv", "summary-1.csv"}, dir.path());
  EXPECT_EQ(refused.exitCode, ExitOutputError);
  EXPECT_NE(refused.standardError.find("missing 2 of the sweep's 6 runs: 2, 5"), std::string::npos)
      << refused.standardError;
  EXPECT_FALSE(QFile::exists(dir.filePath("summary.csv")));

  QProcessEnvironment task = WithoutSlurm();
  task.insert("SLURM_ARRAY_TASK_ID", "12");
  task.insert("SLURM_ARRAY_TASK_MIN", "10");
  task.insert("SLURM_ARRAY_TASK_COUNT", "3");
  ASSERT_EQ(RunProgram(SixRuns + outputs, dir.path(), task).exitCode, ExitOk);
  EXPECT_EQ(ReadText(dir.filePath("summary-2.csv")).substr(0, 14), "run,side,tempt");

  ASSERT_EQ(RunProgram({"merge", "-q", "-o", "runs.csv", "runs-0.csv", "runs-1.csv", "runs-2.csv"},
                       dir.path()).exitCode, ExitOk);
  ASSERT_EQ(RunProgram({"merge", "-q", "-o", "summary.csv", "summary-2.csv", "summary-0.csv",
                        "summary-1.csv"}, dir.path()).exitCode, ExitOk);
  EXPECT_EQ(ReadText(dir.filePath("runs.csv")), Sorted(ReadText(dir.filePath("all.csv"))));
  EXPECT_EQ(WithoutSeconds(ReadText(dir.filePath("summary.csv"))),
            WithoutSeconds(Sorted(ReadText(dir.filePath("all-summary.csv")))));
}

// In array task 7 of 8, a single run runs whole with its own CSV, as the
// natural per-task pattern expects; a sweep of six runs leaves this task's
// shard empty, and the task says so even when quiet.
TEST(SweepProgramTest, AnArrayTaskRunsASingleRunWholeAndSaysWhenItsShardIsEmpty) {
  QTemporaryDir dir;
  QProcessEnvironment task = WithoutSlurm();
  task.insert("SLURM_ARRAY_TASK_ID", "7");
  task.insert("SLURM_ARRAY_TASK_MIN", "0");
  task.insert("SLURM_ARRAY_TASK_MAX", "7");
  const ProgramResult single = RunProgram(
      {"--side", "16", "--steps", "20", "--seed", "7", "--csv", "run-7.csv", "--quiet"}, dir.path(), task);
  EXPECT_EQ(single.exitCode, ExitOk) << single.standardError;
  EXPECT_EQ(single.standardError, "");
  const std::string rows = ReadText(dir.filePath("run-7.csv"));
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 22) << rows;  // header and steps 0 to 20

  const ProgramResult empty =
      RunProgram(SixRuns + QStringList{"--summary", "s-{shard}.csv"}, dir.path(), task);
  EXPECT_EQ(empty.exitCode, ExitOk) << empty.standardError;
  EXPECT_NE(empty.standardError.find("shard 7/8 holds none of the sweep's 6 runs"), std::string::npos)
      << empty.standardError;
}

// {shard} in --plot names each shard's chart, as in the tables' names: each
// shard draws its own, and a chart that is a shard's table is refused.
TEST(SweepProgramTest, EachShardDrawsItsOwnChart) {
  QTemporaryDir dir;
  for (const char* shard : {"0/2", "1/2"}) {
    const ProgramResult result = RunProgram(
        SixRuns + QStringList{"--summary", "s-{shard}.csv", "--plot", "chart-{shard}.png", "--shard", shard},
        dir.path(), WithoutSlurm());
    ASSERT_EQ(result.exitCode, ExitOk) << result.standardError;
  }
  EXPECT_EQ(QDir(dir.path()).entryList({"chart*"}), (QStringList{"chart-0.png", "chart-1.png"}));

  const ProgramResult same = RunProgram(
      SixRuns + QStringList{"--csv", "t-1.png", "--plot", "t-{shard}.png", "--shard", "1/2"}, dir.path(),
      WithoutSlurm());
  EXPECT_EQ(same.exitCode, ExitUsageError);
  EXPECT_NE(same.standardError.find("are the same file"), std::string::npos) << same.standardError;
}

// The runs of a table, each checked whole: `rowsPerRun` rows in step order.
std::vector<std::int64_t> WholeRuns(const std::string& table, std::size_t rowsPerRun) {
  std::map<std::int64_t, std::vector<std::int64_t>> steps;
  for (std::size_t from = table.find('\n') + 1; from < table.size();) {
    const std::size_t end = table.find('\n', from);
    EXPECT_NE(end, std::string::npos) << "a cut last row";
    if (end == std::string::npos) break;
    const std::string line = table.substr(from, end - from);
    const std::size_t stepField = [&] {
      std::size_t at = 0;
      for (int i = 0; i < 7; ++i) at = line.find(',', at) + 1;
      return at;
    }();
    steps[std::stoll(line)].push_back(std::stoll(line.substr(stepField)));
    from = end + 1;
  }
  std::vector<std::int64_t> runs;
  for (const auto& [run, list] : steps) {
    EXPECT_EQ(list.size(), rowsPerRun) << "run " << run;
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end())) << "run " << run;
    runs.push_back(run);
  }
  return runs;
}

// A signal stops a sweep with whole runs only, every finished run in both
// tables, and exit code 128 + the signal; --resume then completes it to the
// tables of an uninterrupted sweep.
TEST(SweepProgramTest, SignalKeepsWholeRunsAndResumeCompletesThem) {
  QTemporaryDir dir;
  const QStringList sweep = {"--side", "32", "--steps", "600", "--every", "40", "--seed", "1:200",
                             "--jobs", "2", "--csv", "runs.csv", "--summary", "summary.csv"};
  struct Case {
    int signal;
    const char* name;
    int exitCode;
  };
  for (const Case c : {Case{SIGINT, "SIGINT", 130}, Case{SIGHUP, "SIGHUP", 129}, Case{SIGTERM, "SIGTERM", 143}}) {
    SCOPED_TRACE(c.name);
    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.setProcessEnvironment(WithoutSlurm());
    process.setReadChannel(QProcess::StandardError);
    process.start(QStringLiteral(COORDGAME_BATCH_PROGRAM), sweep);
    QByteArray standardError;
    // The first progress line comes after a tenth of the runs.
    while (!standardError.contains("of 200 runs") && process.waitForReadyRead(60000)) {
      standardError += process.readAllStandardError();
    }
    ASSERT_TRUE(standardError.contains("of 200 runs")) << standardError.toStdString();
    ::kill(static_cast<pid_t>(process.processId()), c.signal);
    ASSERT_TRUE(process.waitForFinished(60000));
    standardError += process.readAllStandardError();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), c.exitCode);
    EXPECT_TRUE(standardError.contains(QByteArray("stopped by ") + c.name)) << standardError.toStdString();

    const std::vector<std::int64_t> runs = WholeRuns(ReadText(dir.filePath("runs.csv")), 16);
    EXPECT_GE(runs.size(), 20u);
    EXPECT_LT(runs.size(), 200u);
    std::vector<std::int64_t> summarised;
    const std::string summary = ReadText(dir.filePath("summary.csv"));
    for (std::size_t from = summary.find('\n') + 1; from < summary.size(); from = summary.find('\n', from) + 1) {
      summarised.push_back(std::stoll(summary.substr(from)));
    }
    std::sort(summarised.begin(), summarised.end());
    EXPECT_EQ(summarised, runs);
  }

  // Resumed after the last stop, against the sweep run in one go.
  ASSERT_EQ(RunProgram(sweep + QStringList{"--resume", "--quiet"}, dir.path(), WithoutSlurm()).exitCode,
            ExitOk);
  QStringList whole = sweep;
  whole.replaceInStrings("runs.csv", "whole-runs.csv").replaceInStrings("summary.csv", "whole-summary.csv");
  ASSERT_EQ(RunProgram(whole + QStringList{"--quiet"}, dir.path(), WithoutSlurm()).exitCode, ExitOk);
  EXPECT_EQ(Sorted(ReadText(dir.filePath("runs.csv"))), Sorted(ReadText(dir.filePath("whole-runs.csv"))));
  EXPECT_EQ(WithoutSeconds(Sorted(ReadText(dir.filePath("summary.csv")))),
            WithoutSeconds(Sorted(ReadText(dir.filePath("whole-summary.csv")))));
}

// Memory that runs out inside a run, on a worker's thread, ends the sweep
// with one line and exit 1, never an abort: the finished runs stay whole in
// both tables, and --resume completes them to the tables of a sweep that
// never failed.
TEST(SweepTest, OutOfMemoryInARunEndsTheSweepWithOneLineAndWholeTables) {
  QTemporaryDir dir;
  BatchPlan plan = SmallSweep(dir);
  ASSERT_EQ(RunQuietly(plan), ExitOk);
  const SweepFiles whole = Files(plan);

  plan.jobs = 2;
  testing::internal::CaptureStderr();
  SweepConsole console(ProgressStyle::Off, stderr);
  static volatile std::sig_atomic_t noStop = 0;
  const int exitCode = RunSweep(plan, console, noStop, [](std::int64_t run) {
    if (run == 3) throw std::bad_alloc();
  });
  const std::string message = testing::internal::GetCapturedStderr();
  EXPECT_EQ(exitCode, ExitOutputError);
  EXPECT_NE(message.find("run 3: out of memory while it ran"), std::string::npos) << message;
  EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
  const std::vector<std::int64_t> runs = WholeRuns(ReadText(plan.csvPath), 4);
  EXPECT_EQ(std::count(runs.begin(), runs.end(), 3), 0);
  std::vector<std::int64_t> summarised;
  const std::string summary = ReadText(plan.summaryPath);
  for (std::size_t from = summary.find('\n') + 1; from < summary.size(); from = summary.find('\n', from) + 1) {
    summarised.push_back(std::stoll(summary.substr(from)));
  }
  std::sort(summarised.begin(), summarised.end());
  EXPECT_EQ(summarised, runs);

  plan.resume = true;
  ASSERT_EQ(RunQuietly(plan), ExitOk);
  EXPECT_EQ(Sorted(ReadText(plan.csvPath)), Sorted(whole.runs));
  EXPECT_EQ(WithoutSeconds(Sorted(ReadText(plan.summaryPath))), WithoutSeconds(Sorted(whole.summary)));
}

// Every file of `folder` by name, with its bytes.
std::map<QString, std::string> FolderFiles(const QString& folder) {
  std::map<QString, std::string> files;
  for (const QString& name : QDir(folder).entryList(QDir::Files, QDir::Name)) {
    files[name] = ReadText(QDir(folder).filePath(name));
  }
  return files;
}

// A sweep stopped by a signal keeps its run in flight in a checkpoint of its
// own; --resume goes on from it, and the tables end byte for byte as those of
// a sweep never stopped, the checkpoint removed. A checkpoint that is not its
// run's of this sweep is refused in one line before anything is written.
TEST(SweepCheckpointTest, ASignalledSweepGoesOnFromItsCheckpointToTheTablesOfAStraightSweep) {
  QTemporaryDir dir;
  // Run 0 goes on for 5,900 steps after its first checkpoint: time enough for
  // the signal below to find it in flight on a loaded machine.
  const QStringList sweep = {"--side", "192", "--steps", "6000", "--every", "50", "--seed", "1:4",
                             "--jobs", "1", "--csv", "runs.csv", "--summary", "summary.csv",
                             "--checkpoint", "ckpt/", "--checkpoint-every", "100"};
  QStringList straight = sweep;
  straight.replaceInStrings("runs.csv", "straight-runs.csv")
      .replaceInStrings("summary.csv", "straight-summary.csv")
      .replaceInStrings("ckpt/", "straight-ckpt/");
  ASSERT_EQ(RunProgram(straight + QStringList{"--quiet"}, dir.path(), WithoutSlurm()).exitCode, ExitOk);

  // Stopped once run 0 has saved its state: mid-run, since a run saves none
  // at its last step.
  QProcess process;
  process.setWorkingDirectory(dir.path());
  process.setProcessEnvironment(WithoutSlurm());
  process.start(QStringLiteral(COORDGAME_BATCH_PROGRAM), sweep + QStringList{"--quiet"});
  const QString first = dir.filePath("ckpt/run-0.ckpt");
  for (int i = 0; i < 6000 && !QFile::exists(first) && process.state() != QProcess::NotRunning; ++i) {
    QThread::msleep(10);
  }
  ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
  ASSERT_TRUE(process.waitForFinished(60000));
  ASSERT_EQ(process.exitCode(), 128 + SIGTERM) << process.readAllStandardError().toStdString();
  ASSERT_EQ(QDir(dir.filePath("ckpt")).entryList(QDir::Files), QStringList{"run-0.ckpt"});
  EXPECT_EQ(ReadText(dir.filePath("runs.csv")), std::string(LongHeader()));
  const std::map<QString, std::string> stopped = FolderFiles(dir.path());
  const std::string checkpoint = ReadText(first);

  struct Case {
    const char* name;
    const char* file;      // in ckpt/, with `bytes`
    std::string bytes;
    const char* every;     // the resumed command's --every when not the sweep's
    const char* message;
  };
  std::string flipped = checkpoint;
  flipped[flipped.size() / 2] ^= 0x10;
  const Case cases[] = {
      {"another run's", "run-2.ckpt", checkpoint, nullptr,
       "ckpt/run-2.ckpt is not a checkpoint of run 2 of this sweep: saved by run 0, not run 2"},
      {"corrupted", "run-0.ckpt", flipped, nullptr, "ckpt/run-0.ckpt is not a checkpoint of run 0 of this sweep: "},
      {"another sweep's", "run-0.ckpt", checkpoint, "25",
       "ckpt/run-0.ckpt is not a checkpoint of run 0 of this sweep: saved by another sweep: every=50, not every=25"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(QDir(dir.filePath("ckpt")).filePath(c.file), c.bytes);
    QStringList arguments = sweep + QStringList{"--resume"};
    if (c.every != nullptr) arguments[arguments.indexOf("--every") + 1] = c.every;
    const std::map<QString, std::string> before = FolderFiles(dir.filePath("ckpt"));
    const ProgramResult refused = RunProgram(arguments, dir.path(), WithoutSlurm());
    EXPECT_EQ(refused.exitCode, ExitUsageError);
    EXPECT_NE(refused.standardError.find(c.message), std::string::npos) << refused.standardError;
    EXPECT_EQ(std::count(refused.standardError.begin(), refused.standardError.end(), '\n'), 1)
        << refused.standardError;
    EXPECT_EQ(FolderFiles(dir.path()), stopped);
    EXPECT_EQ(FolderFiles(dir.filePath("ckpt")), before);
    QFile::remove(QDir(dir.filePath("ckpt")).filePath("run-2.ckpt"));
    Write(first, checkpoint);
  }

  const ProgramResult resumed = RunProgram(sweep + QStringList{"--resume"}, dir.path(), WithoutSlurm());
  EXPECT_EQ(resumed.exitCode, ExitOk) << resumed.standardError;
  EXPECT_NE(resumed.standardError.find("1 go on from their checkpoints in ckpt/"), std::string::npos)
      << resumed.standardError;
  EXPECT_EQ(ReadText(dir.filePath("runs.csv")), ReadText(dir.filePath("straight-runs.csv")));
  EXPECT_EQ(WithoutSeconds(ReadText(dir.filePath("summary.csv"))),
            WithoutSeconds(ReadText(dir.filePath("straight-summary.csv"))));
  EXPECT_EQ(QDir(dir.filePath("ckpt")).entryList(QDir::Files), QStringList{});
}

// Runs whose lattices cannot fit in memory together are refused in one line
// before the first run, by the lab's check. The child may not take more than
// 4 GB, so that a sweep that did start would fail at once.
TEST(SweepProgramTest, LatticesThatCannotFitTogetherAreRefusedBeforeRunning) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space: no ulimit -v";
#endif
  const std::int64_t jobs = MemoryAvailable() / SimulationBytes(MaxSide) + 2;
  QTemporaryDir dir;
  QProcess shell;
  shell.setWorkingDirectory(dir.path());
  shell.setProcessEnvironment(WithoutSlurm());
  shell.start("bash", {"-c", "ulimit -v 4000000; exec \"$0\" --side 16384 --seed 1:$1 --jobs $1 --steps 1 "
                             "--summary s.csv -q",
                       QStringLiteral(COORDGAME_BATCH_PROGRAM), QString::number(jobs)});
  ASSERT_TRUE(shell.waitForFinished(60000));
  const std::string error = shell.readAllStandardError().toStdString();
  EXPECT_EQ(shell.exitCode(), ExitUsageError) << error;
  EXPECT_NE(error.find("--side 16384 with " + std::to_string(jobs) + " runs at once needs "), std::string::npos)
      << error;
  EXPECT_NE(error.find("give fewer --jobs"), std::string::npos) << error;
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{});
}

// Under `ulimit -v` only some of 100 threads can start: the sweep goes on
// with those and completes, its lock released, rather than aborting.
TEST(SweepProgramTest, ThreadsThatCannotStartLeaveTheRunsToThoseThatDid) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space: no ulimit -v";
#endif
  QTemporaryDir dir;
  QProcess shell;
  shell.setWorkingDirectory(dir.path());
  shell.setProcessEnvironment(WithoutSlurm());
  shell.start("bash", {"-c", "ulimit -v 300000; exec \"$0\" --side 8 --steps 10 --seed 1:200 --jobs 100 "
                             "--summary s.csv -q",
                       QStringLiteral(COORDGAME_BATCH_PROGRAM)});
  ASSERT_TRUE(shell.waitForFinished(60000));
  const std::string error = shell.readAllStandardError().toStdString();
  EXPECT_EQ(shell.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(shell.exitCode(), ExitOk) << error;
  const std::string summary = ReadText(dir.filePath("s.csv"));
  EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), 201);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"s.csv"});
}

// A second process on a sweep's files, started while the first runs, is
// refused in one line naming the first; once the first dies without a word
// (SIGKILL) its lock is stale and the next process runs.
TEST(SweepProgramTest, SecondProcessOnTheSameFilesIsRefusedUntilTheFirstDies) {
  QTemporaryDir dir;
  const QStringList files = {"--csv", "d.csv", "--summary", "d-s.csv", "--resume", "--quiet"};
  QProcess first;
  first.setWorkingDirectory(dir.path());
  first.setProcessEnvironment(WithoutSlurm());
  first.start(QStringLiteral(COORDGAME_BATCH_PROGRAM),
              QStringList{"--side", "64", "--temptation", "0.3:0.9:0.01", "--steps", "100000", "--jobs", "1"} + files);
  ASSERT_TRUE(first.waitForStarted());
  QFile lock(dir.filePath("d-s.csv.lock"));
  for (int i = 0; i < 600 && !(lock.open(QIODevice::ReadOnly) && lock.readAll().startsWith("pid ")); ++i) {
    lock.close();
    QThread::msleep(50);
  }
  const std::string pid = "pid " + std::to_string(first.processId()) + " on host ";
  const QStringList second = QStringList{"--side", "64", "--temptation", "0.3:0.9:0.01", "--steps", "100000"} + files;
  const ProgramResult refused = RunProgram(second, dir.path(), WithoutSlurm());
  EXPECT_EQ(refused.exitCode, ExitOutputError);
  EXPECT_NE(refused.standardError.find("is in use by another coordgame-batch: \"" + pid), std::string::npos)
      << refused.standardError;
  EXPECT_EQ(std::count(refused.standardError.begin(), refused.standardError.end(), '\n'), 1);

  ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
  ASSERT_TRUE(first.waitForFinished(60000));
  ASSERT_TRUE(QFile::exists(dir.filePath("d-s.csv.lock")));
  EXPECT_EQ(RunProgram(SixRuns + QStringList{"--csv", "d.csv", "--summary", "d-s.csv"}, dir.path(), WithoutSlurm())
                .exitCode,
            ExitOk);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), (QStringList{"d-s.csv", "d.csv"})) << "no lock file left";
}

// --resume with every kind of output: what is not a regular file is written
// afresh and never read back, a summary left empty by a full disk is a sweep
// not started, and the chart comes from the rows in memory. Each case runs in
// bash under a timeout, so a hang fails instead of stopping the test.
TEST(SweepProgramTest, ResumeWritesAfreshWhatItCannotReadBack) {
  struct Case {
    const char* name;
    const char* script;  // $B is the program, $A the six runs' options
    const char* expected;  // what `out.txt` then holds: lines, or "keep" for the file "-"
  };
  const Case cases[] = {
      {"DashIsStandardOutputUnderResume",
       "$B $A --summary s.csv --csv /dev/null && head -3 s.csv > s2.csv && echo keep > ./- && "
       "$B $A --csv - --summary s2.csv --resume > rows.txt && cat ./- > out.txt && wc -l < rows.txt >> out.txt",
       "keep\n21\n"},
      {"SummaryToAPipeWithAChart",
       "$B $A --summary /dev/stdout --plot c.png | cat > rows.txt && test -s c.png && wc -l < rows.txt > out.txt",
       "7\n"},
      {"FifoUnderResume",
       "$B $A --summary s.csv --csv runs.csv && head -3 s.csv > s2.csv && mkfifo f.csv && "
       "{ cat f.csv > rows.txt & } && $B $A --csv f.csv --summary s2.csv --resume && wait && "
       "wc -l < rows.txt > out.txt",
       "21\n"},
      {"EmptySummaryIsNotStarted", ": > s.csv && $B $A --summary s.csv --resume && wc -l < s.csv > out.txt", "7\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    QProcess shell;
    shell.setWorkingDirectory(dir.path());
    QProcessEnvironment environment = WithoutSlurm();
    environment.insert("B", QStringLiteral(COORDGAME_BATCH_PROGRAM));
    environment.insert("A", SixRuns.join(' '));
    shell.setProcessEnvironment(environment);
    shell.start("timeout", {"60", "bash", "-c", QString::fromLatin1(c.script)});
    ASSERT_TRUE(shell.waitForFinished(90000));
    EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
    EXPECT_EQ(ReadText(dir.filePath("out.txt")), c.expected);
  }
}

// Without --snapshot-every a sweep pictures each run's last step, so a name
// with {run} alone is one picture a run; a chart that cannot be written is
// found before the first run, not after the last.
TEST(SweepProgramTest, PicturesByRunAloneAndAChartFoundUnwritableFirst) {
  QTemporaryDir dir;
  const ProgramResult pictures =
      RunProgram({"--side", "16", "--steps", "2", "--seed", "1,2", "--snapshot", "d-{run}.png", "--csv", "r.csv"},
                 dir.path(), WithoutSlurm());
  ASSERT_EQ(pictures.exitCode, ExitOk) << pictures.standardError;
  EXPECT_EQ(QDir(dir.path()).entryList({"d-*"}), (QStringList{"d-0.png", "d-1.png"}));

  QTemporaryDir empty;
  const ProgramResult chart = RunProgram(
      {"--side", "16", "--steps", "2", "--seed", "1,2", "--summary", "s.csv", "--plot", "no/such/folder/c.png"},
      empty.path(), WithoutSlurm());
  EXPECT_EQ(chart.exitCode, ExitOutputError);
  EXPECT_NE(chart.standardError.find("no/such/folder/c.png"), std::string::npos) << chart.standardError;
  EXPECT_EQ(chart.standardError.find("runs finished"), std::string::npos) << chart.standardError;
  EXPECT_EQ(QDir(empty.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{});
}

TEST(SweepProgramTest, UsageErrorsExitWithTwoAndWriteNothing) {
  struct Case {
    const char* name;
    QStringList arguments;
    const char* message;
  };
  const Case cases[] = {
      {"more than a million runs", {"--seed", "1:1001", "--temptation", "0:0.999:0.001"}, "add --yes"},
      {"a range with step 0", {"--temptation", "0.3:0.7:0"}, "step 0"},
      {"a range the wrong way", {"--noise", "0.5:0.1:0.1"}, "leads away"},
      {"an empty value", {"--sucker="}, "--sucker: sucker's payoff S is empty"},
      {"an empty item", {"--sucker=-0.4,"}, "--sucker has an empty item"},
      {"an invalid value in a list", {"--noise", "0.1,0"}, "--noise: noise K is 0;"},
      {"a side out of range", {"--side", "3:5"}, "side is 3"},
      {"a seed beyond 32 bits in a list", {"--seed", "1,5000000000"}, "--seed: seed is 5000000000;"},
      {"a decimal comma", {"--sucker", "-0,4"}, "write -0.4 for the number, or -0.0,4 for the list"},
      {"a shard index beyond its count", {"--shard", "3/3"}, "--shard 3/3 is out of range"},
      {"resume without a summary", {"--resume"}, "--resume needs --summary"},
      {"a sweep's pictures without {run}", {"--seed", "1,2", "--snapshot", "s.png"}, "{run}"},
      {"no jobs", {"--jobs", "0"}, "--jobs"},
      {"runs table and summary in one file", {"--seed", "1,2", "--summary", "./out.csv"},
       "--csv out.csv and --summary ./out.csv are the same file"},
      {"summary and chart in one file", {"--seed", "1,2", "--summary", "same.svg", "--plot", "./same.svg"},
       "--summary same.svg and --plot ./same.svg are the same file"},
      {"a picture and the chart in one file", {"--seed", "1,2", "--snapshot", "{run}-{step}.png", "--plot", "0-1.png"},
       "--plot 0-1.png and --snapshot 0-1.png are the same file"},
      {"the chart on a later run's picture", {"--seed", "1,2", "--snapshot", "e-{run}-{step}.png", "--plot", "e-1-1.png"},
       "--plot e-1-1.png and --snapshot e-1-1.png are the same file"},
      {"a chart of three varying parameters",
       {"--side", "16", "--temptation", "0.3,0.4", "--sucker", "-0.5,-0.4", "--noise", "0.1,0.2", "--plot", "c.png"},
       "a chart shows two at most: keep K at one value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const ProgramResult result =
        RunProgram(QStringList{"--steps", "1", "--csv", "out.csv"} + c.arguments, dir.path(),
                   WithoutSlurm());
    EXPECT_EQ(result.exitCode, ExitUsageError);
    EXPECT_NE(result.standardError.find(c.message), std::string::npos) << result.standardError;
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{});
  }
}

}  // namespace
}  // namespace coordgame
