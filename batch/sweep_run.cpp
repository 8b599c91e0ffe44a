#include "batch/sweep_run.h"

#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <algorithm>
#include <functional>
#include <new>
#include <unordered_set>
#include <vector>

#include "batch/batch_run.h"
#include "batch/sweep_lock.h"
#include "charts/chart_figures.h"
#include "model/memory.h"
#include "picture/lattice_picture.h"
#include "run/growing_file.h"
#include "run/output_file.h"
#include "run/run_loop.h"
#include "run/sweep.h"
#include "run/worker_pool.h"

namespace coordgame {
namespace {

using Clock = std::chrono::steady_clock;

std::int64_t Nanoseconds(Clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

QString PictureName(const QString& pattern, std::int64_t run, std::int64_t step, const Shard& shard) {
  QString name = QString::fromStdString(ShardName(pattern.toStdString(), shard));
  return name.replace(QStringLiteral("{run}"), QString::number(run))
      .replace(QStringLiteral("{step}"), QString::number(step));
}

const char* SignalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

// Whether `name` is one that a sweep appends to in place and reads back on
// --resume: a regular file, or none yet. Not "-", a device or a FIFO.
bool RegularFile(const QString& name) {
  if (name.isEmpty() || name == QLatin1String("-")) return false;
  const QFileInfo info(name);
  return !info.exists() || info.isFile();
}

bool NonEmptyRegularFile(const QString& name) {
  return RegularFile(name) && QFileInfo::exists(name) && QFileInfo(name).size() > 0;
}

std::optional<std::string> ReadWhole(const QString& path, std::string& error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    error = "cannot read " + path.toStdString() + ": " + file.errorString().toStdString();
    return std::nullopt;
  }
  return file.readAll().toStdString();
}

}  // namespace

namespace {

// One run of the runner's sweep: the run layer's hooks, with the progress
// and the pictures.
class BatchRunHooks : public SweepRunHooks {
 public:
  BatchRunHooks(const BatchPlan& plan, RunRecord& record, bool longTable,
                const std::atomic<bool>& cancel, RunInFlight& inFlight)
      : SweepRunHooks(record.outcome, record.rows,
                      longTable ? RunFields(record.outcome.run, record.outcome.parameters) : std::string(),
                      cancel),
        plan_(plan),
        run_(record.outcome.run),
        inFlight_(inFlight) {}

  void Point(std::int64_t step, std::int64_t cSites) override {
    inFlight_.step.store(step, std::memory_order_relaxed);
    SweepRunHooks::Point(step, cSites);
  }

  bool Picture(const Simulation& simulation, std::int64_t step) override {
    const QString name = PictureName(plan_.snapshotPath, run_, step, plan_.shard);
    return WritePicture(name.toStdString(), RenderLattice(simulation, plan_.region), error);
  }

  std::string error;

 private:
  const BatchPlan& plan_;
  const std::int64_t run_;
  RunInFlight& inFlight_;
};

}  // namespace

std::optional<RunRecord> RunOneRun(const BatchPlan& plan, std::int64_t run, bool longTable,
                                   const std::atomic<bool>& cancel, RunInFlight& inFlight,
                                   std::string& error) {
  RunRecord record;
  RunOutcome& outcome = record.outcome;
  outcome.run = run;
  outcome.parameters = RunParameters(plan.axes, run);
  std::unique_ptr<Simulation> simulation;
  try {
    simulation = std::make_unique<Simulation>(outcome.parameters);
  } catch (const std::bad_alloc&) {
    error = "run " + std::to_string(run) + ": a lattice of side " +
            std::to_string(outcome.parameters.side) + " does not fit in memory (with --jobs " +
            std::to_string(plan.jobs) + " runs at once)";
    return std::nullopt;
  }
  inFlight.sites = simulation->Sites();
  inFlight.step = 0;

  RecordPlan recordPlan;
  recordPlan.steps = plan.steps;
  recordPlan.rows = !plan.csvPath.isEmpty();
  recordPlan.every = plan.every;
  recordPlan.pictures = !plan.snapshotPath.isEmpty();
  recordPlan.pictureEvery = plan.snapshotEvery;
  recordPlan.window = plan.window;
  BatchRunHooks hooks(plan, record, longTable, cancel, inFlight);
  switch (RunOfSweep(*simulation, recordPlan, plan.measure, outcome, hooks)) {
    case RunEnd::Complete:
      break;
    case RunEnd::Stopped:
      return std::nullopt;
    case RunEnd::Failed:
      error = hooks.error;
      return std::nullopt;
  }
  return record;
}

namespace {

class Sweep {
 public:
  Sweep(const BatchPlan& plan, SweepConsole& console)
      : plan_(plan), console_(console), runs_(RunCount(plan.axes)), next_(plan.shard.index) {}

