#include <gtest/gtest.h>
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "picture/lattice_picture.h"
#include "lab/lab_pacing.h"
#include "lab/lab_parameters.h"
#include "lab/lab_run.h"
#include "lab/lab_window.h"
#include "lab/lattice_widget.h"
#include "model/checkpoint.h"
#include "model/measurement.h"
#include "tests/qt_support.h"
#include "model/simulation.h"

namespace coordgame {
namespace {

using namespace std::chrono_literals;

constexpr auto Patience = 20s;  // for things that take milliseconds; only a broken lab waits this long

// A point away from the specified run, small enough for quick tests.
Parameters Elsewhere() {
  Parameters p;
  p.side = 48;
  p.temptation = 0.8;
  p.sucker = -0.2;
  p.noise = 0.3;
  p.initialC = 0.3;
  p.seed = 77;
  return p;
}

// The headless run: a fresh instance, its C count after every step and the
// runner's full picture of its lattice after the last.
struct Headless {
  std::vector<std::int64_t> counts;
  QImage picture;
};

Headless RunHeadless(const Parameters& parameters, std::int64_t steps) {
  Simulation simulation(parameters);
  simulation.BuildInitialState();
  Headless result;
  result.counts.push_back(simulation.CSites());
  for (std::int64_t step = 0; step < steps; ++step) {
    simulation.Step();
    result.counts.push_back(simulation.CSites());
  }
  result.picture = RenderLattice(simulation, Region::Full).convertToFormat(QImage::Format_RGB32);
  return result;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = Patience) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeout.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QTest::qSleep(2);
  }
  return true;
}

void ProcessEventsFor(std::chrono::milliseconds span) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < span.count()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QTest::qSleep(2);
  }
}

// Pause drops the steps asked for and not yet begun: on a large lattice a
// burst of S presses must not go on stepping while the window says paused.
TEST(LabRunTest, PauseDropsQueuedSteps) {
  std::atomic<std::int64_t> shown{-1};
  LabRun run([&shown](RunSnapshot snapshot) { shown = snapshot.step; });
  Parameters parameters;
  parameters.side = 2048;  // tens of milliseconds a step: the burst outpaces the worker
  run.Build(parameters);
  ASSERT_TRUE(run.WaitIdle(Patience));
  for (int press = 0; press < 30; ++press) run.StepOnce();
  run.SetRunning(false);
  ASSERT_TRUE(run.WaitIdle(Patience));
  // The step under way when Pause came, and perhaps one begun before it.
  EXPECT_LE(shown.load(), 2);
}

// The worker alone paces the snapshots: at full speed at most 60 a second,
// and never one while the receiver still holds the pictures of the two
// before (it may be slow to show them); the counts of the steps in between
// come with the next one, so every step's count arrives exactly once.
TEST(LabRunTest, SnapshotsArePacedAndSkippedOnesLoseNoCount) {
  struct Case {
    const char* name;
    bool keepPictures;  // a receiver that never lets go of a picture
  };
  for (const Case c : {Case{"a receiver that shows each at once", false},
                       Case{"a receiver that holds every picture", true}}) {
    SCOPED_TRACE(c.name);
    std::mutex mutex;
    std::vector<RunSnapshot> snapshots;
    {
      LabRun run([&](RunSnapshot snapshot) {
        std::lock_guard lock(mutex);
        if (!c.keepPictures) snapshot.picture = QImage();
        snapshots.push_back(std::move(snapshot));
      });
      Parameters parameters = Elsewhere();
      parameters.side = 16;  // tens of thousands of steps a second
      run.SetRate(0);
      run.Build(parameters);
      ASSERT_TRUE(run.WaitIdle(Patience));
      QElapsedTimer timer;
      timer.start();
      run.SetRunning(true);
      QTest::qSleep(300);
      run.SetRunning(false);
      ASSERT_TRUE(run.WaitIdle(Patience));
      const double seconds = timer.elapsed() / 1000.0;
      std::lock_guard lock(mutex);
      EXPECT_LE(static_cast<double>(snapshots.size()), 60 * seconds + 3);
      if (c.keepPictures) {
        EXPECT_LE(snapshots.size(), 4u) << "frames wait for a picture the receiver let go";
      }
    }
    std::vector<std::int64_t> counts;
    for (const RunSnapshot& snapshot : snapshots) {
      counts.insert(counts.end(), snapshot.newCounts.begin(), snapshot.newCounts.end());
    }
    ASSERT_GT(snapshots.back().step, 100) << "the run went on";
    EXPECT_FALSE(snapshots.back().running);
    Parameters parameters = Elsewhere();
    parameters.side = 16;
    EXPECT_EQ(counts, RunHeadless(parameters, snapshots.back().step).counts);
  }
}

class LabWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsurePlatform();
    window_ = std::make_unique<LabWindow>();
    window_->SetMessageSink([this](const QString&, const QString& text) { messages_ << text; });
    window_->show();
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    ASSERT_TRUE(window_->SettleForTest(Patience));
  }
  void TearDown() override { window_.reset(); }

  QLineEdit* FieldEdit(Field field) { return window_->findChild<QLineEdit*>(FieldKey(field)); }
  QPushButton* Button(const char* name) { return window_->findChild<QPushButton*>(QLatin1String(name)); }
  QSlider* Speed() { return window_->findChild<QSlider*>(QStringLiteral("speed")); }

  // Types into a field as a user does: select everything, type the text.
  void Type(Field field, const QString& text) {
    QLineEdit* edit = FieldEdit(field);
    edit->setFocus();
    edit->selectAll();
    if (text.isEmpty()) {
      QTest::keyClick(edit, Qt::Key_Backspace);
    } else {
      QTest::keyClicks(edit, text);
    }
  }
  void TypeAll(const Parameters& parameters) {
    for (const Field field : AllFields) Type(field, FieldText(field, parameters));
    window_->Lattice()->setFocus();
  }
  void Key(Qt::Key key) { QTest::keyClick(window_->Lattice(), key); }
  bool Settle() { return window_->SettleForTest(Patience); }

  // Runs at full speed until at least `steps` steps are done, then pauses.
  void RunPast(std::int64_t steps) {
    Speed()->setValue(UnlimitedSpeedSetting);
    QTest::mouseClick(Button("start"), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] {
      window_->SettleForTest(0ms);
      return window_->Series().size() > static_cast<std::size_t>(steps);
    })) << "the run does not advance";
    QTest::mouseClick(Button("pause"), Qt::LeftButton);
    ASSERT_TRUE(Settle());
  }

  // The lab's state on screen is the headless run's after the same number of
  // steps: the series step by step (from where it begins) and the whole lattice.
  void ExpectHeadlessRun(const Parameters& parameters) {
    const RunSnapshot& shown = window_->Shown();
    EXPECT_EQ(shown.parameters, parameters);
    const std::int64_t from = window_->SeriesFrom();
    ASSERT_EQ(from + static_cast<std::int64_t>(window_->Series().size()), shown.step + 1);
    const Headless headless = RunHeadless(parameters, shown.step);
    EXPECT_EQ(window_->Series(), std::vector<std::int64_t>(headless.counts.begin() + from, headless.counts.end()));
    EXPECT_EQ(shown.cSites, headless.counts.back());
    EXPECT_EQ(window_->Lattice()->Picture().convertToFormat(QImage::Format_RGB32), headless.picture)
        << "lattice on screen at step " << shown.step;
  }

  std::unique_ptr<LabWindow> window_;
  QStringList messages_;
};

TEST_F(LabWindowTest, OpensOnTheSpecifiedRunAtStepZero) {
  for (const Field field : AllFields) {
    EXPECT_EQ(FieldEdit(field)->text(), FieldText(field, Parameters{}));
  }
  EXPECT_EQ(window_->Shown().step, 0);
  EXPECT_EQ(Button("start")->text(), QStringLiteral("Start"));
  ExpectHeadlessRun(Parameters{});
}

