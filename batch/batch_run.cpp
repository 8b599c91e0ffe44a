#include "batch/batch_run.h"

#include <QRegularExpression>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "batch/parameter_options.h"
#include "charts/chart_figures.h"
#include "charts/point_thinning.h"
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
  bool Open(const QString& path, std::string& error) {
    return file_.Open(path.toStdString(), error) && Write(SeriesHeader(), error);
  }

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
    return true;
  }

  coordgame::OutputFile file_;
  std::int64_t wholeRowsSize_ = 0;
};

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
    static const QRegularExpression number(QStringLiteral("\\d+"));
    for (const QRegularExpressionMatch& match : number.globalMatch(plan.csvPath)) {
      bool ok = false;
      const std::int64_t step = match.captured().toLongLong(&ok);
      if (ok && step <= plan.steps) steps.push_back(step);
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
  }

  int Execute() {
    if (const QString same = SameFile(); !same.isEmpty()) {
      console_.Error(same);
      return ExitUsageError;
    }
    if (!plan_.csvPath.isEmpty() && !csv_.Open(plan_.csvPath, error_)) return Failed();
    if (!plan_.snapshotPath.isEmpty() &&
        !CanWriteOutput(SnapshotName(plan_.snapshotPath, plan_.steps).toStdString(), error_)) {
      return Failed();
    }
    if (!plan_.plotPath.isEmpty() && !CanWriteOutput(plan_.plotPath.toStdString(), error_)) {
      return Failed();
    }

    // A fresh instance: its draws begin at counter 0, like the window's first
    // run after program start, so the run depends on its parameters only.
    std::unique_ptr<Simulation> simulation;
    try {
      simulation = std::make_unique<Simulation>(plan_.parameters);
    } catch (const std::bad_alloc&) {
      const double bytes = 3.0 * static_cast<double>(plan_.parameters.side) * plan_.parameters.side;
      error_ = QStringLiteral("not enough memory for a lattice of side %1 (%2 GB)")
                   .arg(plan_.parameters.side)
                   .arg(bytes / 1e9, 0, 'f', 1)
                   .toStdString();
      return Failed();
    }
    simulation_ = simulation.get();
    simulation_->BuildInitialState();
    console_.Begin(plan_.steps, simulation_->CSites(), simulation_->Sites(), parameterText_);
    const RunEnd end = RunSteps(*simulation_, record_, *this);
    if (end == RunEnd::Failed) return Failed();
    if (!plan_.csvPath.isEmpty() && !csv_.Close(error_)) return Failed();
    if (!plan_.plotPath.isEmpty() && !WriteChart()) return Failed();

    // A run that reached its last step is complete, whatever came after.
    const int signal = end == RunEnd::Stopped ? static_cast<int>(stop_) : 0;
    Summarise(simulation_->StepsDone(), signal);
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

 private:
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

  void Summarise(std::int64_t step, int signal) {
    const double seconds = console_.SecondsSinceBegin();
    QString text = signal != 0 ? QStringLiteral("stopped by %1 after step %2")
                                     .arg(signal == SIGINT    ? QStringLiteral("SIGINT")
                                          : signal == SIGTERM ? QStringLiteral("SIGTERM")
                                          : signal == SIGHUP  ? QStringLiteral("SIGHUP")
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
  QString SameFile() const {
    std::vector<NamedOutput> outputs;
    if (!plan_.csvPath.isEmpty()) outputs.push_back({QStringLiteral("--csv"), plan_.csvPath});
    if (!plan_.plotPath.isEmpty()) outputs.push_back({QStringLiteral("--plot"), plan_.plotPath});
    if (!plan_.snapshotPath.isEmpty()) {
      for (const std::int64_t step : PictureSteps(plan_)) {
        outputs.push_back({QStringLiteral("--snapshot"), SnapshotName(plan_.snapshotPath, step)});
      }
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

int RunBatch(const BatchPlan& plan, RunConsole& console, const volatile std::sig_atomic_t& stop) {
  return Run(plan, console, stop).Execute();
}

}  // namespace coordgame
