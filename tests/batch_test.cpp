#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "batch/batch_options.h"
#include "batch/batch_run.h"
#include "picture/lattice_picture.h"
#include "batch/parameter_options.h"
#include "batch/run_console.h"
#include "model/geometry.h"
#include "model/random.h"
#include "tests/batch_program.h"
#include "tests/literal_oracle.h"
#include "tests/model_state.h"
#include "window_model/lattice.h"

namespace {

using namespace coordgame;

const QRgb White = qRgb(255, 255, 255);
const QRgb Black = qRgb(0, 0, 0);

// The series of the first run's first two steps, byte for byte; the C
// counts are those golden_trace_test records.
const QByteArray FirstTwoSteps =
    "step,c_sites,c_fraction\n0,1721,0.00975624\n1,932,0.00528345\n2,534,0.00302721\n";

struct CsvRowValues {
  std::int64_t step;
  std::int32_t cSites;
  QByteArray fraction;
};

// Reads a CSV the runner wrote, failing the test on anything a plain CSV
// reader would not take: a missing or different header, a row without three
// fields, a field that is not a number, a missing final line end.
std::vector<CsvRowValues> ReadCsv(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  const QByteArray text = file.readAll();
  EXPECT_TRUE(text.endsWith('\n'));
  QList<QByteArray> lines = text.split('\n');
  lines.removeLast();  // after the final line end
  EXPECT_FALSE(lines.isEmpty());
  if (lines.isEmpty()) return {};
  EXPECT_EQ(lines.first(), QByteArray("step,c_sites,c_fraction"));
  std::vector<CsvRowValues> rows;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QList<QByteArray> fields = lines[i].split(',');
    EXPECT_EQ(fields.size(), 3) << lines[i].toStdString();
    if (fields.size() != 3) continue;
    bool stepOk = false, countOk = false, fractionOk = false;
    CsvRowValues row{fields[0].toLongLong(&stepOk), fields[1].toInt(&countOk), fields[2]};
    fields[2].toDouble(&fractionOk);
    EXPECT_TRUE(stepOk && countOk && fractionOk) << lines[i].toStdString();
    rows.push_back(row);
  }
  return rows;
}

std::vector<std::int64_t> Steps(const std::vector<CsvRowValues>& rows) {
  std::vector<std::int64_t> steps;
  for (const CsvRowValues& row : rows) steps.push_back(row.step);
  return steps;
}

int RunQuietly(const BatchPlan& plan) {
  static volatile std::sig_atomic_t noStop = 0;
  RunConsole console(ProgressStyle::Off, stderr);
  return RunBatch(plan, console, noStop);
}

QStringList Entries(const QString& directory) {
  return QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                   QDir::Name);
}

// --- options ---

TEST(BatchOptionsTest, DefaultsAreTheWindowsWholeRunWithoutOutputs) {
  const ParsedArguments parsed = ParseBatchArguments({QStringLiteral("coordgame-batch")});
  ASSERT_EQ(parsed.action, ParsedArguments::Action::Run) << parsed.text.toStdString();
  EXPECT_EQ(parsed.plan.steps, 500000);
  EXPECT_EQ(parsed.plan.every, 1);
  EXPECT_TRUE(parsed.plan.csvPath.isEmpty());
  EXPECT_TRUE(parsed.plan.snapshotPath.isEmpty());
  EXPECT_EQ(parsed.plan.snapshotEvery, 0);
  EXPECT_EQ(parsed.plan.region, Region::Full);
  EXPECT_FALSE(parsed.plan.quiet);
}

TEST(BatchOptionsTest, ReadsEveryOption) {
  const ParsedArguments parsed = ParseBatchArguments(
      {"coordgame-batch", "--steps=0", "--every", "25", "--csv", "-", "--snapshot", "a-{step}.png",
       "--snapshot-every", "7", "--region", "corner", "--quiet"});
  ASSERT_EQ(parsed.action, ParsedArguments::Action::Run) << parsed.text.toStdString();
  EXPECT_EQ(parsed.plan.steps, 0);
  EXPECT_EQ(parsed.plan.every, 25);
  EXPECT_EQ(parsed.plan.csvPath, "-");
  EXPECT_EQ(parsed.plan.snapshotPath, "a-{step}.png");
  EXPECT_EQ(parsed.plan.snapshotEvery, 7);
  EXPECT_EQ(parsed.plan.region, Region::Corner);
  EXPECT_TRUE(parsed.plan.quiet);
}