TEST_F(LabWindowTest, ARunTypedIntoThePanelIsTheHeadlessRunStepForStep) {
  TypeAll(Elsewhere());
  RunPast(25);
  ExpectHeadlessRun(Elsewhere());

  // The exports are what coordgame-batch writes when given the copied
  // command line: the same picture, pixel for pixel, and the same series
  // bytes in every table that holds the run (48 x 48 sites: shares that are
  // exact ties at eight decimals occur).
  QTemporaryDir dir;
  QString error;
  const QString png = dir.filePath(QStringLiteral("lab.png"));
  const QString csv = dir.filePath(QStringLiteral("lab.csv"));
  ASSERT_TRUE(window_->ExportPicture(png, error)) << error.toStdString();
  ASSERT_TRUE(window_->ExportSeries(csv, error)) << error.toStdString();
  const auto bytes = [](const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
  };
  const QByteArray exported = bytes(csv);
  ASSERT_TRUE(exported.startsWith("step,c_sites,c_fraction\n"));
  QStringList command = window_->CommandLine().split(u' ');
  ASSERT_EQ(command.takeFirst(), QStringLiteral("coordgame-batch"));
  const QString table = dir.filePath(QStringLiteral("batch.csv"));

  struct Form {
    const char* name;
    QStringList options;
    bool sweep;  // a second seed: the run is run 0 of the long table
  };
  const Form forms[] = {
      {"--csv", {QStringLiteral("--snapshot"), dir.filePath(QStringLiteral("batch.png"))}, false},
      {"--csv with --summary", {QStringLiteral("--summary"), dir.filePath(QStringLiteral("s.csv"))}, false},
      {"a sweep's long table", {QStringLiteral("--jobs"), QStringLiteral("1")}, true},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    QStringList arguments = command;
    if (form.sweep) {
      const qsizetype seed = arguments.indexOf(QStringLiteral("--seed")) + 1;
      ASSERT_GT(seed, 0);
      arguments[seed] += QStringLiteral(",1");
    }
    arguments << QStringLiteral("--quiet") << QStringLiteral("--csv") << table << form.options;
    QProcess batch;
    batch.start(QStringLiteral(COORDGAME_BATCH_PROGRAM), arguments);
    ASSERT_TRUE(batch.waitForFinished(60000));
    ASSERT_EQ(batch.exitCode(), 0) << batch.readAllStandardError().toStdString();
    QByteArray series = bytes(table);
    if (form.sweep) {
      // Run 0's rows without the run's fields (run and the six parameters)
      // and the sweep's identity, the last column.
      QByteArray rows = "step,c_sites,c_fraction\n";
      for (const QByteArray& line : series.split('\n')) {
        if (!line.startsWith("0,")) continue;
        qsizetype from = 0;
        for (int field = 0; field < 7; ++field) from = line.indexOf(',', from) + 1;
        rows += line.mid(from, line.lastIndexOf(',') - from) + '\n';
      }
      series = rows;
    }
    EXPECT_EQ(series, exported);
  }
  EXPECT_EQ(QImage(png).convertToFormat(QImage::Format_RGB32),
            QImage(dir.filePath(QStringLiteral("batch.png"))).convertToFormat(QImage::Format_RGB32));

  const QString json = dir.filePath(QStringLiteral("p.json"));
  ASSERT_TRUE(window_->SaveParameters(json, error)) << error.toStdString();
  EXPECT_EQ(ReadParametersFile(json, error), Elsewhere());
}

