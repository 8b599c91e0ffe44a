#include "batch/batch_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <QRegularExpression>
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "batch/parameter_options.h"
#include "charts/chart_figures.h"
#include "charts/point_thinning.h"
#include "model/checkpoint.h"
#include "model/memory.h"
#include "model/simulation.h"
#include "picture/lattice_picture.h"
#include "run/output_file.h"
#include "run/run_loop.h"
#include "run/table.h"

namespace coordgame {

QString SnapshotName(const QString& pattern, std::int64_t step) {
  QString name = pattern;
  return name.replace(QStringLiteral("{step}"), QString::number(step));
}

namespace {

// The CSV time series, written row by row as the run reaches them, so that
// the file holds every row reached when the run has to stop early. A named
// file appears only when committed; standard output, a FIFO or a device gets
// each row as it comes.
class CsvSeries {
 public:
  // A new series; or, with `kept` (a restart), the rows of the series so far.
  bool Open(const QString& path, std::string& error, const std::string* kept = nullptr) {
    path_ = path.toStdString();
    if (!file_.Open(path_, error)) return false;
    return kept != nullptr ? Write(*kept, error) : Write(SeriesHeader(), error);
  }

  // Puts every whole row so far in place under the name and goes on writing
  // after them, so that a checkpoint never counts rows the name does not
  // hold. A direct output has nothing to put in place.
  bool Publish(std::string& error) {
    if (file_.Direct()) return true;
    const std::string rows = written_;
    written_.clear();
    return file_.Commit(error, wholeRowsSize_) && Open(QString::fromStdString(path_), error, &rows);
  }
  // Every whole row written so far, the header included.
  const std::string& Written() const { return written_; }

  bool Row(std::int64_t step, std::int64_t cSites, std::int64_t sites, std::string& error) {
    return Write(SeriesRow({}, step, cSites, sites), error);
  }

  bool IsOpen() const { return file_.IsOpen(); }
  bool Direct() const { return file_.Direct(); }
  bool ReaderGone() const { return file_.ReaderGone(); }

  // Puts the file in place with every whole row written so far; a row cut
  // short by a failed write is left out.
  bool Close(std::string& error) { return file_.Commit(error, wholeRowsSize_); }
  void Discard() { file_.Discard(); }

 private:
  bool Write(std::string_view text, std::string& error) {
    if (!file_.Write(text, error)) return false;
    wholeRowsSize_ = file_.Size();
    written_.append(text);
    return true;
  }

  std::string path_;
  coordgame::OutputFile file_;
  std::int64_t wholeRowsSize_ = 0;
  std::string written_;
};

// The whole content of `path` in `bytes`; false with the system's reason. A
// read that a stop signal interrupts (a FIFO whose writer never writes) ends
// there rather than waiting on.
bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& reason) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    reason = SystemReason(errno);
    return false;
  }
  bytes.clear();
  std::string chunk(std::size_t{1} << 16, '\0');
  for (;;) {
    const ssize_t size = ::read(fd, chunk.data(), chunk.size());
    if (size < 0 && errno == EINTR && !StopAsked()) continue;
    if (size < 0) {
      reason = errno == EINTR ? std::string("stopped while waiting for its writer") : SystemReason(errno);
      ::close(fd);
      return false;
    }
    if (size == 0) break;
    bytes.append(chunk, 0, static_cast<std::size_t>(size));
  }
  ::close(fd);
  return true;
}

// What a single run keeps in its checkpoint beside the state: where its CSV
// stands ("bytes N", "crc32c X", "rows R", "last_row S" lines) and the row
// interval it was written at ("every N"), and its chart's points (step and C
// share, 8 bytes little-endian each).
struct RunAnnex {
  std::int64_t csvBytes = 0;
  std::uint32_t csvCrc = 0;
  std::int64_t rows = 0;
  std::int64_t lastRow = -1;
  // 0: not known, in a checkpoint written before the annex held it.
  std::int64_t every = 0;

