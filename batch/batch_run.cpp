#include "batch/batch_run.h"

#include <QBuffer>
#include <QRegularExpression>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "batch/lattice_image.h"
#include "batch/output_file.h"
#include "batch/parameter_options.h"
#include "charts/chart_figures.h"
#include "model/simulation.h"

namespace coordgame {

QString SnapshotName(const QString& pattern, std::int64_t step) {
  QString name = pattern;
  return name.replace(QStringLiteral("{step}"), QString::number(step));
}

QByteArray CsvRow(std::int64_t step, std::int64_t cSites, std::int64_t sites) {
  const double fraction = static_cast<double>(cSites) / static_cast<double>(sites);
  return QByteArray::number(static_cast<qlonglong>(step)) + ',' +
         QByteArray::number(static_cast<qlonglong>(cSites)) + ',' +
         QByteArray::number(fraction, 'f', 8) + '\n';
}

namespace {

using coordgame::CannotWrite;
using coordgame::OutputDisplayName;

// The CSV time series, written row by row as the run reaches them, so that
// the file holds every row reached when the run has to stop early. A named
// file appears only when committed; standard output, a FIFO or a device gets
// each row as it comes.
class CsvSeries {
 public:
  bool Open(const QString& path, QString& error) {
    return file_.Open(path, error) && Write(CsvHeader, error);
  }

  bool Row(std::int64_t step, std::int64_t cSites, std::int64_t sites, QString& error) {
    return Write(CsvRow(step, cSites, sites), error);
  }

  bool IsOpen() const { return file_.IsOpen(); }
  bool Direct() const { return file_.Direct(); }
  bool ReaderGone() const { return file_.ReaderGone(); }

  // Puts the file in place with every whole row written so far; a row cut
  // short by a failed write is left out.
  bool Close(QString& error) { return file_.Commit(error, wholeRowsSize_); }
  void Discard() { file_.Discard(); }

 private:
  bool Write(QByteArrayView text, QString& error) {
    if (!file_.Write(text, error)) return false;
    wholeRowsSize_ = file_.Size();
    return true;
  }