TEST_F(LabWindowTest, PauseStepAndResetDoWhatTheySay) {
  TypeAll(Elsewhere());
  RunPast(5);
  const std::int64_t paused = window_->Shown().step;
  EXPECT_EQ(Button("pause")->text(), QStringLiteral("Resume"));
  EXPECT_EQ(Button("start")->text(), QStringLiteral("Reset"));
  ProcessEventsFor(150ms);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(window_->Shown().step, paused) << "a paused run stays where it is";

  // One step each: the button, S and the right arrow.
  QTest::mouseClick(Button("step"), Qt::LeftButton);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(window_->Shown().step, paused + 1);
  Key(Qt::Key_S);
  ASSERT_TRUE(Settle());
  Key(Qt::Key_Right);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(window_->Shown().step, paused + 3);
  EXPECT_FALSE(window_->Shown().running);
  ExpectHeadlessRun(Elsewhere());

  // Space resumes and pauses again.
  Key(Qt::Key_Space);
  ASSERT_TRUE(WaitFor([&] {
    window_->SettleForTest(0ms);
    return window_->Shown().step > paused + 3;
  }));
  Key(Qt::Key_Space);
  ASSERT_TRUE(Settle());
  EXPECT_FALSE(window_->Shown().running);
  ExpectHeadlessRun(Elsewhere());

  // Reset goes back to step 0 of the same parameters; Start starts afresh.
  Key(Qt::Key_R);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(window_->Shown().step, 0);
  EXPECT_EQ(window_->Series().size(), 1u);
  EXPECT_EQ(Button("start")->text(), QStringLiteral("Start"));
  EXPECT_FALSE(Button("pause")->isEnabled());
  ExpectHeadlessRun(Elsewhere());
  Key(Qt::Key_S);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(window_->Shown().step, 1);
  ExpectHeadlessRun(Elsewhere());
}

TEST_F(LabWindowTest, EditsApplyAtOnceAtStepZeroAndAtResetOnceStarted) {
  Parameters changed = Parameters{};
  changed.seed = 12345;
  Type(Field::Seed, QStringLiteral("12345"));
  ASSERT_TRUE(WaitFor([&] {
    window_->SettleForTest(0ms);
    return window_->Shown().parameters == changed;
  })) << "the initial state follows the panel before a run starts";
  ExpectHeadlessRun(changed);

  TypeAll(Elsewhere());
  QTest::mouseClick(Button("step"), Qt::LeftButton);
  ASSERT_TRUE(Settle());
  ExpectHeadlessRun(Elsewhere());
  Type(Field::Temptation, QStringLiteral("0.4"));
  ProcessEventsFor(400ms);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(window_->Shown().parameters, Elsewhere()) << "a started run keeps its parameters";
  EXPECT_TRUE(window_->findChild<QLabel*>(QStringLiteral("panelMessage"))->text().contains(QStringLiteral("Reset")));
  QTest::mouseClick(Button("start"), Qt::LeftButton);  // Reset
  ASSERT_TRUE(Settle());
  Parameters lower = Elsewhere();
  lower.temptation = 0.4;
  EXPECT_EQ(window_->Shown().parameters, lower);
  EXPECT_EQ(window_->Shown().step, 0);

  QTest::mouseClick(Button("specified"), Qt::LeftButton);
  for (const Field field : AllFields) EXPECT_EQ(FieldEdit(field)->text(), FieldText(field, Parameters{}));
}