  int Execute(const volatile std::sig_atomic_t& stop) {
    const Shard& shard = plan_.shard;
    const QString csvName = QString::fromStdString(ShardName(plan_.csvPath.toStdString(), shard));
    const QString summaryName =
        QString::fromStdString(ShardName(plan_.summaryPath.toStdString(), shard));
    // Every output, the first run's pictures standing for the rest.
    std::vector<NamedOutput> outputs;
    if (!csvName.isEmpty()) outputs.push_back({QStringLiteral("--csv"), csvName});
    if (!summaryName.isEmpty()) outputs.push_back({QStringLiteral("--summary"), summaryName});
    if (!plan_.plotPath.isEmpty()) outputs.push_back({QStringLiteral("--plot"), plan_.plotPath});
    if (!plan_.snapshotPath.isEmpty()) {
      for (const std::int64_t step : {std::int64_t{0}, plan_.steps}) {
        outputs.push_back({QStringLiteral("--snapshot"), PictureName(plan_.snapshotPath, 0, step, shard)});
      }
    }
    if (const QString same = SameOutputFile(outputs); !same.isEmpty()) {
      console_.Error(same.toStdString());
      return ExitUsageError;
    }
    const bool longTable = runs_ > 1;
    std::string error;
    if (const std::string refusal = Unfit(); !refusal.empty()) return Fail(refusal, ExitUsageError);
    // Another process on these files would run the same runs again and
    // append them twice: it is refused before anything is read or written.
    if (!lock_.Acquire({csvName.toStdString(), summaryName.toStdString()}, error)) {
      return Fail(error + "; wrote nothing", ExitOutputError);
    }

    // What an earlier run of this command left, all checked before anything
    // is written. Only a regular file can hold it: standard output, a device
    // or a FIFO is written afresh, never read back (reading a FIFO would wait
    // for a writer that never comes). An empty summary is a sweep whose
    // header never reached the disk: it has not started.
    ResumePoint point;
    bool resuming = false;
    if (plan_.resume && NonEmptyRegularFile(summaryName)) {
      const auto summary = ReadWhole(summaryName, error);
      if (!summary) return Fail(error, ExitOutputError);
      auto read = ReadSummaryToResume(*summary, summaryName.toStdString(), plan_.axes, plan_.steps,
                                      shard, error, plan_.measure);
      if (!read) return Fail(error + "; wrote nothing", ExitUsageError);
      point = std::move(*read);
      resuming = true;
      // The chart shows the earlier runs too.
      if (!plan_.plotPath.isEmpty()) {
        summaryRows_ = QByteArray::fromStdString(summary->substr(
            Header().size(), static_cast<std::size_t>(point.summaryBytes) - Header().size()));
      }
      if (RegularFile(csvName)) {
        if (QFileInfo::exists(csvName)) {
          const auto table = ReadWhole(csvName, error);
          if (!table) return Fail(error, ExitOutputError);
          if (!FindRunsTableToResume(*table, csvName.toStdString(), longTable, point, error)) {
            return Fail(error + "; wrote nothing", ExitUsageError);
          }
        } else if (!point.done.empty()) {
          return Fail(csvName.toStdString() + " is missing, but " + summaryName.toStdString() +
                          " has " + std::to_string(point.done.size()) +
                          " runs done; without their rows the table would be incomplete; wrote nothing",
                      ExitUsageError);
        } else {
          point.csvBytes = -1;  // create it
        }
      }
    } else if (plan_.resume && RegularFile(summaryName)) {
      console_.Note(summaryName.toStdString() +
                    (QFileInfo::exists(summaryName) ? " is empty" : " does not exist yet") +
                    ": starting the sweep");
    }

    const std::int64_t shardRuns = shard.RunsOf(runs_);
    total_ = shardRuns - static_cast<std::int64_t>(point.done.size());
    done_ = std::move(point.done);
    const bool continueCsv = resuming && point.csvBytes >= 0 && RegularFile(csvName);
    if (!csvName.isEmpty() && !Open(csv_, csvName, continueCsv, point.csvBytes,
                                    longTable ? LongHeader() : SeriesHeader())) {
      return Fail(error_, ExitOutputError);
    }
    if (!summaryName.isEmpty() &&
        !Open(summary_, summaryName, resuming, point.summaryBytes, Header())) {
      return Fail(error_, ExitOutputError);
    }
    if (!plan_.snapshotPath.isEmpty()) {
      std::string message;
      if (!CanWriteOutput(PictureName(plan_.snapshotPath, 0, plan_.steps, shard).toStdString(),
                          message)) {
        return Fail(message, ExitOutputError);
      }
    }

    std::string scope = std::to_string(total_) + " runs of " + std::to_string(plan_.steps) + " steps";
    if (shard.count > 1) {
      scope += " (shard " + std::to_string(shard.index) + "/" + std::to_string(shard.count) +
               " of a sweep of " + std::to_string(runs_) + ")";
    }
    const int jobs = static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(plan_.jobs, total_)));
    scope += jobs == 1 ? " on 1 thread" : " on " + std::to_string(jobs) + " threads";
    if (resuming) {
      scope += "; " + std::to_string(done_.size()) + " already done in " + summaryName.toStdString();
    }
    console_.Note("running " + scope);

