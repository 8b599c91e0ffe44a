// coordgame-batch --checkpoint and --restart, through the built program: a
// run stopped by a signal and restarted ends with the very files of a run
// that was never stopped, and every checkpoint or table that does not fit is
// refused with one line, leaving the files as they were.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <signal.h>

#include <map>
#include <string>

#include "batch/batch_options.h"
#include "model/checkpoint.h"
#include "model/simulation.h"
#include "tests/batch_program.h"

namespace {

using coordgame::ExitOutputError;
using coordgame::ExitUsageError;

// Every file of `directory` by name, with its bytes.
std::map<QString, QByteArray> Files(const QString& directory) {
  std::map<QString, QByteArray> files;
  for (const QString& name : QDir(directory).entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
    QFile file(QDir(directory).filePath(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    files[name] = file.readAll();
  }
  return files;
}

QByteArray Checkpoint(const QString& directory) {
  QFile file(QDir(directory).filePath("run.ckpt"));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Starts the run and stops it with SIGUSR1 once it has written a checkpoint
// of its own; true when it stopped there, with the signal's exit code.
bool RunUntilStopped(const QStringList& arguments, const QString& directory) {
  const QByteArray before = Checkpoint(directory);
  QProcess process;
  process.setWorkingDirectory(directory);
  process.start(QStringLiteral(COORDGAME_BATCH_PROGRAM), arguments);
  for (int i = 0; i < 6000 && Checkpoint(directory) == before &&
                  process.state() != QProcess::NotRunning;
       ++i) {
    QThread::msleep(10);
  }
  ::kill(static_cast<pid_t>(process.processId()), SIGUSR1);
  EXPECT_TRUE(process.waitForFinished(120000));
  EXPECT_EQ(process.exitCode(), 128 + SIGUSR1)
      << "the run was not stopped before its end: " << process.readAllStandardError().toStdString();
  return process.exitCode() == 128 + SIGUSR1;
}

QStringList Outputs() {
  return {"--csv", "run.csv", "--snapshot", "lattice-{step}.png",
          "--snapshot-every", "500", "--plot", "chart.png", "--quiet"};
}

// The window's run and a run of other parameters, stopped once or twice and
// restarted each time: the same table, pictures and chart as one straight
// run, and no checkpoint left behind.
TEST(BatchCheckpointTest, ARestartedRunWritesTheFilesOfAStraightRun) {
  struct Case {
    const char* name;
    QStringList run;
    int stops;
  };
  const Case cases[] = {
      // A row every step: the step a run stopped at is recorded once.
      {"the window's run", {"--steps", "3000"}, 1},
      {"other parameters, stopped twice",
       {"--side", "256", "--temptation", "0.7", "--noise", "0.3", "--initial-c", "0.2", "--seed",
        "77", "--steps", "6000", "--every", "7"},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir straight, stopped;
    const QStringList arguments = c.run + Outputs();
    ASSERT_EQ(RunProgram(arguments, straight.path()).exitCode, 0);

    const QStringList checkpointing =
        arguments + QStringList{"--checkpoint", "run.ckpt", "--checkpoint-every", "200"};
    ASSERT_TRUE(RunUntilStopped(checkpointing, stopped.path()));
    for (int stop = 1; stop < c.stops; ++stop) {
      ASSERT_TRUE(RunUntilStopped(checkpointing + QStringList{"--restart", "run.ckpt"},
                                  stopped.path()));
    }
    const ProgramResult restart =
        RunProgram(checkpointing + QStringList{"--restart", "run.ckpt"}, stopped.path());
    ASSERT_EQ(restart.exitCode, 0) << restart.standardError.toStdString();
    EXPECT_TRUE(Files(stopped.path()) == Files(straight.path()));
    EXPECT_FALSE(QFile::exists(QDir(stopped.path()).filePath("run.ckpt")));
  }
}

// A stopped run's files, changed one way or another before its restart.
TEST(BatchCheckpointTest, EveryCheckpointThatDoesNotFitIsRefusedAndNothingChanges) {
  QTemporaryDir original;
  const QStringList arguments = QStringList{"--side", "128", "--steps", "20000", "--every", "3",
                                            "--csv", "run.csv", "--quiet", "--checkpoint",
                                            "run.ckpt", "--checkpoint-every", "100"};
  ASSERT_TRUE(RunUntilStopped(arguments, original.path()));
  const std::map<QString, QByteArray> files = Files(original.path());
  ASSERT_EQ(files.size(), 2u);
  const QByteArray checkpoint = files.at("run.ckpt");
  const QByteArray csv = files.at("run.csv");

  struct Case {
    const char* name;
    QByteArray checkpoint;
    QByteArray csv;
    QStringList more;  // options besides the run's
    int exitCode;
    const char* message;
  };
  QByteArray flipped = checkpoint;
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 1);
  QByteArray newer = checkpoint;
  newer.replace("version 1\n", "version 7\n");
  // The same run's state as one of a sweep's runs and the lab save it.
  coordgame::Parameters same;
  same.side = 128;
  coordgame::Simulation other(same);
  other.BuildInitialState();
  const auto savedWith = [&](const char* annex) {
    return QByteArray::fromStdString(coordgame::SaveCheckpoint(other, {{annex, "x"}}));
  };
  const Case cases[] = {
      {"truncated", checkpoint.left(checkpoint.size() - 100), csv, {}, ExitUsageError,
       "cannot restart from run.ckpt: truncated: it ends after"},
      {"a byte flipped", flipped, csv, {}, ExitUsageError,
       "cannot restart from run.ckpt: corrupted: its contents do not match its checksum"},
      {"foreign", csv, csv, {}, ExitUsageError,
       "cannot restart from run.ckpt: not a coordgame checkpoint"},
      {"newer", newer, csv, {}, ExitUsageError,
       "cannot restart from run.ckpt: written in checkpoint format 7, newer than this program "
       "reads (1)"},
      {"other parameters", checkpoint, csv, {"--temptation", "0.45"}, ExitUsageError,
       "cannot restart from run.ckpt: saved with temptation 0.5, not 0.45"},
      {"another row interval", checkpoint, csv, {"--every", "5"}, ExitUsageError,
       "cannot restart from run.ckpt: saved with --every 3, not 5"},
      {"fewer steps", checkpoint, csv, {"--steps", "1"}, ExitUsageError,
       "cannot restart from run.ckpt: saved at step"},
      {"a table cut short", checkpoint, csv.left(csv.size() - 10), {}, ExitUsageError,
       "cannot restart from run.ckpt: run.csv does not hold the rows it saved up to step"},
      {"a table changed", checkpoint, QByteArray(csv).replace(',', ';'), {}, ExitUsageError,
       "run.csv does not hold the rows it saved"},
      {"no table", checkpoint, {}, {}, ExitOutputError,
       "cannot restart from run.ckpt: cannot read run.csv: No such file or directory"},
      {"no checkpoint", {}, csv, {}, ExitOutputError,
       "cannot restart from run.ckpt: No such file or directory"},
      {"a sweep's run", savedWith("sweep"), csv, {}, ExitUsageError,
       "cannot restart from run.ckpt: saved by a run of a sweep; a sweep goes on with --resume"},
      {"the lab's", savedWith("lab_series"), csv, {}, ExitUsageError,
       "cannot restart from run.ckpt: saved by coordgame-lab; the lab opens it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const auto put = [&](const char* name, const QByteArray& bytes) {
      if (bytes.isEmpty()) return;
      QFile file(QDir(dir.path()).filePath(name));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(bytes);
    };
    put("run.ckpt", c.checkpoint);
    put("run.csv", c.csv);
    const std::map<QString, QByteArray> before = Files(dir.path());
    QStringList restart = arguments;
    for (int i = 0; i + 1 < c.more.size(); i += 2) {
      const qsizetype at = restart.indexOf(c.more[i]);
      if (at >= 0) {
        restart[at + 1] = c.more[i + 1];
      } else {
        restart << c.more[i] << c.more[i + 1];
      }
    }
    const ProgramResult result = RunProgram(restart + QStringList{"--restart", "run.ckpt"}, dir.path());
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_TRUE(result.standardError.contains(c.message)) << result.standardError.toStdString();
    EXPECT_EQ(result.standardError.count('\n'), 1) << result.standardError.toStdString();
    EXPECT_TRUE(Files(dir.path()) == before);
  }
}

// A disk with room for one checkpoint but not for its successor beside it:
// the run fails naming the file and the reason, the first checkpoint is
// intact, and the run goes on from it to the straight run's table.
TEST(BatchCheckpointTest, AFullDiskKeepsThePreviousCheckpoint) {
  QTemporaryDir dir, straight;
  // A side-64 checkpoint is 64 KiB of ring, 512 bytes of cells and its header.
  const SmallFileSystem disk(dir.filePath("full"), 100 * 1024, 160 * 1024);
  if (!disk.SkipReason().empty()) GTEST_SKIP() << disk.SkipReason();
  const QStringList run = {"--side", "64", "--steps", "300", "--csv", "run.csv", "--quiet"};
  const QStringList checkpointing =
      run + QStringList{"--checkpoint", "full/run.ckpt", "--checkpoint-every", "100"};

  const ProgramResult full = RunProgram(checkpointing, dir.path());
  EXPECT_EQ(full.exitCode, ExitOutputError);
  EXPECT_TRUE(full.standardError.contains("cannot write full/run.ckpt: No space left on device"))
      << full.standardError.toStdString();
  QFile first(dir.filePath("full/run.ckpt"));
  ASSERT_TRUE(first.open(QIODevice::ReadOnly));
  EXPECT_TRUE(first.readAll().contains("\nstep 100\n"));
  EXPECT_EQ(QDir(dir.filePath("full")).entryList(QDir::Files | QDir::Hidden),
            (QStringList{"filler", "run.ckpt"}));

  const ProgramResult restart =
      RunProgram(run + QStringList{"--restart", "full/run.ckpt"}, dir.path());
  EXPECT_EQ(restart.exitCode, 0) << restart.standardError.toStdString();
  ASSERT_EQ(RunProgram(run, straight.path()).exitCode, 0);
  EXPECT_TRUE(Files(dir.path()) == Files(straight.path()));
}

TEST(BatchCheckpointTest, OptionsThatDoNotGoTogetherAreUsageErrors) {
  struct Case {
    QStringList arguments;
    const char* message;
  };
  const Case cases[] = {
      {{"--checkpoint-every", "10"}, "--checkpoint-every and --checkpoint-interval need --checkpoint FILE"},
      {{"--checkpoint", "c", "--checkpoint-interval", "30x"},
       "--checkpoint-interval needs a duration of at least 1 s such as 90s, 30m or 2h, not \"30x\""},
      {{"--checkpoint", "c", "--checkpoint-interval", "0.5s"}, "--checkpoint-interval needs"},
      {{"--checkpoint", "c", "--seed", "1,2"}, "a sweep's --checkpoint names a folder, such as c/,"},
      {{"--restart", "c", "--seed", "1,2"}, "--restart is for a single run; a sweep goes on"},
      {{"--checkpoint", "c/", "--seed", "1,2", "--measure-every", "1"},
       "cannot be combined with --checkpoint or --restart: a checkpoint does not keep the measurement"},
      {{"--checkpoint", "c", "--csv", "-"}, "--checkpoint keeps the --csv file in step"},
      {{"--restart", "c", "--csv", "-"}, "--restart appends to the --csv file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    QTemporaryDir dir;
    const ProgramResult result = RunProgram(c.arguments + QStringList{"--steps", "1"}, dir.path());
    EXPECT_EQ(result.exitCode, ExitUsageError);
    EXPECT_TRUE(result.standardError.contains(c.message)) << result.standardError.toStdString();
    EXPECT_TRUE(Files(dir.path()).empty());
  }
}

}  // namespace