TEST_F(LabWindowTest, RefusedFieldsAreMarkedAndHoldTheRunBack) {
  struct Case {
    Field field;
    const char* text;
  };
  const Case cases[] = {{Field::Side, "3"},          {Field::Side, "4x"},   {Field::Temptation, "abc"},
                        {Field::Noise, "0"},         {Field::InitialC, "2"}, {Field::Seed, "0"},
                        {Field::Sucker, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Type(c.field, QString::fromUtf8(c.text));
    Parameters scratch;
    const QString expected = ReadField(c.field, QString::fromUtf8(c.text), scratch);
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(window_->FieldError(c.field), expected);
    EXPECT_FALSE(FieldEdit(c.field)->styleSheet().isEmpty()) << "the field is marked";
    EXPECT_TRUE(window_->findChild<QLabel*>(QStringLiteral("panelMessage"))->text().contains(expected));
    EXPECT_FALSE(window_->PanelParameters().has_value());
    EXPECT_FALSE(Button("start")->isEnabled());
    EXPECT_FALSE(Button("step")->isEnabled());
    Key(Qt::Key_Space);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(window_->Shown().step, 0);
    EXPECT_EQ(window_->Shown().parameters, Parameters{});

    Type(c.field, FieldText(c.field, Parameters{}));
    EXPECT_TRUE(window_->FieldError(c.field).isEmpty());
    EXPECT_TRUE(FieldEdit(c.field)->styleSheet().isEmpty());
    EXPECT_TRUE(Button("start")->isEnabled());
  }
}

TEST_F(LabWindowTest, OpeningABrokenFileChangesNothingAndAGoodOneResets) {
  TypeAll(Elsewhere());
  RunPast(3);
  const RunSnapshot before = window_->Shown();
  QTemporaryDir dir;
  const std::pair<const char*, QByteArray> broken[] = {
      {"garbage.json", "not json at all"},
      {"foreign.json", R"({"side": 420, "seed": 1})"},
      {"range.json", QByteArray(ParametersJson(Elsewhere())).replace("\"seed\": 77", "\"seed\": 0")},
  };
  for (const auto& [name, content] : broken) {
    SCOPED_TRACE(name);
    const QString path = dir.filePath(QLatin1String(name));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    QString error;
    EXPECT_FALSE(window_->OpenParameters(path, error));
    EXPECT_TRUE(error.contains(QLatin1String(name))) << error.toStdString();
    ASSERT_TRUE(Settle());
    EXPECT_EQ(window_->Shown().runId, before.runId);
    EXPECT_EQ(window_->Shown().step, before.step);
    for (const Field field : AllFields) EXPECT_EQ(FieldEdit(field)->text(), FieldText(field, Elsewhere()));
  }
  QString error;
  EXPECT_FALSE(window_->OpenParameters(dir.filePath(QStringLiteral("missing.json")), error));

  Parameters other = Elsewhere();
  other.noise = 0.05;
  const QString good = dir.filePath(QStringLiteral("good.json"));
  QFile file(good);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(ParametersJson(other));
  file.close();
  ASSERT_TRUE(window_->OpenParameters(good, error)) << error.toStdString();
  ASSERT_TRUE(Settle());
  EXPECT_EQ(window_->Shown().step, 0);
  EXPECT_EQ(window_->PanelParameters(), other);
  ExpectHeadlessRun(other);
}

TEST_F(LabWindowTest, ASavedStateGoesOnAsTheRunThatNeverStoppedAndABrokenOneIsRefused) {
  TypeAll(Elsewhere());
  RunPast(10);
  Key(Qt::Key_Space);  // saving a running run pauses it at the step it stands at
  QTemporaryDir dir;
  const QString state = dir.filePath(QStringLiteral("lab.state"));
  QString error;
  ASSERT_TRUE(window_->SaveState(state, error)) << error.toStdString();
  const std::int64_t saved = window_->Shown().step;
  EXPECT_FALSE(window_->Shown().running);
  EXPECT_EQ(Button("pause")->text(), QStringLiteral("Resume"));
  ExpectHeadlessRun(Elsewhere());

  // Elsewhere in the lab: the specified run at step 0.
  QTest::mouseClick(Button("specified"), Qt::LeftButton);
  Key(Qt::Key_R);
  ASSERT_TRUE(Settle());
  const RunSnapshot before = window_->Shown();

  QFile file(state);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray good = file.readAll();
  file.close();
  Simulation plain(Elsewhere());
  plain.BuildInitialState();
  QByteArray flipped = good;
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x10);
  struct Broken {
    const char* name;
    QByteArray bytes;
    const char* reason;  // empty: the checkpoint loader's own
  };
  // Checksums intact, a step near 2^61 and one count: the series' size once
  // wrapped round to match, and the lab aborted building 2^61 counts.
  Simulation far(Elsewhere());
  far.BuildInitialState();
  const std::vector<std::int32_t> ring(far.Ring(), far.Ring() + RandomRingSize);
  far.RestoreState(ring.data(), far.DrawCounter(), std::int64_t{1} << 61, [&](std::int16_t* cells) {
    std::copy(plain.Cells(), plain.Cells() + plain.Sites(), cells);
  });
  const Broken broken[] = {
      {"truncated.state", good.left(good.size() - 100), ""},
      {"flipped.state", flipped, ""},
      {"foreign.state", "coordgame parameters\n", ""},
      {"series.state", QByteArray::fromStdString(SaveCheckpoint(plain, {{"lab_series", "short"}})),
       "its series does not match"},
      {"far.state", QByteArray::fromStdString(SaveCheckpoint(far, {{"lab_series", std::string(8, '\0')}})),
       "past the lab's last step"},
  };
  for (const Broken& b : broken) {
    SCOPED_TRACE(b.name);
    const QString path = dir.filePath(QLatin1String(b.name));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(b.bytes);
    out.close();
    std::string reason = b.reason;
    if (reason.empty()) {
      EXPECT_FALSE(ReadCheckpointHeader(b.bytes.toStdString(), reason).has_value());
    }
    EXPECT_FALSE(window_->OpenState(path, error));
    EXPECT_TRUE(error.startsWith(path + QStringLiteral(": "))) << error.toStdString();
    EXPECT_TRUE(error.contains(QString::fromStdString(reason))) << error.toStdString();
    ASSERT_TRUE(Settle());
    EXPECT_EQ(window_->Shown().runId, before.runId);
    EXPECT_EQ(window_->Shown().step, 0);
    EXPECT_EQ(window_->PanelParameters(), Parameters{});
  }

  // Opened by content, as coordgame-lab FILE does: the saved step, its
  // parameters in the panel, its series from step 0; then on to a later step.
  ASSERT_TRUE(window_->OpenFile(state, error)) << error.toStdString();
  ASSERT_TRUE(Settle());
  EXPECT_EQ(window_->Shown().step, saved);
  EXPECT_EQ(window_->PanelParameters(), Elsewhere());
  EXPECT_EQ(Button("pause")->text(), QStringLiteral("Resume"));
  ExpectHeadlessRun(Elsewhere());
  Speed()->setValue(UnlimitedSpeedSetting);
  Key(Qt::Key_Space);
  ASSERT_TRUE(WaitFor([&] {
    window_->SettleForTest(0ms);
    return window_->Shown().step >= saved + 20;
  }));
  Key(Qt::Key_Space);
  ASSERT_TRUE(Settle());
  ExpectHeadlessRun(Elsewhere());

  // A parameters file still opens as parameters.
  const QString json = dir.filePath(QStringLiteral("p.json"));
  ASSERT_TRUE(window_->SaveParameters(json, error)) << error.toStdString();
  ASSERT_TRUE(window_->OpenFile(json, error)) << error.toStdString();
  ASSERT_TRUE(Settle());
  EXPECT_EQ(window_->Shown().step, 0);
  EXPECT_EQ(window_->PanelParameters(), Elsewhere());
}