  std::string Text() const {
    return "bytes " + std::to_string(csvBytes) + "\ncrc32c " + std::to_string(csvCrc) +
           "\nrows " + std::to_string(rows) + "\nlast_row " + std::to_string(lastRow) +
           "\nevery " + std::to_string(every) + "\n";
  }
  bool Read(const std::string& text) {
    std::istringstream in(text);
    std::string a, b, c, d;
    if (!(in >> a >> csvBytes >> b >> csvCrc >> c >> rows >> d >> lastRow) || a != "bytes" ||
        b != "crc32c" || c != "rows" || d != "last_row" || csvBytes < 0) {
      return false;
    }
    std::string e;
    if (!(in >> e)) return true;  // an earlier annex, without the interval
    return e == "every" && static_cast<bool>(in >> every) && every >= 1;
  }
};

std::string ChartAnnex(const RunSeries& series) {
  std::string bytes;
  const auto put = [&](std::uint64_t value) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
  };
  for (std::size_t i = 0; i < series.steps.size(); ++i) {
    put(static_cast<std::uint64_t>(series.steps[i]));
    put(std::bit_cast<std::uint64_t>(series.cFraction[i]));
  }
  return bytes;
}

bool ReadChartAnnex(const std::string& bytes, RunSeries& series) {
  if (bytes.size() % 16 != 0) return false;
  const auto get = [&](std::size_t at) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    return value;
  };
  for (std::size_t at = 0; at < bytes.size(); at += 16) {
    series.steps.push_back(static_cast<std::int64_t>(get(at)));
    series.cFraction.push_back(std::bit_cast<double>(get(at + 8)));
  }
  return true;
}

// The steps whose picture a run of `plan` may write: the planned ones, and,
// since a signal may end the run at any step, every step whose number appears
// in the CSV's name.
std::vector<std::int64_t> PictureSteps(const BatchPlan& plan) {
  std::vector<std::int64_t> steps{plan.steps};
  if (plan.snapshotEvery > 0) {
    for (std::int64_t step = 0; step <= plan.steps; step += plan.snapshotEvery) {
      steps.push_back(step);
      if (step > plan.steps - plan.snapshotEvery) break;  // no overflow past the end
    }
  }
  if (plan.snapshotPath.contains(QStringLiteral("{step}"))) {
    for (const std::int64_t step : NumbersIn(plan.csvPath)) {
      if (step <= plan.steps) steps.push_back(step);
    }
  }
  std::sort(steps.begin(), steps.end());
  steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
  return steps;
}

// The single run: the run loop's hooks write the series, the pictures and
// the progress; the chart and the closing lines come after.
class Run : public RunHooks {
 public:
  Run(const BatchPlan& plan, RunConsole& console, const volatile std::sig_atomic_t& stop)
      : plan_(plan),
        console_(console),
        stop_(stop),
        parameterText_(coordgame::ChangedParameterOptions(plan.parameters)) {
    record_.steps = plan.steps;
    record_.rows = !plan.csvPath.isEmpty();
    record_.every = plan.every;
    record_.pictures = !plan.snapshotPath.isEmpty();
    record_.pictureEvery = plan.snapshotEvery;
    record_.recordAtStop = true;
    record_.checkpointEvery = plan.checkpointEvery;
    record_.checkpointAtStop = !plan.checkpointPath.isEmpty();
    record_.window = plan.window;
  }