  coordgame::OutputFile file_;
  std::int64_t wholeRowsSize_ = 0;
};

bool WriteSnapshot(const QString& path, const coordgame::Simulation& simulation, Region region,
                   QString& error) {
  QByteArray png;
  QBuffer buffer(&png);
  if (!buffer.open(QIODevice::WriteOnly) ||
      !RenderLattice(simulation, region).save(&buffer, "PNG")) {
    error = CannotWrite(path, QStringLiteral("the picture could not be encoded as PNG"));
    return false;
  }
  return coordgame::WriteFileWhole(path, png, error);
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

class Run {
 public:
  Run(const BatchPlan& plan, RunConsole& console)
      : plan_(plan),
        console_(console),
        parameterText_(coordgame::ChangedParameterOptions(plan.parameters)) {}

  int Execute(const volatile std::sig_atomic_t& stop) {
    if (const QString same = SameFile(); !same.isEmpty()) {
      console_.Error(same);
      return ExitUsageError;
    }
    if (!plan_.csvPath.isEmpty() && !csv_.Open(plan_.csvPath, error_)) return Failed();
    if (!plan_.snapshotPath.isEmpty() &&
        !coordgame::CanWriteOutput(SnapshotName(plan_.snapshotPath, plan_.steps), error_)) {
      return Failed();
    }
    if (!plan_.plotPath.isEmpty() && !coordgame::CanWriteOutput(plan_.plotPath, error_)) {
      return Failed();
    }

    // A fresh instance: its draws begin at counter 0, like the window's first
    // run after program start, so the run depends on its parameters only.
    std::unique_ptr<coordgame::Simulation> simulation;
    try {
      simulation = std::make_unique<coordgame::Simulation>(plan_.parameters);
    } catch (const std::bad_alloc&) {
      const double bytes = 3.0 * static_cast<double>(plan_.parameters.side) * plan_.parameters.side;
      error_ = QStringLiteral("not enough memory for a lattice of side %1 (%2 GB)")
                   .arg(plan_.parameters.side)
                   .arg(bytes / 1e9, 0, 'f', 1);
      return Failed();
    }
    simulation_ = simulation.get();
    simulation_->BuildInitialState();

    std::int64_t step = 0;
    console_.Begin(plan_.steps, simulation_->CSites(), simulation_->Sites(), parameterText_);
    if (!Record(step, false)) return Failed();
    while (step < plan_.steps && stop == 0) {
      simulation_->Step();
      ++step;
      if (!Record(step, false)) return Failed();
    }
    // The step the run ended at, by its count or by a signal that may have
    // come at any moment since the loop last looked.
    if (!Record(step, true)) return Failed();
    if (!plan_.csvPath.isEmpty() && !csv_.Close(error_)) return Failed();
    if (!plan_.plotPath.isEmpty() && !WriteChart()) return Failed();

    // A run that reached its last step is complete, whatever came after.
    const int signal = step < plan_.steps ? static_cast<int>(stop) : 0;
    Summarise(step, signal);
    return signal != 0 ? 128 + signal : ExitOk;
  }

 private:
  // The chart of the C share over every step reached, named by the run's
  // parameters.
  bool WriteChart() {
    chartSeries_.parameters = ChartParameters::Of(plan_.parameters);
    QByteArray bytes;
    QString reason;
    if (!RenderRunChart(chartSeries_, plan_.plotPath, DefaultChartSize, bytes, reason)) {
      error_ = CannotWrite(plan_.plotPath, reason);
      return false;
    }
    if (!WriteFileWhole(plan_.plotPath, bytes, error_)) return false;
    plotted_ = true;
    return true;
  }

  // Writes what the plan asks for at this step; `last` adds the final row
  // and picture. Nothing is written twice for one step.
  bool Record(std::int64_t step, bool last) {
    const bool row = !plan_.csvPath.isEmpty() && (last || step % plan_.every == 0) &&
                     step != lastRow_;
    const bool picture = !plan_.snapshotPath.isEmpty() &&
                         (last || (plan_.snapshotEvery > 0 && step % plan_.snapshotEvery == 0)) &&
                         step != lastPicture_;
    const bool report = step > 0 && step != lastReport_ && console_.Due(step);
    if (!plan_.plotPath.isEmpty() && step != lastPoint_) {
      chartSeries_.steps.push_back(step);
      chartSeries_.cFraction.push_back(static_cast<double>(simulation_->CSites()) /
                                       static_cast<double>(simulation_->Sites()));
      lastPoint_ = step;
    }
    if (!row && !picture && !report) return true;

    const std::int64_t cSites = simulation_->CSites();
    if (row) {
      if (!csv_.Row(step, cSites, simulation_->Sites(), error_)) return false;
      lastRow_ = step;
      ++rows_;
    }
    if (picture) {
      if (!WriteSnapshot(SnapshotName(plan_.snapshotPath, step), *simulation_, plan_.region,
                         error_)) {
        return false;
      }
      lastPicture_ = step;
      ++pictures_;
    }
    if (report) {
      console_.Report(step, cSites);
      lastReport_ = step;
    }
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
      console_.Note(
          QStringLiteral("wrote %1 CSV rows to %2").arg(rows_).arg(OutputDisplayName(plan_.csvPath)));
    }
    if (!plan_.snapshotPath.isEmpty()) {
      console_.Note(QStringLiteral("wrote %1 %2: %3")
                        .arg(pictures_)
                        .arg(pictures_ == 1 ? QStringLiteral("picture") : QStringLiteral("pictures"))
                        .arg(pictures_ == 1
                                 ? OutputDisplayName(SnapshotName(plan_.snapshotPath, lastPicture_))
                                 : plan_.snapshotPath));
    }
    if (plotted_) console_.Note(QStringLiteral("wrote the chart to %1").arg(plan_.plotPath));
  }

  // The message for two outputs that are one file, empty when there are none.
  QString SameFile() const {
    QStringList names, options;
    if (!plan_.csvPath.isEmpty()) {
      names << plan_.csvPath;
      options << QStringLiteral("--csv");
    }
    if (!plan_.plotPath.isEmpty()) {
      names << plan_.plotPath;
      options << QStringLiteral("--plot");
    }
    if (!plan_.snapshotPath.isEmpty()) {
      for (const std::int64_t step : PictureSteps(plan_)) {
        names << SnapshotName(plan_.snapshotPath, step);
        options << QStringLiteral("--snapshot");
      }
    }
    const auto same = coordgame::FindSameFile(names);
    if (!same) return {};
    const auto describe = [&](qsizetype i) {
      return QStringLiteral("%1 %2").arg(options[i], OutputDisplayName(names[i]));
    };
    return QStringLiteral("%1 and %2 are the same file; each output needs a file of its own")
        .arg(describe(same->first), describe(same->second));
  }

  int Failed() {
    // The reader of the series has stopped reading (`| head`): what it read
    // is all it wanted.
    if (csv_.ReaderGone()) return 128 + SIGPIPE;
    console_.Error(error_);
    if (csv_.IsOpen() && !csv_.Direct()) {
      // The rows reached so far are a valid series: keep the whole ones.
      QString error;
      if (rows_ == 0) {
        csv_.Discard();
      } else if (csv_.Close(error)) {
        console_.Error(QStringLiteral("kept the %1 CSV rows written, steps 0 to %2, in %3")
                           .arg(rows_)
                           .arg(lastRow_)
                           .arg(plan_.csvPath));
      } else {
        console_.Error(QStringLiteral("%1; %2 is left as it was").arg(error, plan_.csvPath));
      }
    }
    return ExitOutputError;
  }

  const BatchPlan& plan_;
  RunConsole& console_;
  // The options of the parameters that differ from the defaults, for the
  // user's lines; empty for the window's run.
  QString parameterText_;
  coordgame::Simulation* simulation_ = nullptr;
  CsvSeries csv_;
  QString error_;
  RunSeries chartSeries_;
  std::int64_t lastPoint_ = -1;
  bool plotted_ = false;
  std::int64_t lastRow_ = -1;
  std::int64_t lastPicture_ = -1;
  std::int64_t lastReport_ = -1;
  std::int64_t rows_ = 0;
  std::int64_t pictures_ = 0;
};

}  // namespace

int RunBatch(const BatchPlan& plan, RunConsole& console, const volatile std::sig_atomic_t& stop) {
  return Run(plan, console).Execute(stop);
}

}  // namespace coordgame