// A checkpoint coordgame-batch wrote when a signal stopped it opens at its
// step, with the series and chart beginning there (the counts before it are
// not in the file), and goes on as the runner's straight run to the same
// step; saved again by the lab, it keeps where its series begins.
TEST_F(LabWindowTest, ARunnersCheckpointOpensAtItsStepAndGoesOnAsTheRunner) {
  Parameters parameters = Elsewhere();
  parameters.side = 256;  // a millisecond or so a step: stopped long before its last
  QTemporaryDir dir;
  const QString checkpoint = dir.filePath(QStringLiteral("run.ckpt"));
  QStringList command = BatchCommandLine(parameters, 100000).split(u' ');
  command.removeFirst();
  {
    QProcess batch;
    batch.start(QStringLiteral(COORDGAME_BATCH_PROGRAM),
                command + QStringList{"--quiet", "--checkpoint", checkpoint, "--checkpoint-every", "10"});
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(checkpoint) || batch.state() == QProcess::NotRunning; }));
    ::kill(static_cast<pid_t>(batch.processId()), SIGUSR1);
    ASSERT_TRUE(batch.waitForFinished(60000));
    ASSERT_EQ(batch.exitCode(), 128 + SIGUSR1) << batch.readAllStandardError().toStdString();
  }
  QFile file(checkpoint);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  std::string reason;
  const auto header = ReadCheckpointHeader(file.readAll().toStdString(), reason);
  ASSERT_TRUE(header.has_value()) << reason;
  const std::int64_t k = header->step;
  ASSERT_GE(k, 10);

  QString error;
  ASSERT_TRUE(window_->OpenFile(checkpoint, error)) << error.toStdString();
  ASSERT_TRUE(Settle());
  EXPECT_EQ(window_->Shown().step, k);
  EXPECT_EQ(window_->PanelParameters(), parameters);
  EXPECT_EQ(window_->SeriesFrom(), k);
  EXPECT_EQ(window_->Series(), std::vector<std::int64_t>{header->cSites});
  EXPECT_EQ(Button("pause")->text(), QStringLiteral("Resume"));
  constexpr int Steps = 5;
  for (int press = 0; press < Steps; ++press) Key(Qt::Key_S);
  ASSERT_TRUE(Settle());
  ASSERT_EQ(window_->Shown().step, k + Steps);

  // The runner's straight run to the same step: its picture, and its series
  // from the checkpoint's step on.
  const QString png = dir.filePath(QStringLiteral("lab.png"));
  const QString csv = dir.filePath(QStringLiteral("lab.csv"));
  ASSERT_TRUE(window_->ExportPicture(png, error)) << error.toStdString();
  ASSERT_TRUE(window_->ExportSeries(csv, error)) << error.toStdString();
  QStringList straight = BatchCommandLine(parameters, k + Steps).split(u' ');
  straight.removeFirst();
  QProcess batch;
  batch.start(QStringLiteral(COORDGAME_BATCH_PROGRAM),
              straight + QStringList{"--quiet", "--csv", dir.filePath(QStringLiteral("batch.csv")),
                                     "--snapshot", dir.filePath(QStringLiteral("batch.png"))});
  ASSERT_TRUE(batch.waitForFinished(60000));
  ASSERT_EQ(batch.exitCode(), 0) << batch.readAllStandardError().toStdString();
  QFile lab(csv), runner(dir.filePath(QStringLiteral("batch.csv")));
  ASSERT_TRUE(lab.open(QIODevice::ReadOnly) && runner.open(QIODevice::ReadOnly));
  const QList<QByteArray> rows = runner.readAll().split('\n');  // the header, then steps 0, 1, ...
  QByteArray expected = rows[0] + '\n';
  for (std::int64_t step = k; step <= k + Steps; ++step) expected += rows[step + 1] + '\n';
  EXPECT_EQ(lab.readAll(), expected);
  EXPECT_EQ(QImage(png).convertToFormat(QImage::Format_RGB32),
            QImage(dir.filePath(QStringLiteral("batch.png"))).convertToFormat(QImage::Format_RGB32));
  ExpectHeadlessRun(parameters);

  const QString state = dir.filePath(QStringLiteral("lab.state"));
  ASSERT_TRUE(window_->SaveState(state, error)) << error.toStdString();
  const std::vector<std::int64_t> series = window_->Series();
  QTest::mouseClick(Button("specified"), Qt::LeftButton);
  Key(Qt::Key_R);
  ASSERT_TRUE(Settle());
  ASSERT_EQ(window_->SeriesFrom(), 0);
  ASSERT_TRUE(window_->OpenFile(state, error)) << error.toStdString();
  ASSERT_TRUE(Settle());
  EXPECT_EQ(window_->Shown().step, k + Steps);
  EXPECT_EQ(window_->SeriesFrom(), k);
  EXPECT_EQ(window_->Series(), series);
}