  int Execute() {
    if (const QString same = SameFile(); !same.isEmpty()) {
      console_.Error(same);
      return ExitUsageError;
    }
    std::unique_ptr<Simulation> restored;
    std::string keptRows;
    if (!plan_.restartPath.isEmpty()) {
      if (const int exit = Restore(restored, keptRows); exit != ExitOk) return exit;
      record_.resumed = true;
    }
    if (!plan_.checkpointPath.isEmpty() &&
        !CanWriteOutput(plan_.checkpointPath.toStdString(), error_)) {
      return Failed();
    }
    if (!plan_.csvPath.isEmpty() &&
        !csv_.Open(plan_.csvPath, error_, restored != nullptr ? &keptRows : nullptr)) {
      return Failed();
    }
    if (!plan_.snapshotPath.isEmpty() &&
        !CanWriteOutput(SnapshotName(plan_.snapshotPath, plan_.steps).toStdString(), error_)) {
      return Failed();
    }
    if (!plan_.plotPath.isEmpty() && !CanWriteOutput(plan_.plotPath.toStdString(), error_)) {
      return Failed();
    }

    // A fresh instance: its draws begin at counter 0, like the window's first
    // run after program start, so the run depends on its parameters only.
    std::unique_ptr<Simulation> simulation = std::move(restored);
    try {
      if (simulation == nullptr) simulation = std::make_unique<Simulation>(plan_.parameters);
    } catch (const std::bad_alloc&) {
      error_ = NoMemoryForLattice(plan_.parameters.side);
      return Failed();
    }
    simulation_ = simulation.get();
    if (!record_.resumed) simulation_->BuildInitialState();
    console_.Begin(plan_.steps, simulation_->CSites(), simulation_->Sites(), parameterText_);
    lastCheckpoint_ = console_.SecondsSinceBegin();
    std::optional<Measurement> measurement;
    if (plan_.measure) measurement.emplace(plan_.parameters.side, plan_.parameters.noise);
    const RunEnd end =
        RunSteps(*simulation_, record_, *this, measurement ? &*measurement : nullptr);
    if (end == RunEnd::Failed) return Failed();
    if (!plan_.csvPath.isEmpty() && !csv_.Close(error_)) return Failed();
    // A checkpointed stop leaves the chart to the run that completes.
    const bool goesOn = end == RunEnd::Stopped && record_.checkpointAtStop;
    if (!plan_.plotPath.isEmpty() && !goesOn && !WriteChart()) return Failed();
    // A complete run's checkpoint would only go on to nothing.
    if (end == RunEnd::Complete && !plan_.checkpointPath.isEmpty() &&
        std::remove(plan_.checkpointPath.toLocal8Bit().constData()) != 0 && errno != ENOENT) {
      error_ = "cannot remove the completed run's checkpoint " +
               plan_.checkpointPath.toStdString() + ": " + SystemReason(errno);
      console_.Error(QString::fromStdString(error_));
      return ExitOutputError;
    }

    // A run that reached its last step is complete, whatever came after.
    const int signal = end == RunEnd::Stopped ? static_cast<int>(stop_) : 0;
    Summarise(simulation_->StepsDone(), signal);
    if (measurement) ReportMeasurement(*measurement);
    return signal != 0 ? 128 + signal : ExitOk;
  }

  void Point(std::int64_t step, std::int64_t cSites) override {
    if (plan_.plotPath.isEmpty()) return;
    chartSeries_.Append(step, static_cast<double>(cSites) / static_cast<double>(simulation_->Sites()));
  }

  bool Row(std::int64_t step, std::int64_t cSites, std::int64_t sites) override {
    if (!csv_.Row(step, cSites, sites, error_)) return false;
    lastRow_ = step;
    ++rows_;
    return true;
  }

  bool Picture(const Simulation& simulation, std::int64_t step) override {
    const QString name = SnapshotName(plan_.snapshotPath, step);
    if (!WritePicture(name.toStdString(), RenderLattice(simulation, plan_.region), error_)) {
      return false;
    }
    lastPicture_ = step;
    ++pictures_;
    return true;
  }

  void Progress(std::int64_t step, std::int64_t cSites) override {
    if (console_.Due(step)) console_.Report(step, cSites);
  }

  bool StopRequested() override { return stop_ != 0; }

  bool CheckpointDue() override {
    return plan_.checkpointInterval > 0 &&
           console_.SecondsSinceBegin() - lastCheckpoint_ >= plan_.checkpointInterval;
  }