TEST(BatchOptionsTest, ReadsTheParametersWithNegativeValuesInBothForms) {
  const ParsedArguments parsed = ParseBatchArguments(
      {"coordgame-batch", "--side", "421", "--temptation=1.25", "--sucker", "-0.4e-1", "--noise",
       "0.5", "--initial-c", "1", "--seed=2147483646"});
  ASSERT_EQ(parsed.action, ParsedArguments::Action::Run) << parsed.text.toStdString();
  const coordgame::Parameters expected{421, 1.25, -0.04, 0.5, 1.0, 2147483646};
  EXPECT_EQ(parsed.plan.parameters, expected);
  const ParsedArguments attached = ParseBatchArguments({"coordgame-batch", "--sucker=-0.4"});
  EXPECT_EQ(attached.plan.parameters, coordgame::Parameters{});
  // A decimal is the double strtod reads, to the last bit.
  const ParsedArguments precise =
      ParseBatchArguments({"coordgame-batch", "--noise", "0.2300000000000000099"});
  EXPECT_EQ(precise.plan.parameters.noise, 0.23);
  EXPECT_EQ(coordgame::ChangedParameterOptions(parsed.plan.parameters),
            "--side 421 --temptation 1.25 --sucker -0.04 --noise 0.5 --initial-c 1 --seed 2147483646");
  EXPECT_EQ(coordgame::ChangedParameterOptions(coordgame::Parameters{}), "");
}

TEST(BatchOptionsTest, HelpShowsEveryParameterAndItsDefault) {
  const ParsedArguments parsed = ParseBatchArguments({"coordgame-batch", "--help"});
  ASSERT_EQ(parsed.action, ParsedArguments::Action::ShowHelp);
  for (const char* expected : {"--side <N>", "(default 420)", "--temptation <X>", "(default 0.5)",
                               "--sucker <X>", "(default -0.4)", "--noise <X>", "(default 0.23)",
                               "--initial-c <X>", "(default 0.01)", "--seed <N>", "(default 2593)",
                               "(default 500000)"}) {
    EXPECT_TRUE(parsed.text.simplified().contains(QString(expected).simplified())) << expected;
  }
}

TEST(BatchOptionsTest, HelpAndVersionAreNotRuns) {
  for (const char* option : {"--help", "-h", "--help-all", "--version"}) {
    SCOPED_TRACE(option);
    const ParsedArguments parsed = ParseBatchArguments({"coordgame-batch", option});
    EXPECT_NE(parsed.action, ParsedArguments::Action::Run);
    EXPECT_NE(parsed.action, ParsedArguments::Action::UsageError);
  }
}

// --- the run ---

// The runner's counts are the first run after program start's, even in a
// process whose generator has moved on since.
TEST(BatchRunTest, CsvCountsEqualTheLiteralOraclesFirstRun) {
  ResetModelState();
  BuildInitialState();  // moves the draw counter on
  QTemporaryDir dir;
  BatchPlan plan;
  plan.steps = 3;
  plan.csvPath = dir.filePath("run.csv");
  ASSERT_EQ(RunQuietly(plan), ExitOk);

  const std::vector<CsvRowValues> rows = ReadCsv(plan.csvPath);
  ASSERT_EQ(Steps(rows), (std::vector<std::int64_t>{0, 1, 2, 3}));
  LiteralOracle oracle;
  for (std::int64_t step = 0; step <= 3; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    if (step > 0) oracle.Step();
    EXPECT_EQ(rows[step].cSites, oracle.CountC());
    EXPECT_EQ(rows[step].fraction.toDouble(),
              QByteArray::number(oracle.CountC() / 176400.0, 'f', 8).toDouble());
  }
}

// Another parameter set, twice in one process: each run is a fresh instance,
// so both give the literal oracle's counts for that set.
TEST(BatchRunTest, CsvCountsOfOtherParametersEqualTheLiteralOracle) {
  coordgame::Parameters parameters;
  parameters.side = 97;
  parameters.temptation = 1.1;
  parameters.sucker = -0.2;
  parameters.noise = 0.4;
  parameters.initialC = 0.45;
  parameters.seed = 31337;
  LiteralOracle oracle(LiteralOracle::Game{97, 1.1, -0.2, 0.4, 0.45, 31337});
  std::vector<int> expected = {oracle.CountC()};
  for (int step = 0; step < 4; ++step) {
    oracle.Step();
    expected.push_back(oracle.CountC());
  }
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    QTemporaryDir dir;
    BatchPlan plan;
    plan.parameters = parameters;
    plan.steps = 4;
    plan.csvPath = dir.filePath("run.csv");
    ASSERT_EQ(RunQuietly(plan), ExitOk);
    const std::vector<CsvRowValues> rows = ReadCsv(plan.csvPath);
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].cSites, expected[i]) << "step " << i;
      EXPECT_EQ(rows[i].fraction, QByteArray::number(expected[i] / (97.0 * 97.0), 'f', 8));
    }
  }
}