TEST_F(LabWindowTest, TheMeasurementShownIsTheAccumulatorsOverTheStepsFromTheFieldsStep) {
  TypeAll(Elsewhere());
  QLineEdit* from = window_->findChild<QLineEdit*>(QStringLiteral("measureFrom"));
  from->setFocus();
  from->selectAll();
  QTest::keyClicks(from, QStringLiteral("7"));
  RunPast(60);
  const RunSnapshot& shown = window_->Shown();

  Simulation simulation(Elsewhere());
  simulation.BuildInitialState();
  Measurement measurement(Elsewhere().side, Elsewhere().noise);
  while (simulation.StepsDone() < shown.step) {
    simulation.Step();
    if (simulation.StepsDone() >= 7) measurement.Record(simulation);
  }
  const Measurement::Summary expected = measurement.Summarise();
  const Estimate& c = expected.quantity[static_cast<int>(Quantity::C)];
  EXPECT_EQ(shown.measured.samples, shown.step - 6);
  EXPECT_EQ(shown.measured.quantity[static_cast<int>(Quantity::C)].mean, c.mean);
  EXPECT_EQ(shown.measured.quantity[static_cast<int>(Quantity::C)].error, c.error);
  const QString text = window_->findChild<QLabel*>(QStringLiteral("measured"))->text();
  EXPECT_TRUE(text.startsWith(QStringLiteral("c = %1 ± %2 (").arg(c.mean, 0, 'f', 4).arg(c.error, 0, 'g', 2)))
      << text.toStdString();
}