  // The rows first, then the state that says where they end: a checkpoint
  // never counts rows that the CSV's name does not hold.
  bool Checkpoint(const Simulation& simulation) override {
    if (!plan_.csvPath.isEmpty() && !csv_.Publish(error_)) return false;
    RunAnnex annex;
    annex.csvBytes = static_cast<std::int64_t>(csv_.Written().size());
    annex.csvCrc = Crc32c(csv_.Written());
    annex.rows = rows_;
    annex.lastRow = lastRow_;
    annex.every = plan_.every;
    std::vector<CheckpointAnnex> annexes = {{"run", annex.Text()}};
    if (!plan_.plotPath.isEmpty()) {
      annexes.push_back(
          {"chart", ChartAnnex(chartSeries_.Finish(ChartParameters::Of(plan_.parameters)))});
    }
    if (!WriteFileWhole(plan_.checkpointPath.toStdString(), SaveCheckpoint(simulation, annexes),
                        error_)) {
      return false;
    }
    lastCheckpoint_ = console_.SecondsSinceBegin();
    return true;
  }

 private:
  // Reads the --restart checkpoint and the CSV it continues. ExitOk, or the
  // exit code after saying what is wrong: nothing is written then.
  int Restore(std::unique_ptr<Simulation>& simulation, std::string& keptRows) {
    const std::string path = plan_.restartPath.toStdString();
    const auto refuse = [&](int exit, const std::string& reason) {
      console_.Error(QString::fromStdString("cannot restart from " + path + ": " + reason));
      return exit;
    };
    std::string bytes, reason;
    if (!ReadWholeFile(path, bytes, reason)) return refuse(ExitOutputError, reason);
    CheckpointHeader header;
    try {
      simulation = RestoreCheckpoint(bytes, reason, nullptr, &header);
    } catch (const std::bad_alloc&) {
      return refuse(ExitOutputError, "not enough memory for its lattice");
    }
    if (simulation == nullptr) return refuse(ExitUsageError, reason);
    if (std::string mismatch = CheckpointParameterMismatch(header.parameters, plan_.parameters);
        !mismatch.empty()) {
      return refuse(ExitUsageError, mismatch);
    }
    if (header.step > plan_.steps) {
      return refuse(ExitUsageError, "saved at step " + std::to_string(header.step) +
                                        ", past the run's last step " + std::to_string(plan_.steps));
    }
    RunAnnex annex;
    const std::string* run = header.Annex("run");
    if (run == nullptr || !annex.Read(*run)) {
      // Saved by this program's sweeps or by the lab, the file says whose.
      if (run == nullptr && header.Annex("sweep") != nullptr) {
        return refuse(ExitUsageError, "saved by a run of a sweep; a sweep goes on with --resume");
      }
      if (run == nullptr && header.Annex("lab_series") != nullptr) {
        return refuse(ExitUsageError, "saved by coordgame-lab; the lab opens it");
      }
      return refuse(ExitUsageError, "not saved by a coordgame-batch run");
    }
    if (!plan_.plotPath.isEmpty()) {
      const std::string* chart = header.Annex("chart");
      RunSeries saved;
      if (chart == nullptr || !ReadChartAnnex(*chart, saved)) {
        return refuse(ExitUsageError, "saved by a run without --plot");
      }
      // The saved points are those the thinning kept, then the last one it
      // passed over, if any: offered again in order, they leave it as it was.
      for (std::size_t i = 0; i < saved.steps.size(); ++i) {
        chartSeries_.Append(saved.steps[i], saved.cFraction[i]);
      }
    }
    rows_ = annex.rows;
    lastRow_ = annex.lastRow;
    if (plan_.csvPath.isEmpty()) return ExitOk;
    const std::string csv = plan_.csvPath.toStdString();
    if (annex.lastRow < 0) return refuse(ExitUsageError, "saved by a run without --csv");
    // Rows at another interval after the saved ones would make one CSV of two.
    if (annex.every > 0 && annex.every != plan_.every) {
      return refuse(ExitUsageError, "saved with --every " + std::to_string(annex.every) + ", not " +
                                        std::to_string(plan_.every));
    }
    if (!ReadWholeFile(csv, keptRows, reason)) {
      return refuse(ExitOutputError, "cannot read " + csv + ": " + reason);
    }
    const auto size = static_cast<std::size_t>(annex.csvBytes);
    if (keptRows.size() < size || Crc32c(std::string_view(keptRows).substr(0, size)) != annex.csvCrc) {
      return refuse(ExitUsageError, csv + " does not hold the rows it saved up to step " +
                                        std::to_string(annex.lastRow));
    }
    // Rows a run wrote after its last checkpoint come again, the same.
    keptRows.resize(size);
    return ExitOk;
  }