    begin_ = Clock::now();
    workPerRun_ = SitesOfAllRuns(plan_.axes) / static_cast<double>(runs_) * static_cast<double>(plan_.steps);
    slots_ = std::vector<RunInFlight>(static_cast<std::size_t>(jobs));
    int signal = 0;
    RunOnWorkers(
        total_ > 0 ? jobs : 0, [this] { return NextRun(); },
        [this, longTable](int slot, std::int64_t run) { return Work(slot, run, longTable); },
        [&](bool done) {
          if (stop != 0 && signal == 0) {
            signal = static_cast<int>(stop);
            cancel_ = true;
          }
          if (console_.Due(finished_, total_) && !done) console_.Report(Figures());
        },
        cancel_);

    const double seconds = std::chrono::duration<double>(Clock::now() - begin_).count();
    if (!error_.empty()) {
      return Fail(error_ + " (" + std::to_string(finished_) + " runs finished and kept)", ExitOutputError);
    }
    if (finished_ < total_) {
      if (signal == 0) signal = SIGINT;  // cancelled without a failure: only a signal does that
      console_.Note(std::string("stopped by ") + SignalName(signal) + ": " + std::to_string(finished_) +
                    " of " + std::to_string(total_) + " runs finished and kept" +
                    (summaryName.isEmpty() ? std::string()
                                           : "; the same command with --resume runs the rest"));
      return 128 + signal;
    }
    if (!plan_.plotPath.isEmpty() && !WriteChart()) {
      return Fail(error_ + " (all " + std::to_string(finished_) + " runs finished and kept)",
                  ExitOutputError);
    }
    char time[32];
    std::snprintf(time, sizeof time, "%.1f", seconds);
    std::string note = "done: " + std::to_string(finished_) + " runs in " + time + " s";
    if (!csvName.isEmpty()) note += "; runs table " + OutputDisplayName(csvName.toStdString());
    if (!summaryName.isEmpty()) note += "; summary " + OutputDisplayName(summaryName.toStdString());
    if (!plan_.plotPath.isEmpty()) note += "; chart " + plan_.plotPath.toStdString();
    console_.Note(note);
    return ExitOk;
  }

 private:
  bool Open(GrowingFile& file, const QString& name, bool resume, std::int64_t keep,
            std::string_view header) {
    if (resume) return file.Continue(name.toStdString(), keep, error_);
    return file.Create(name.toStdString(), error_) && file.Append(header, error_);
  }

  // The chart of the sweep's summary, from the rows in memory: this
  // invocation's and those of the summary it resumed. Never read back from
  // the file: it may be standard output or a FIFO.
  bool WriteChart() {
    const QByteArray text = QByteArray::fromStdString(std::string(Header())) + summaryRows_;
    Table table;
    QByteArray bytes;
    QString reason;
    if (!ReadTable(text, table, reason) ||
        !RenderTableChart(table, plan_.plotPath, DefaultChartSize, bytes, reason)) {
      error_ = CannotWrite(plan_.plotPath.toStdString(), reason.toStdString());
      return false;
    }
    return WriteFileWhole(plan_.plotPath.toStdString(), bytes.toStdString(), error_);
  }

  // Why the sweep cannot run as asked, found before its first run: a chart
  // that cannot show it, lattices that cannot fit in memory together.
  std::string Unfit() const {
    if (!plan_.plotPath.isEmpty()) {
      std::vector<Parameter> varying;
      for (const ParameterField field : {ParameterField::Side, ParameterField::Temptation,
                                         ParameterField::Sucker, ParameterField::Noise,
                                         ParameterField::InitialC}) {
        if (plan_.axes.Of(field).size() > 1) varying.push_back(static_cast<Parameter>(field));
      }
      const QString refusal = SummaryChartRefusal(varying);
      if (!refusal.isEmpty()) return "--plot " + plan_.plotPath.toStdString() + ": " + refusal.toStdString();
    }
    const std::vector<double>& sides = plan_.axes.Of(ParameterField::Side);
    const auto side = static_cast<std::int32_t>(*std::max_element(sides.begin(), sides.end()));
    const std::int64_t together = std::max<std::int64_t>(1, std::min<std::int64_t>(plan_.jobs, plan_.shard.RunsOf(runs_)));
    const std::string shortfall = MemoryShortfall(
        "--side " + std::to_string(side) + " with " + std::to_string(together) + " runs at once",
        together * SimulationBytes(side), MemoryAvailable());
    return shortfall.empty() ? shortfall : shortfall + "; give fewer --jobs";
  }