TEST(BatchRunTest, RowsAndPicturesAtStepZeroEveryIntervalAndTheLastStep) {
  struct Case {
    const char* name;
    std::int64_t steps, every, snapshotEvery;
    std::vector<std::int64_t> rows;
    QStringList pictures;
  };
  const Case cases[] = {
      {"last step off the interval", 7, 3, 3, {0, 3, 6, 7}, {"p-0.png", "p-3.png", "p-6.png", "p-7.png"}},
      {"last step on the interval", 6, 3, 2, {0, 3, 6}, {"p-0.png", "p-2.png", "p-4.png", "p-6.png"}},
      {"pictures of the last step only", 4, 1, 0, {0, 1, 2, 3, 4}, {"p-4.png"}},
      {"initial state only", 0, 5, 0, {0}, {"p-0.png"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetModelState();
    QTemporaryDir dir;
    BatchPlan plan;
    plan.steps = c.steps;
    plan.every = c.every;
    plan.csvPath = dir.filePath("run.csv");
    plan.snapshotPath = dir.filePath("p-{step}.png");
    plan.snapshotEvery = c.snapshotEvery;
    ASSERT_EQ(RunQuietly(plan), ExitOk);
    EXPECT_EQ(Steps(ReadCsv(plan.csvPath)), c.rows);
    QStringList expected = c.pictures;
    expected << "run.csv";
    expected.sort();
    QStringList entries = Entries(dir.path());
    entries.sort();
    EXPECT_EQ(entries, expected);
  }
}

// The PNG of the initial state, read back, against the literal oracle's
// lattice: each site one pixel (full) or one 4 x 4 square of the window's
// corner, x to the right, y downward, white C, black D, and nothing else.
TEST(BatchRunTest, PictureOfTheInitialStateMatchesTheLattice) {
  struct Case {
    Region region;
    const char* name;
    int side, size, square;
  };
  const Case cases[] = {{Region::Full, "full", 420, 420, 1},
                        {Region::Corner, "corner", 420, 800, 4},
                        {Region::Full, "full of another side", 77, 77, 1},
                        {Region::Corner, "corner of a side below 200", 77, 308, 4},
                        {Region::Corner, "corner of a side above 420", 501, 800, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetModelState();
    QTemporaryDir dir;
    BatchPlan plan;
    plan.parameters.side = c.side;
    if (c.side != 420) plan.parameters.initialC = 0.4;
    LiteralOracle::Game game;
    game.side = c.side;
    game.c0 = plan.parameters.initialC;
    const LiteralOracle oracle(game);
    plan.steps = 0;
    plan.snapshotPath = dir.filePath("initial.png");
    plan.region = c.region;
    ASSERT_EQ(RunQuietly(plan), ExitOk);

    const QImage image(plan.snapshotPath, "PNG");
    ASSERT_EQ(image.size(), QSize(c.size, c.size));
    int mismatches = 0;
    std::string first;
    for (int row = 0; row < c.size; ++row) {
      for (int column = 0; column < c.size; ++column) {
        const int x = column / c.square, y = row / c.square;
        const QRgb expected = oracle.Cell(x, y) == 1 ? White : Black;
        if (image.pixel(column, row) != expected && mismatches++ == 0) {
          first = "pixel " + std::to_string(column) + "," + std::to_string(row) + " of site " +
                  std::to_string(x) + "," + std::to_string(y);
        }
      }
    }
    EXPECT_EQ(mismatches, 0) << "first at " << first;
  }
}

TEST(LatticeImageTest, PaletteColoursAreBlueGreenRed) {
  EXPECT_EQ(ToQRgb(0x00336699), qRgb(0x99, 0x66, 0x33));
  EXPECT_EQ(ToQRgb(0x00FFFFFF), White);
  EXPECT_EQ(ToQRgb(0x00000000), Black);
}

TEST(BatchRunTest, SnapshotNames) {
  EXPECT_EQ(SnapshotName("lattice-{step}.png", 500), "lattice-500.png");
  EXPECT_EQ(SnapshotName("{step}/at-{step}.png", 0), "0/at-0.png");
  EXPECT_EQ(SnapshotName("last.png", 2000), "last.png");
}

// --- the program: usage, outputs, signals, progress ---

TEST(BatchProgramTest, UsageErrorsExitWithTwoAndWriteNothing) {
  struct Case {
    const char* name;
    QStringList arguments;
    const char* message;
  };
  const Case cases[] = {
      {"unknown option", {"--speed", "3"}, "speed"},
      {"non-numeric steps", {"--steps", "many"}, "--steps"},
      {"negative steps", {"--steps", "-5"}, "--steps"},
      {"every zero", {"--every", "0"}, "--every"},
      {"non-numeric every", {"--every", "1.5"}, "--every"},
      {"negative snapshot interval", {"--snapshot-every", "-1"}, "--snapshot-every"},
      {"unknown region", {"--snapshot", "s.png", "--region", "window"}, "--region"},
      {"stray argument", {"run.csv"}, "run.csv"},
      {"interval without {step}", {"--snapshot-every", "5", "--snapshot", "same.png"}, "{step}"},
      {"interval without a picture", {"--snapshot-every", "5"}, "--snapshot"},
      {"chart of an unknown format", {"--plot", "chart.pdf"}, "--plot needs a name ending in .png or .svg"},
      {"steps beyond 64 bits", {"--steps", "9223372036854775808"},
       "--steps is too large: at most 9223372036854775807"},
      {"region without a picture", {"--region", "corner"}, "--region"},
      {"option given twice", {"--every", "2", "--every", "3"}, "--every is given twice"},
      {"flag given twice by both its names", {"-q", "--quiet"}, "--quiet is given twice"},
      {"side too small", {"--side", "3"}, "--side: side is 3; it must be a whole number from 4 to 16384"},
      {"side too large", {"--side=16385"}, "--side: side is 16385; it must be a whole number from 4 to 16384"},
      {"side beyond 64 bits", {"--side", "99999999999999999999"}, "--side: side is 99999999999999999999;"},
      {"side not whole", {"--side", "4.5"}, "--side: side is 4.5; it must be a whole number"},
      {"noise zero", {"--noise", "0"}, "--noise: noise K is 0; it must be a finite number of at least 1e-300"},
      {"noise negative", {"--noise", "-0.23"}, "--noise: noise K is -0.23;"},
      {"noise not a number", {"--noise", "nan"}, "--noise: noise K is nan;"},
      {"temptation infinite", {"--temptation", "inf"}, "--temptation: temptation T is inf; it must be a finite number from -1000000 to 1000000"},
      {"temptation too large for a double", {"--temptation=1e400"}, "--temptation: temptation T is 1e400;"},
      {"sucker too large", {"--sucker", "-1e7"}, "--sucker: sucker's payoff S is -1e7;"},
      {"sucker not a number", {"--sucker", "-0,4"}, "--sucker -0,4 is a list of two whole numbers, or -0.4 written with a decimal comma"},
      {"initial C above 1", {"--initial-c", "1.5"}, "--initial-c: initial C share is 1.5; it must be a number from 0 to 1"},
      {"initial C below 0", {"--initial-c=-0.01"}, "--initial-c: initial C share is -0.01;"},
      {"seed zero", {"--seed", "0"}, "--seed: seed is 0; it must be a whole number from 1 to 2147483646"},
      {"seed too large", {"--seed", "2147483647"}, "--seed: seed is 2147483647;"},
      {"seed empty", {"--seed="}, "--seed: seed is empty;"},
      {"measurement beyond the run", {"--steps", "100", "--measure-from", "200"},
       "--measure-from is 200; it must be a step from 0 to --steps (100)"},
      {"measurement every 0 steps", {"--measure-every", "0"}, "--measure-every needs a whole number of at least 1"},
      {"measurement window of one step", {"--steps", "100", "--measure-from", "98", "--measure-every", "5"},
       "the measurement window holds 1 step (--measure-from 98, --measure-every 5, --steps 100); it must hold at least 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    // A short run with a CSV, so that a mistake let through would write a file.
    QStringList arguments = c.arguments;
    if (!arguments.contains("--steps")) arguments << "--steps" << "1";
    if (!arguments.contains("--csv")) arguments << "--csv" << "run.csv";
    const ProgramResult result = RunProgram(arguments, dir.path());
    EXPECT_EQ(result.exitCode, ExitUsageError);
    EXPECT_TRUE(result.standardError.contains(c.message)) << result.standardError.toStdString();
    EXPECT_EQ(result.standardError.count('\n'), 2) << result.standardError.toStdString();
    EXPECT_EQ(Entries(dir.path()), QStringList{});
  }
}

// A single run with a measurement window reports its statistics, its only
// result, even when quiet; one whose window is too short for its
// autocorrelation says so in a warning, also shown when quiet, and still
// succeeds.
TEST(BatchProgramTest, SingleRunReportsItsMeasurement) {
  struct Case {
    const char* name;
    QStringList arguments;
    bool warned;
  };
  const Case cases[] = {
      {"long window", {"--steps", "20000", "--measure-from", "100"}, false},
      {"short window", {"--steps", "60", "--measure-from", "10", "--quiet"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const ProgramResult result = RunProgram(
        QStringList{"--side", "8", "--noise", "5", "--initial-c", "0.5"} + c.arguments, dir.path());
    EXPECT_EQ(result.exitCode, ExitOk) << result.standardError.toStdString();
    const QString& err = result.standardError;
    EXPECT_EQ(err.contains("warning: the measurement is not converged"), c.warned) << err.toStdString();
    EXPECT_TRUE(err.contains(QRegularExpression("abs_m +0\\.\\d+ \\+- 0\\.\\d+  tau"))) << err.toStdString();
  }
}

TEST(BatchProgramTest, UnwritableOutputExitsWithOneAndLeavesNoPartialFile) {
  struct Case {
    const char* name;
    QStringList arguments;
    const char* path;  // the message names it
  };
  const Case cases[] = {
      {"CSV in a missing folder", {"--csv", "missing/run.csv"}, "missing/run.csv"},
      {"CSV onto a folder", {"--csv", "taken"}, "taken"},
      {"picture in a missing folder",
       {"--csv", "kept.csv", "--snapshot", "missing/{step}.png", "--snapshot-every", "1"},
       "missing/2.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("taken"));
    QFile kept(dir.filePath("kept.csv"));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly) && kept.write("earlier run\n") > 0);
    kept.close();

    const ProgramResult result = RunProgram(QStringList{"--steps", "2"} + c.arguments, dir.path());
    EXPECT_EQ(result.exitCode, ExitOutputError);
    EXPECT_TRUE(result.standardError.contains(c.path)) << result.standardError.toStdString();
    EXPECT_EQ(Entries(dir.path()), (QStringList{"kept.csv", "taken"}));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("earlier run\n"));
    kept.close();
  }
}

// On a full disk every failed write is reported with the file's name and the
// system's reason, the exit code is 1, no empty or cut file is left, and a CSV
// file keeps the whole rows that reached the disk.
TEST(BatchProgramTest, FullDiskFailsClearlyAndKeepsTheWholeRowsReached) {
  struct Case {
    const char* name;
    qint64 free;
    QStringList arguments;
    const char* message;
    QStringList onFullDisk;  // besides the filler
    bool csvKept;            // run.csv (on the full disk or beside it) holds rows 0, 1, ...
  };
  const Case cases[] = {
      {"no room for the CSV or the picture",
       0,
       {"--steps", "1", "--csv", "full/run.csv", "--snapshot", "full/p.png"},
       "cannot write full/run.csv: No space left on device",
       {},
       false},
      {"no room for any picture of a series",
       0,
       {"--steps", "30", "--csv", "run.csv", "--snapshot", "full/p-{step}.png", "--snapshot-every", "1"},
       "cannot write full/p-0.png: No space left on device",
       {},
       true},
      {"room for part of the CSV",
       8 * 1024,
       {"--steps", "1300", "--csv", "full/run.csv"},
       "cannot write full/run.csv: No space left on device",
       {"run.csv"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const SmallFileSystem disk(dir.filePath("full"), c.free);
    if (!disk.SkipReason().empty()) GTEST_SKIP() << disk.SkipReason();

    const ProgramResult result = RunProgram(c.arguments, dir.path());
    EXPECT_EQ(result.exitCode, ExitOutputError);
    EXPECT_TRUE(result.standardError.contains(c.message)) << result.standardError.toStdString();
    EXPECT_FALSE(result.standardError.contains("Unknown error")) << result.standardError.toStdString();
    EXPECT_EQ(Entries(dir.filePath("full")), QStringList{"filler"} + c.onFullDisk);
    if (!c.csvKept) continue;
    const QString csv = c.onFullDisk.isEmpty() ? dir.filePath("run.csv") : dir.filePath("full/run.csv");
    const std::vector<std::int64_t> steps = Steps(ReadCsv(csv));
    ASSERT_FALSE(steps.empty());
    for (std::size_t i = 0; i < steps.size(); ++i) ASSERT_EQ(steps[i], static_cast<std::int64_t>(i));
    EXPECT_TRUE(result.standardError.contains(
        QStringLiteral("kept the %1 CSV rows written, steps 0 to %2").arg(steps.size()).arg(steps.back())))
        << result.standardError.toStdString();
  }
}

// A name that is not a regular file is written through, never replaced: a
// device node stays a device, a FIFO's reader gets the series, /dev/stdout
// and "-" reach the pipe the runner was given.
TEST(BatchProgramTest, DevicesFifosAndStandardOutputAreWrittenThrough) {
  const QByteArray series = FirstTwoSteps;
  QTemporaryDir dir;
  const QByteArray fifo = QFile::encodeName(dir.filePath("fifo"));
  ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
  struct stat status {};
  {
    SCOPED_TRACE("FIFO");
    // Opened for reading first, so the runner's open does not wait.
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const ProgramResult result = RunProgram({"--steps", "2", "--csv", "fifo", "-q"}, dir.path());
    EXPECT_EQ(result.exitCode, ExitOk) << result.standardError.toStdString();
    char buffer[4096];
    const ssize_t length = ::read(reader, buffer, sizeof buffer);
    ::close(reader);
    EXPECT_EQ(QByteArray(buffer, std::max<ssize_t>(length, 0)), series);
    ASSERT_EQ(::stat(fifo.constData(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
  }
  {
    SCOPED_TRACE("/dev/stdout to a pipe");
    const ProgramResult result = RunProgram({"--steps", "2", "--csv", "/dev/stdout"}, dir.path());
    EXPECT_EQ(result.exitCode, ExitOk) << result.standardError.toStdString();
    EXPECT_EQ(result.standardOutput, series);
  }
  {
    SCOPED_TRACE("picture to standard output");
    const ProgramResult result = RunProgram({"--steps", "0", "--snapshot", "-"}, dir.path());
    EXPECT_EQ(result.exitCode, ExitOk) << result.standardError.toStdString();
    EXPECT_EQ(QImage::fromData(result.standardOutput, "PNG").size(), QSize(420, 420));
  }
  if (::geteuid() != 0) {
    std::cout << "[  SKIPPED ] device node: not root, mknod needs root\n";
  } else {
    SCOPED_TRACE("device node");
    const QByteArray null = QFile::encodeName(dir.filePath("null"));
    ASSERT_EQ(::mknod(null.constData(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
    const ProgramResult result =
        RunProgram({"--steps", "2", "--csv", "null", "--snapshot", "null"}, dir.path());
    EXPECT_EQ(result.exitCode, ExitOk) << result.standardError.toStdString();
    ASSERT_EQ(::stat(null.constData(), &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));
  }
  QStringList expected{"fifo"};
  if (::geteuid() == 0) expected << "null";
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden |
                                           QDir::NoDotAndDotDot,
                                       QDir::Name),
            expected);
}

// Two outputs that are one file, however spelled, are refused before
// anything is written.
TEST(BatchProgramTest, OneFileNamedTwiceIsAUsageErrorAndWritesNothing) {
  struct Case {
    const char* name;
    QStringList arguments;
  };
  const Case cases[] = {
      {"same name", {"--csv", "x", "--snapshot", "x"}},
      {"through a folder and back", {"--csv", "r.png", "--snapshot", "sub/../r.png"}},
      {"a symbolic link and its target", {"--csv", "link.png", "--snapshot", "old.png"}},
      {"two hard links", {"--csv", "hard.png", "--snapshot", "old.png"}},
      {"standard output twice", {"--csv", "-", "--snapshot", "/dev/stdout"}},
      {"a picture of the series", {"--csv", "p-4.png", "--snapshot", "p-{step}.png", "--snapshot-every", "2"}},
      {"the picture a stop would write", {"--csv", "7.png", "--snapshot", "{step}.png"}},
      {"a chart of the series", {"--csv", "r.png", "--plot", "./r.png"}},
      // A completed run removes its checkpoint, and would take the output along.
      {"a checkpoint of the series", {"--csv", "a.csv", "--checkpoint", "./a.csv"}},
      {"a checkpoint of the chart", {"--plot", "link.png", "--checkpoint", "old.png"}},
      {"a restart from the series", {"--csv", "a.csv", "--restart", "sub/../a.csv"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
    QFile old(dir.filePath("old.png"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly) && old.write("earlier picture") > 0);
    old.close();
    ASSERT_TRUE(QFile::link("old.png", dir.filePath("link.png")));
    ASSERT_EQ(::link(QFile::encodeName(dir.filePath("old.png")).constData(),
                     QFile::encodeName(dir.filePath("hard.png")).constData()),
              0);

    const ProgramResult result = RunProgram(QStringList{"--steps", "9"} + c.arguments, dir.path());
    EXPECT_EQ(result.exitCode, ExitUsageError);
    EXPECT_TRUE(result.standardError.contains("are the same file")) << result.standardError.toStdString();
    EXPECT_EQ(result.standardOutput, QByteArray());
    EXPECT_EQ(Entries(dir.path()), (QStringList{"hard.png", "link.png", "old.png", "sub"}));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("earlier picture"));
    old.close();
  }
}

// --plot draws the chart when the run ends: a single run's C share over its
// steps, a sweep's final share against what varies, both at the default size.
TEST(BatchProgramTest, PlotDrawsTheChartOfARunAndOfASweep) {
  struct Case {
    const char* name;
    QStringList arguments;
  };
  const Case cases[] = {
      {"single run", {"--steps", "40", "--csv", "run.csv"}},
      {"sweep without a summary file", {"--side", "16", "--steps", "20", "--temptation", "0.3,0.9", "--seed", "1:2"}},
      {"sweep with a summary file", {"--side", "16", "--steps", "20", "--sucker", "-0.6:-0.2:0.2", "--summary", "s.csv"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const ProgramResult result =
        RunProgram(c.arguments + QStringList{"--plot", "chart.png", "--quiet"}, dir.path());
    ASSERT_EQ(result.exitCode, ExitOk) << result.standardError.toStdString();
    const QImage chart(dir.filePath("chart.png"));
    ASSERT_FALSE(chart.isNull());
    EXPECT_EQ(chart.size(), QSize(1200, 800));
    // Not a blank page: the series is drawn in a colour of its own.
    EXPECT_GT(chart.convertToFormat(QImage::Format_Indexed8).colorCount(), 2);
  }
}

// `--csv - | head`: once the reader has gone the run ends without a word.
TEST(BatchProgramTest, ReaderThatStopsReadingEndsTheRunQuietly) {
  QTemporaryDir dir;
  QProcess shell;
  shell.setWorkingDirectory(dir.path());
  shell.start("bash", {"-c", "\"$0\" --steps 1000000 --csv - -q | head -n 2 >/dev/null; "
                             "exit ${PIPESTATUS[0]}",
                       QStringLiteral(COORDGAME_BATCH_PROGRAM)});
  ASSERT_TRUE(shell.waitForFinished(60000));
  EXPECT_EQ(shell.exitCode(), 128 + SIGPIPE);
  EXPECT_EQ(shell.readAllStandardError(), QByteArray());
}

// A sweep's runs table of 2,000 runs of 2,000 steps (170 MB) split into the
// even and the odd runs' shards, merged back: the same bytes.
const char MergeOfLargeShards[] =
    "awk 'BEGIN { print \"run,side,temptation,sucker,noise,initial_c,seed,step,c_sites,c_fraction\";"
    " for (r = 0; r < 2000; r++) for (s = 0; s < 2000; s++)"
    " print r \",16,0.3,-0.4,0.23,0.5,1,\" s \",128,0.50000000\" }' >all.csv &&"
    " awk -F, 'NR == 1 { print >\"a.csv\"; print >\"b.csv\"; next }"
    " { print >($1 % 2 ? \"b.csv\" : \"a.csv\") }' all.csv &&"
    " sum=$(md5sum <all.csv) && rm all.csv &&"
    " \"$0\" merge -q -o merged.csv b.csv a.csv && [ \"$(md5sum <merged.csv)\" = \"$sum\" ]";

// Memory stays bounded whatever the length of a run or an input: each case
// runs in a child under `ulimit -v` (160 MB of address space, where the
// program with Qt loaded takes about 90 MB) and must end as expected, where
// keeping every step of 4,000,000 for the chart needed twice that limit.
TEST(BatchProgramTest, MemoryStaysBoundedWhateverTheLength) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space: no ulimit -v";
#endif
  struct Case {
    const char* name;
    const char* command;  // $0 is the program
    int exitCode;
  };
  for (const Case& c : {Case{"PlotOfALongRun", "\"$0\" --side 8 --steps 4000000 --plot chart.png -q", 0},
                        Case{"PlotOfAnEndlessLine", "\"$0\" plot -o z.png /dev/zero", ExitOutputError},
                        Case{"MergeOfAnEndlessLine", "\"$0\" merge -o z.csv /dev/zero", ExitOutputError},
                        // Two shards of 170 MB together, more than the limit:
                        // merge reads them a line at a time and copies the
                        // rows from the files, holding an index of the runs.
                        Case{"MergeOfShardsLargerThanTheLimit", MergeOfLargeShards, 0}}) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    QProcess shell;
    shell.setWorkingDirectory(dir.path());
    shell.start("bash", {"-c", QStringLiteral("ulimit -v 160000; ") + c.command,
                         QStringLiteral(COORDGAME_BATCH_PROGRAM)});
    ASSERT_TRUE(shell.waitForFinished(120000));
    EXPECT_EQ(shell.exitCode(), c.exitCode) << shell.readAllStandardError().toStdString();
  }
}

// No wait ignores a stop: a write to a FIFO whose reader never reads, and a
// read from one whose writer never writes, end at the first SIGTERM with one
// line, where retrying the interrupted call kept the process until a second
// signal. Each case's shell waits until the program is blocked in that call
// on the FIFO (/proc/PID/syscall), then sends SIGTERM once.
TEST(BatchProgramTest, SigtermEndsEveryWaitOnAFifo) {
  struct Case {
    const char* name;
    const char* command;  // run in the background; $0 is the program
    const char* otherEnd;  // the FIFO's other end, opened and left idle
    const char* call;      // the system call it blocks in: 0 read, 1 write
    const char* message;
  };
  const Case cases[] = {
      {"a single run's series", "\"$0\" --side 8 --steps 100000000 --csv fifo -q", "exec 3<fifo", "1",
       "cannot write fifo: stopped while waiting for its reader"},
      {"a sweep's runs table", "\"$0\" --side 8 --seed 1:100000 --steps 100 --csv fifo --jobs 1 -q",
       "exec 3<fifo", "1", "cannot write fifo: stopped while waiting for its reader"},
      {"a checkpoint to restart from", "\"$0\" --steps 10 --restart fifo -q", "exec 3>fifo", "0",
       "cannot restart from fifo: stopped while waiting for its writer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    QProcess shell;
    shell.setWorkingDirectory(dir.path());
    const QString script = QStringLiteral(
        "mkfifo fifo; %1 2>err.txt & pid=$!; %2; "
        "for i in $(seq 600); do read -r call fd rest </proc/$pid/syscall; "
        "[ \"$call\" = %3 ] && [ \"$(readlink /proc/$pid/fd/$((fd)))\" = \"$PWD/fifo\" ] && break; sleep 0.1; done; "
        "kill -TERM $pid; "
        "for i in $(seq 600); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done; "
        "kill -KILL $pid 2>/dev/null && echo 'still running after SIGTERM'; "
        "wait $pid; echo \"exit $?\"; cat err.txt")
                               .arg(QLatin1String(c.command), QLatin1String(c.otherEnd), QLatin1String(c.call));
    shell.start("bash", {"-c", script, QStringLiteral(COORDGAME_BATCH_PROGRAM)});
    ASSERT_TRUE(shell.waitForFinished(180000));
    const QByteArray output = shell.readAllStandardOutput();
    EXPECT_TRUE(output.startsWith("exit 1\n")) << output.toStdString();
    EXPECT_TRUE(output.contains(c.message)) << output.toStdString();
    EXPECT_EQ(output.count('\n'), 2) << output.toStdString();
  }
}

// Help and version that cannot be written are failures, not success.
TEST(BatchProgramTest, HelpThatCannotBeWrittenFails) {
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    QProcess process;
    process.setStandardOutputFile("/dev/full");
    process.start(QStringLiteral(COORDGAME_BATCH_PROGRAM), {option});
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), ExitOutputError);
    EXPECT_TRUE(process.readAllStandardError().contains("No space left on device"));
  }
}

// A signal stops the run at the next step boundary: the CSV holds every row
// from step 0 to the step reached, the picture of that step is written, and
// the exit code is 128 + the signal.
TEST(BatchProgramTest, SignalKeepsEveryRowReached) {
  struct Case {
    int signal;
    const char* name;
    int exitCode;
  };
  for (const Case c : {Case{SIGINT, "SIGINT", 130}, Case{SIGTERM, "SIGTERM", 143},
                       Case{SIGHUP, "SIGHUP", 129}}) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.setReadChannel(QProcess::StandardError);
    process.start(QStringLiteral(COORDGAME_BATCH_PROGRAM),
                  {"--steps", "1000000", "--csv", "run.csv", "--snapshot", "at-{step}.png"});
    QByteArray standardError;
    while (!standardError.contains("running") && process.waitForReadyRead(60000)) {
      standardError += process.readAllStandardError();
    }
    ASSERT_TRUE(standardError.contains("running")) << standardError.toStdString();
    ::kill(static_cast<pid_t>(process.processId()), c.signal);
    ASSERT_TRUE(process.waitForFinished(60000));
    standardError += process.readAllStandardError();

    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), c.exitCode);
    EXPECT_TRUE(standardError.contains(QByteArray("stopped by ") + c.name))
        << standardError.toStdString();
    const std::vector<std::int64_t> steps = Steps(ReadCsv(dir.filePath("run.csv")));
    ASSERT_FALSE(steps.empty());
    for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(steps[i], static_cast<std::int64_t>(i));
    const QString picture = QStringLiteral("at-%1.png").arg(steps.back());
    EXPECT_EQ(QImage(dir.filePath(picture), "PNG").size(), QSize(420, 420));
    EXPECT_EQ(Entries(dir.path()), (QStringList{picture, "run.csv"}));
  }
}

// "-" streams the series to standard output, and nothing else goes there.
TEST(BatchProgramTest, CsvToStandardOutput) {
  QTemporaryDir dir;
  const ProgramResult result = RunProgram({"--steps", "2", "--csv", "-"}, dir.path());
  EXPECT_EQ(result.exitCode, ExitOk);
  // The first run's C counts, as golden_trace_test records them.
  EXPECT_EQ(result.standardOutput, FirstTwoSteps);
  EXPECT_EQ(Entries(dir.path()), QStringList{});
}

// Off a terminal the progress is one line per tenth of the run; --quiet
// leaves stderr empty.
TEST(BatchProgramTest, ProgressLinesOffATerminal) {
  QTemporaryDir dir;
  const ProgramResult shown = RunProgram({"--steps", "20"}, dir.path());
  EXPECT_EQ(shown.exitCode, ExitOk);
  for (int step = 2; step <= 20; step += 2) {
    EXPECT_TRUE(shown.standardError.contains(QStringLiteral("step %1 of 20 (%2%)").arg(step).arg(step * 5)))
        << shown.standardError.toStdString();
  }
  EXPECT_EQ(shown.standardError.count(QStringLiteral(" of 20 (")), 10);
  EXPECT_FALSE(shown.standardError.contains(QStringLiteral(" with "))) << "the defaults are not named";

  // Parameters other than the defaults are named, as options, where the run
  // begins and in its summary.
  const ProgramResult changed =
      RunProgram({"--steps", "2", "--side", "64", "--sucker=-0.25", "--seed", "7"}, dir.path());
  EXPECT_EQ(changed.exitCode, ExitOk);
  EXPECT_TRUE(changed.standardError.contains(
      QStringLiteral("running 2 steps with --side 64 --sucker -0.25 --seed 7 from the initial state")))
      << changed.standardError.toStdString();
  EXPECT_TRUE(changed.standardError.contains(
      QStringLiteral("done: 2 steps with --side 64 --sucker -0.25 --seed 7 in ")))
      << changed.standardError.toStdString();

  const ProgramResult quiet = RunProgram({"--steps", "20", "--quiet"}, dir.path());
  EXPECT_EQ(quiet.exitCode, ExitOk);
  EXPECT_EQ(quiet.standardError, QString());
}

TEST(RunConsoleTest, BarShowsStepRateFractionAndTimeLeft) {
  ProgressFigures figures;
  figures.step = 1500;
  figures.totalSteps = 3000;
  figures.stepsPerSecond = 300.0;
  figures.cFraction = 0.25;
  EXPECT_EQ(FormatProgress(ProgressStyle::Bar, figures),
            "[########........]  50% step 1500/3000 300 steps/s C 0.2500 0:05 left");
  figures.stepsPerSecond = 0.0;  // before the first step: no rate, no estimate
  EXPECT_EQ(FormatProgress(ProgressStyle::Bar, figures),
            "[########........]  50% step 1500/3000 ? steps/s C 0.2500 ? left");

  // The widest a default run's bar gets still fits an 80-column terminal, so
  // the carriage return redraws it in place instead of stacking lines.
  for (const auto& [step, rate] : {std::pair{499999, 9999.0}, std::pair{100000, 1.0}}) {
    figures.step = step;
    figures.totalSteps = 500000;
    figures.stepsPerSecond = rate;
    figures.cFraction = 1.0;
    const std::string line = FormatProgress(ProgressStyle::Bar, figures);
    EXPECT_LT(line.size(), 80u) << line;
  }
}

TEST(RunConsoleTest, Durations) {
  struct Case {
    double seconds;
    const char* text;
  };
  for (const Case c : {Case{0.0, "0:00"}, Case{59.6, "1:00"}, Case{3725.0, "1:02:05"},
                       Case{400000.0, "111:06:40"}, Case{NAN, "?"}}) {
    EXPECT_EQ(FormatDuration(c.seconds), c.text) << c.seconds;
  }
}

}  // namespace