  // The chart of the C share over every step reached, named by the run's
  // parameters.
  bool WriteChart() {
    const RunSeries series = chartSeries_.Finish(ChartParameters::Of(plan_.parameters));
    QByteArray bytes;
    QString reason;
    if (!RenderRunChart(series, plan_.plotPath, DefaultChartSize, bytes, reason)) {
      error_ = CannotWrite(plan_.plotPath.toStdString(), reason.toStdString());
      return false;
    }
    if (!WriteFileWhole(plan_.plotPath.toStdString(), bytes.toStdString(), error_)) return false;
    plotted_ = true;
    return true;
  }

  // The statistics of the window, the run's only result besides its files,
  // and a warning when their error bars are only lower bounds: both shown
  // even when quiet.
  void ReportMeasurement(const Measurement& measurement) {
    if (measurement.Count() < 2) {
      console_.Error(QStringLiteral("warning: the run measured %1 step(s) before it ended; no "
                                    "statistics").arg(measurement.Count()));
      return;
    }
    const Measurement::Summary summary = measurement.Summarise();
    for (const QString& line : QString::fromStdString(DescribeMeasurement(summary)).split(u'\n', Qt::SkipEmptyParts)) {
      console_.Result(line);
    }
    if (const std::string warning = ConvergenceWarning(summary); !warning.empty()) {
      console_.Error(QStringLiteral("warning: ") + QString::fromStdString(warning));
    }
  }

  void Summarise(std::int64_t step, int signal) {
    const double seconds = console_.SecondsSinceBegin();
    QString text = signal != 0 ? QStringLiteral("stopped by %1 after step %2")
                                     .arg(signal == SIGINT    ? QStringLiteral("SIGINT")
                                          : signal == SIGTERM ? QStringLiteral("SIGTERM")
                                          : signal == SIGHUP  ? QStringLiteral("SIGHUP")
                                          : signal == SIGUSR1 ? QStringLiteral("SIGUSR1")
                                                              : QStringLiteral("signal %1").arg(signal))
                                     .arg(step)
                               : QStringLiteral("done: %1 steps").arg(step);
    if (!parameterText_.isEmpty()) text += QStringLiteral(" with ") + parameterText_;
    const std::int64_t cSites = simulation_->CSites();
    text += QStringLiteral(" in %1 s, %2 C sites (C fraction %3)")
                .arg(seconds, 0, 'f', 1)
                .arg(cSites)
                .arg(static_cast<double>(cSites) / static_cast<double>(simulation_->Sites()), 0,
                     'f', 4);
    console_.Note(text);
    if (!plan_.csvPath.isEmpty()) {
      console_.Note(QStringLiteral("wrote %1 CSV rows to %2")
                        .arg(rows_)
                        .arg(QString::fromStdString(OutputDisplayName(plan_.csvPath.toStdString()))));
    }
    if (!plan_.snapshotPath.isEmpty()) {
      const QString last = SnapshotName(plan_.snapshotPath, lastPicture_);
      console_.Note(QStringLiteral("wrote %1 %2: %3")
                        .arg(pictures_)
                        .arg(pictures_ == 1 ? QStringLiteral("picture") : QStringLiteral("pictures"))
                        .arg(pictures_ == 1
                                 ? QString::fromStdString(OutputDisplayName(last.toStdString()))
                                 : plan_.snapshotPath));
    }
    if (plotted_) console_.Note(QStringLiteral("wrote the chart to %1").arg(plan_.plotPath));
  }