  int Fail(const std::string& text, int code) {
    console_.Error(text);
    return code;
  }

  // The next run of the shard not done yet; -1 when none is left. Called
  // under the workers' lock.
  std::int64_t NextRun() {
    for (;; next_ += plan_.shard.count) {
      if (next_ >= runs_) return -1;
      if (done_.count(next_) == 0) {
        const std::int64_t run = next_;
        next_ += plan_.shard.count;
        return run;
      }
    }
  }

  // Runs `run` on worker `slot`; what comes back is done on the sweep's
  // thread. Empty when the run was cancelled.
  std::function<void()> Work(int slot, std::int64_t run, bool longTable) {
    RunInFlight& inFlight = slots_[static_cast<std::size_t>(slot)];
    inFlight.startNanoseconds = Nanoseconds(Clock::now());
    inFlight.step = 0;
    inFlight.run = run;
    std::string error;
    std::optional<RunRecord> record = RunOneRun(plan_, run, longTable, cancel_, inFlight, error);
    inFlight.run = -1;
    if (!record && error.empty()) return {};
    return [this, record = std::move(record), error = std::move(error)] { Take(record, error); };
  }

  // A finished run: its rows, then its summary row, each in one write.
  void Take(const std::optional<RunRecord>& record, const std::string& error) {
    if (!error_.empty()) return;  // after a failure nothing more is written
    if (!record) {
      error_ = error;
      cancel_ = true;
      return;
    }
    if ((csv_.IsOpen() && !csv_.Append(record->rows, error_)) ||
        (summary_.IsOpen() && !summary_.Append(SummaryLine(record->outcome, runs_), error_))) {
      cancel_ = true;
      return;
    }
    if (!plan_.plotPath.isEmpty()) {
      summaryRows_ += QByteArray::fromStdString(SummaryLine(record->outcome, runs_));
    }
    if (record->outcome.measured) {
      if (const std::string warning = ConvergenceWarning(*record->outcome.measured); !warning.empty()) {
        console_.Error("warning: run " + std::to_string(record->outcome.run) + ": " + warning);
      }
    }
    ++finished_;
    workFinished_ += static_cast<double>(record->outcome.sites) * static_cast<double>(plan_.steps);
  }

  // The summary's header: with the measurement's columns when runs are measured.
  std::string_view Header() const { return plan_.measure ? MeasuredSummaryHeader() : SummaryHeader(); }

  SweepFigures Figures() const {
    SweepFigures figures;
    figures.done = finished_;
    figures.total = total_;
    figures.steps = plan_.steps;
    const Clock::time_point now = Clock::now();
    figures.seconds = std::chrono::duration<double>(now - begin_).count();
    figures.workTotal = workPerRun_ * static_cast<double>(total_);
    figures.workDone = workFinished_;
    double longest = -1;
    for (const RunInFlight& slot : slots_) {
      const std::int64_t run = slot.run;
      if (run < 0) continue;
      const std::int64_t step = slot.step;
      figures.workDone += static_cast<double>(step) * static_cast<double>(slot.sites);
      const double elapsed = static_cast<double>(Nanoseconds(now) - slot.startNanoseconds) * 1e-9;
      // Time left at the pace so far; a run without a step yet counts as slowest.
      const double left = step > 0 ? elapsed * static_cast<double>(plan_.steps - step) / static_cast<double>(step)
                                   : 1e300 + elapsed;
      if (left > longest) {
        longest = left;
        figures.slowestRun = run;
        figures.slowestStep = step;
      }
    }
    return figures;
  }

  const BatchPlan& plan_;
  SweepConsole& console_;
  const std::int64_t runs_;
  std::int64_t next_;  // the next run to look at; under the workers' lock
  std::int64_t total_ = 0;
  std::unordered_set<std::int64_t> done_;
  SweepLock lock_;  // first made, last released
  GrowingFile csv_, summary_;
  QByteArray summaryRows_;  // the summary's rows, earlier and new, for --plot
  std::string error_;

  std::atomic<bool> cancel_{false};
  std::vector<RunInFlight> slots_;

  Clock::time_point begin_;
  double workPerRun_ = 0;
  double workFinished_ = 0;
  std::int64_t finished_ = 0;
};

}  // namespace

int RunSweep(const BatchPlan& plan, SweepConsole& console, const volatile std::sig_atomic_t& stop) {
  return Sweep(plan, console).Execute(stop);
}

}  // namespace coordgame
