#include "batch/batch_run.h"

#include <QFile>
#include <QSaveFile>
#include <cstdio>
#include <memory>
#include <new>

#include "batch/lattice_image.h"
#include "batch/parameter_options.h"
#include "model/simulation.h"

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

QString DisplayName(const QString& path) {
  return path == QLatin1String("-") ? QStringLiteral("standard output") : path;
}

// The CSV time series: a QSaveFile for a named file, committed when the run
// ends; standard output row by row, flushed so that a reader sees each row
// as it comes.
class CsvSeries {
 public:
  bool Open(const QString& path, QString& error) {
    path_ = path;
    if (path == QLatin1String("-")) {
      auto out = std::make_unique<QFile>();
      if (!out->open(stdout, QIODevice::WriteOnly, QFileDevice::DontCloseHandle)) {
        return Fail(out->errorString(), error);
      }
      device_ = std::move(out);
    } else {
      auto file = std::make_unique<QSaveFile>(path);
      if (!file->open(QIODevice::WriteOnly)) return Fail(file->errorString(), error);
      saveFile_ = file.get();
      device_ = std::move(file);
    }
    return Write(CsvHeader, error);
  }

  bool Row(std::int64_t step, std::int64_t cSites, std::int64_t sites, QString& error) {
    return Write(CsvRow(step, cSites, sites), error);
  }

  bool Close(QString& error) {
    if (saveFile_ != nullptr && !saveFile_->commit()) return Fail(saveFile_->errorString(), error);
    return true;
  }

 private:
  bool Write(const QByteArray& text, QString& error) {
    if (device_->write(text) != text.size()) return Fail(device_->errorString(), error);
    if (saveFile_ == nullptr && !static_cast<QFile*>(device_.get())->flush()) {
      return Fail(device_->errorString(), error);
    }
    return true;
  }

  bool Fail(const QString& reason, QString& error) {
    error = QStringLiteral("cannot write %1: %2").arg(DisplayName(path_), reason);
    return false;
  }

  QString path_;
  std::unique_ptr<QFileDevice> device_;
  QSaveFile* saveFile_ = nullptr;  // device_ when it is a named file
};

bool WriteSnapshot(const QString& path, const coordgame::Simulation& simulation, Region region,
                   QString& error) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return false;
  }
  if (!RenderLattice(simulation, region).save(&file, "PNG") || !file.commit()) {
    error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return false;
  }
  return true;
}

// Whether a picture can be written under this name: its folder exists and
// takes a new file. Nothing is left behind.
bool CanWrite(const QString& path, QString& error) {
  QSaveFile probe(path);
  if (!probe.open(QIODevice::WriteOnly)) {
    error = QStringLiteral("cannot write %1: %2").arg(path, probe.errorString());
    return false;
  }
  probe.cancelWriting();
  return true;
}

class Run {
 public:
  Run(const BatchPlan& plan, RunConsole& console)
      : plan_(plan),
        console_(console),
        parameterText_(coordgame::ChangedParameterOptions(plan.parameters)) {}

  int Execute(const volatile std::sig_atomic_t& stop) {
    if (!plan_.csvPath.isEmpty() && !csv_.Open(plan_.csvPath, error_)) return Failed();
    if (!plan_.snapshotPath.isEmpty() &&
        !CanWrite(SnapshotName(plan_.snapshotPath, plan_.steps), error_)) {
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

    // A run that reached its last step is complete, whatever came after.
    const int signal = step < plan_.steps ? static_cast<int>(stop) : 0;
    Summarise(step, signal);
    return signal != 0 ? 128 + signal : ExitOk;
  }

 private:
  // Writes what the plan asks for at this step; `last` adds the final row
  // and picture. Nothing is written twice for one step.
  bool Record(std::int64_t step, bool last) {
    const bool row = !plan_.csvPath.isEmpty() && (last || step % plan_.every == 0) &&
                     step != lastRow_;
    const bool picture = !plan_.snapshotPath.isEmpty() &&
                         (last || (plan_.snapshotEvery > 0 && step % plan_.snapshotEvery == 0)) &&
                         step != lastPicture_;
    const bool report = step > 0 && step != lastReport_ && console_.Due(step);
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
      console_.Note(QStringLiteral("wrote %1 CSV rows to %2").arg(rows_).arg(DisplayName(plan_.csvPath)));
    }
    if (!plan_.snapshotPath.isEmpty()) {
      console_.Note(QStringLiteral("wrote %1 %2: %3")
                        .arg(pictures_)
                        .arg(pictures_ == 1 ? QStringLiteral("picture") : QStringLiteral("pictures"))
                        .arg(pictures_ == 1 ? SnapshotName(plan_.snapshotPath, lastPicture_)
                                            : plan_.snapshotPath));
    }
  }

  int Failed() {
    QString ignored;
    // Whatever rows were reached are a valid series; keep them.
    if (rows_ > 0 && !plan_.csvPath.isEmpty()) csv_.Close(ignored);
    console_.Error(error_);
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