  // The message for two outputs that are one file, empty when there are none.
  // The checkpoint is one of them, and so is the checkpoint --restart reads
  // unless the run keeps its checkpoint in that same file: a run that
  // completes removes its checkpoint, and would take an output with it.
  QString SameFile() const {
    std::vector<NamedOutput> outputs;
    if (!plan_.csvPath.isEmpty()) outputs.push_back({QStringLiteral("--csv"), plan_.csvPath});
    if (!plan_.plotPath.isEmpty()) outputs.push_back({QStringLiteral("--plot"), plan_.plotPath});
    if (!plan_.snapshotPath.isEmpty()) {
      for (const std::int64_t step : PictureSteps(plan_)) {
        outputs.push_back({QStringLiteral("--snapshot"), SnapshotName(plan_.snapshotPath, step)});
      }
    }
    if (!plan_.checkpointPath.isEmpty()) {
      outputs.push_back({QStringLiteral("--checkpoint"), plan_.checkpointPath});
    }
    if (!plan_.restartPath.isEmpty() &&
        (plan_.checkpointPath.isEmpty() ||
         !FindSameFile({plan_.checkpointPath.toStdString(), plan_.restartPath.toStdString()}))) {
      outputs.push_back({QStringLiteral("--restart"), plan_.restartPath});
    }
    return SameOutputFile(outputs);
  }

  int Failed() {
    // The reader of the series has stopped reading (`| head`): what it read
    // is all it wanted.
    if (csv_.ReaderGone()) return 128 + SIGPIPE;
    console_.Error(QString::fromStdString(error_));
    if (csv_.IsOpen() && !csv_.Direct()) {
      // The rows reached so far are a valid series: keep the whole ones.
      std::string error;
      if (rows_ == 0) {
        csv_.Discard();
      } else if (csv_.Close(error)) {
        console_.Error(QStringLiteral("kept the %1 CSV rows written, steps 0 to %2, in %3")
                           .arg(rows_)
                           .arg(lastRow_)
                           .arg(plan_.csvPath));
      } else {
        console_.Error(
            QStringLiteral("%1; %2 is left as it was").arg(QString::fromStdString(error), plan_.csvPath));
      }
    }
    return ExitOutputError;
  }

  const BatchPlan& plan_;
  RunConsole& console_;
  const volatile std::sig_atomic_t& stop_;
  RecordPlan record_;
  // The options of the parameters that differ from the defaults, for the
  // user's lines; empty for the window's run.
  QString parameterText_;
  Simulation* simulation_ = nullptr;
  CsvSeries csv_;
  std::string error_;
  // The points the chart keeps, bounded however long the run.
  ThinnedRunSeries chartSeries_{plan_.steps};
  bool plotted_ = false;
  double lastCheckpoint_ = 0.0;  // seconds since the run began
  std::int64_t lastRow_ = -1;
  std::int64_t lastPicture_ = -1;
  std::int64_t rows_ = 0;
  std::int64_t pictures_ = 0;
};

}  // namespace

QString SameOutputFile(const std::vector<NamedOutput>& outputs) {
  std::vector<std::string> names;
  for (const NamedOutput& output : outputs) names.push_back(output.name.toStdString());
  const auto same = FindSameFile(names);
  if (!same) return {};
  const auto describe = [&](std::size_t i) {
    return QStringLiteral("%1 %2").arg(outputs[i].option, QString::fromStdString(OutputDisplayName(names[i])));
  };
  return QStringLiteral("%1 and %2 are the same file; each output needs a file of its own")
      .arg(describe(same->first), describe(same->second));
}

std::vector<std::int64_t> NumbersIn(const QString& name) {
  static const QRegularExpression number(QStringLiteral("\\d+"));
  std::vector<std::int64_t> numbers;
  for (const QRegularExpressionMatch& match : number.globalMatch(name)) {
    bool ok = false;
    const std::int64_t value = match.captured().toLongLong(&ok);
    if (ok) numbers.push_back(value);
  }
  return numbers;
}

int RunBatch(const BatchPlan& plan, RunConsole& console, const volatile std::sig_atomic_t& stop) {
  return Run(plan, console, stop).Execute();
}

}  // namespace coordgame