// Process CPU time: user and system, all threads.
double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9;
}

TEST_F(LabWindowTest, TheSpeedControlBoundsTheStepRateAndSlowRunsLeaveTheCpuIdle) {
  TypeAll(Elsewhere());
  ASSERT_TRUE(Settle());
  for (const int setting : {0, 3}) {  // 1 and 10 steps a second
    SCOPED_TRACE(SpeedSettings[setting]);
    Key(Qt::Key_R);
    ASSERT_TRUE(Settle());
    ASSERT_EQ(window_->Shown().step, 0);
    Speed()->setValue(setting);
    QElapsedTimer timer;
    timer.start();
    const double cpuBefore = CpuSeconds();
    QTest::mouseClick(Button("start"), Qt::LeftButton);
    ProcessEventsFor(1500ms);
    window_->SettleForTest(0ms);
    const std::int64_t steps = static_cast<std::int64_t>(window_->Series().size()) - 1;
    const double seconds = timer.elapsed() / 1000.0;
    const double cpu = CpuSeconds() - cpuBefore;
    // Steps are due at 0, 1/rate, 2/rate, ...: at most rate * seconds + 1.
    EXPECT_LE(steps, SpeedSettings[setting] * seconds + 2);
    EXPECT_GE(steps, 1);
    // A worker that spun between steps would use a whole core.
    if (setting == 0) {
      EXPECT_LT(cpu, 0.5 * seconds) << "CPU seconds " << cpu;
    }
    Key(Qt::Key_Space);
    ASSERT_TRUE(Settle());
  }
}

TEST_F(LabWindowTest, TheLatticeIsRepaintedAtMostSixtyTimesASecondAtFullSpeed) {
  int paints = 0;
  struct Counter : QObject {
    int* paints;
    explicit Counter(int* p) : paints(p) {}
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++*paints;
      return false;
    }
  } counter(&paints);
  Type(Field::Side, QStringLiteral("16"));  // thousands of steps a second
  window_->Lattice()->setFocus();
  ASSERT_TRUE(Settle());
  window_->Lattice()->installEventFilter(&counter);
  Speed()->setValue(UnlimitedSpeedSetting);
  QElapsedTimer timer;
  timer.start();
  QTest::mouseClick(Button("start"), Qt::LeftButton);
  ProcessEventsFor(1000ms);
  const double seconds = timer.elapsed() / 1000.0;
  window_->Lattice()->removeEventFilter(&counter);
  window_->SettleForTest(0ms);
  EXPECT_GT(window_->Shown().step, 100) << "the run went on";
  EXPECT_LE(paints, 60 * seconds + 3);
  EXPECT_GE(paints, 2) << "and was shown as it went";
}

TEST_F(LabWindowTest, ClosingDuringAFullSpeedRunEndsPromptly) {
  Type(Field::Side, QStringLiteral("1000"));
  window_->Lattice()->setFocus();
  ASSERT_TRUE(Settle());
  Speed()->setValue(UnlimitedSpeedSetting);
  QTest::mouseClick(Button("start"), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] {
    window_->SettleForTest(0ms);
    return window_->Shown().step >= 2;
  }));
  QElapsedTimer timer;
  timer.start();
  EXPECT_TRUE(window_->close());
  EXPECT_LT(timer.elapsed(), 1000) << "the window waits at most for the step under way";
  EXPECT_FALSE(window_->isVisible());
  // Nothing arrives for the closed window any more.
  ProcessEventsFor(100ms);
  window_.reset();
}

}  // namespace
}  // namespace coordgame
