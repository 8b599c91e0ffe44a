#include "batch/sweep_run.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <new>
#include <sstream>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "batch/batch_run.h"
#include "batch/sweep_lock.h"
#include "charts/chart_figures.h"
#include "model/checkpoint.h"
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
    case SIGUSR1: return "SIGUSR1";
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

// What a run of a sweep keeps in its checkpoint beside the state (annex
// "sweep"): the sweep's identity, the run, whether it records the runs
// table's rows, the summary's running figures and the seconds it has run;
// its rows so far are the annex "rows".
struct SweepRunAnnex {
  std::string identity;
  std::int64_t run = -1;
  int rows = 0;
  std::int64_t halfStep = -1, cSitesMin = 0, minStep = 0;
  double seconds = 0;

  std::string Text() const {
    char time[32];
    std::snprintf(time, sizeof time, "%.6f", seconds);
    return "identity " + identity + "\nrun " + std::to_string(run) + "\nrows " + std::to_string(rows) +
           "\nhalf_step " + std::to_string(halfStep) + "\nc_sites_min " + std::to_string(cSitesMin) +
           "\nmin_step " + std::to_string(minStep) + "\nseconds " + time + "\n";
  }
  bool Read(const std::string& text) {
    std::istringstream in(text);
    std::string a, b, c, d, e, f, g;
    return static_cast<bool>(in >> a >> identity >> b >> run >> c >> rows >> d >> halfStep >> e >>
                             cSitesMin >> f >> minStep >> g >> seconds) &&
           a == "identity" && b == "run" && c == "rows" && d == "half_step" && e == "c_sites_min" &&
           f == "min_step" && g == "seconds";
  }
};

// One run of the runner's sweep: the run layer's hooks, with the progress,
// the pictures and the run's checkpoints.
class BatchRunHooks : public SweepRunHooks {
 public:
  BatchRunHooks(const BatchPlan& plan, RunRecord& record, bool longTable, const std::string& identity,
                double earlierSeconds, const std::atomic<bool>& cancel, RunInFlight& inFlight)
      : SweepRunHooks(record.outcome, record.rows,
                      longTable ? RunFields(record.outcome.run, record.outcome.parameters) : std::string(),
                      longTable ? "," + identity : std::string(), cancel),
        plan_(plan),
        record_(record),
        identity_(identity),
        earlierSeconds_(earlierSeconds),
        inFlight_(inFlight) {}

  void Point(std::int64_t step, std::int64_t cSites) override {
    inFlight_.step.store(step, std::memory_order_relaxed);
    SweepRunHooks::Point(step, cSites);
  }

  bool Picture(const Simulation& simulation, std::int64_t step) override {
    const QString name = PictureName(plan_.snapshotPath, record_.outcome.run, step, plan_.shard);
    return WritePicture(name.toStdString(), RenderLattice(simulation, plan_.region), error);
  }

  bool CheckpointDue() override {
    return plan_.checkpointInterval > 0 && Seconds(lastCheckpoint_) >= plan_.checkpointInterval;
  }

  // The state with the rows and figures so far, in the run's own file.
  bool Checkpoint(const Simulation& simulation) override {
    const RunOutcome& outcome = record_.outcome;
    SweepRunAnnex annex;
    annex.identity = identity_;
    annex.run = outcome.run;
    annex.rows = plan_.csvPath.isEmpty() ? 0 : 1;
    annex.halfStep = outcome.halfStep;
    annex.cSitesMin = outcome.cSitesMin;
    annex.minStep = outcome.minStep;
    annex.seconds = Seconds();
    if (!WriteFileWhole(SweepCheckpointName(plan_, outcome.run),
                        SaveCheckpoint(simulation, {{"sweep", annex.Text()}, {"rows", record_.rows}}),
                        error)) {
      return false;
    }
    lastCheckpoint_ = Clock::now();
    return true;
  }

  // The seconds the run has run, in this process and before its checkpoint.
  double Seconds() const { return earlierSeconds_ + Seconds(begin_); }

  std::string error;

 private:
  static double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
  }

  const BatchPlan& plan_;
  RunRecord& record_;
  const std::string& identity_;
  const double earlierSeconds_;
  RunInFlight& inFlight_;
  const Clock::time_point begin_ = Clock::now();
  Clock::time_point lastCheckpoint_ = begin_;
};

// Reads the checkpoint of `run` and checks it belongs to the run of this
// sweep; nullopt with one clause in `reason` otherwise.
std::optional<CheckpointHeader> CheckSweepCheckpoint(const BatchPlan& plan, const std::string& identity,
                                                     std::int64_t run, std::string_view bytes,
                                                     SweepRunAnnex& annex, std::string& reason) {
  std::optional<CheckpointHeader> header = ReadCheckpointHeader(bytes, reason);
  if (!header) return std::nullopt;
  const std::string* text = header->Annex("sweep");
  if (text == nullptr || header->Annex("rows") == nullptr || !annex.Read(*text)) {
    reason = "not saved by a run of a sweep";
  } else if (const std::string differs = IdentityDifference(annex.identity, identity); !differs.empty()) {
    reason = "saved by another sweep: " + differs;
  } else if (annex.run != run) {
    reason = "saved by run " + std::to_string(annex.run) + ", not run " + std::to_string(run);
  } else if (const std::string mismatch = CheckpointParameterMismatch(header->parameters, RunParameters(plan.axes, run));
             !mismatch.empty()) {
    reason = mismatch;
  } else if (header->step > plan.steps) {
    reason = "saved at step " + std::to_string(header->step) + ", past the run's last step " +
             std::to_string(plan.steps);
  } else if (annex.rows == 0 && !plan.csvPath.isEmpty()) {
    reason = "saved by a sweep without --csv, so the run's rows so far are not in it";
  } else {
    return header;
  }
  return std::nullopt;
}

// Restores run `run` from its checkpoint: the simulation where it stood,
// its rows and figures so far in `record`. False with one sentence in
// `error` when the file cannot be read or is not the run's.
bool RestoreRun(const BatchPlan& plan, const std::string& identity, std::int64_t run,
                std::unique_ptr<Simulation>& simulation, RunRecord& record, double& seconds,
                std::string& error) {
  const std::string name = SweepCheckpointName(plan, run);
  const auto bytes = ReadWhole(QString::fromStdString(name), error);
  if (!bytes) return false;
  SweepRunAnnex annex;
  std::string reason;
  const std::optional<CheckpointHeader> header =
      CheckSweepCheckpoint(plan, identity, run, *bytes, annex, reason);
  if (!header || !(simulation = RestoreCheckpoint(*bytes, reason))) {
    error = "cannot go on from " + name + ": " + reason;
    return false;
  }
  record.rows = *header->Annex("rows");
  record.outcome.halfStep = annex.halfStep;
  record.outcome.cSitesMin = annex.cSitesMin;
  record.outcome.minStep = annex.minStep;
  seconds = annex.seconds;
  return true;
}

}  // namespace

std::string SweepCheckpointName(const BatchPlan& plan, std::int64_t run) {
  QString folder = plan.checkpointPath;
  if (!folder.endsWith(u'/')) folder += u'/';
  return (folder + QStringLiteral("run-%1.ckpt").arg(run)).toStdString();
}

std::string SweepIdentityOf(const BatchPlan& plan) {
  return SweepIdentity(plan.axes, plan.steps, plan.every, plan.measure ? &plan.window : nullptr,
                       plan.shard.count);
}

std::optional<RunRecord> RunOneRun(const BatchPlan& plan, std::int64_t run, bool longTable,
                                   const std::string& identity, bool fromCheckpoint,
                                   const std::atomic<bool>& cancel, RunInFlight& inFlight,
                                   std::string& error) {
  RunRecord record;
  RunOutcome& outcome = record.outcome;
  outcome.run = run;
  outcome.parameters = RunParameters(plan.axes, run);
  std::unique_ptr<Simulation> simulation;
  double earlierSeconds = 0;
  try {
    if (!fromCheckpoint) {
      simulation = std::make_unique<Simulation>(outcome.parameters);
    } else if (!RestoreRun(plan, identity, run, simulation, record, earlierSeconds, error)) {
      return std::nullopt;
    }
  } catch (const std::bad_alloc&) {
    error = "run " + std::to_string(run) + ": a lattice of side " +
            std::to_string(outcome.parameters.side) + " does not fit in memory (with --jobs " +
            std::to_string(plan.jobs) + " runs at once)";
    return std::nullopt;
  }
  inFlight.sites = simulation->Sites();
  inFlight.step = simulation->StepsDone();

  RecordPlan recordPlan;
  recordPlan.steps = plan.steps;
  recordPlan.rows = !plan.csvPath.isEmpty();
  recordPlan.every = plan.every;
  recordPlan.pictures = !plan.snapshotPath.isEmpty();
  recordPlan.pictureEvery = plan.snapshotEvery;
  recordPlan.window = plan.window;
  // With a checkpoint folder a stopped run keeps its state there instead
  // of being abandoned.
  recordPlan.checkpointEvery = plan.checkpointEvery;
  recordPlan.checkpointAtStop = !plan.checkpointPath.isEmpty();
  recordPlan.resumed = fromCheckpoint;
  BatchRunHooks hooks(plan, record, longTable, identity, earlierSeconds, cancel, inFlight);
  switch (RunOfSweep(*simulation, recordPlan, plan.measure, outcome, hooks)) {
    case RunEnd::Complete:
      break;
    case RunEnd::Stopped:
      return std::nullopt;
    case RunEnd::Failed:
      error = hooks.error;
      return std::nullopt;
  }
  outcome.seconds = hooks.Seconds();
  return record;
}

namespace {

class Sweep {
 public:
  Sweep(const BatchPlan& plan, SweepConsole& console, const RunStartHook& onRunStart)
      : plan_(plan),
        console_(console),
        onRunStart_(onRunStart),
        runs_(RunCount(plan.axes)),
        next_(plan.shard.index),
        csvName_(QString::fromStdString(ShardName(plan.csvPath.toStdString(), plan.shard))),
        summaryName_(QString::fromStdString(ShardName(plan.summaryPath.toStdString(), plan.shard))),
        plotName_(QString::fromStdString(ShardName(plan.plotPath.toStdString(), plan.shard))),
        longTable_(runs_ > 1),
        identity_(SweepIdentityOf(plan)) {}

  int Execute(const volatile std::sig_atomic_t& stop) {
    if (const int exit = Refuse(); exit != ExitOk) return exit;
    if (const int exit = ReadEarlierRun(); exit != ExitOk) return exit;
    if (const int exit = ReadCheckpoints(); exit != ExitOk) return exit;
    if (const int exit = OpenOutputs(); exit != ExitOk) return exit;
    Announce();
    return Finish(RunAll(stop));
  }

 private:
  // Refuses, before anything is read or written, a sweep that cannot run as
  // asked (two outputs in one file, a chart that cannot show it, lattices
  // that cannot fit together) or whose files another process holds: that one
  // would run the same runs again and append them twice.
  int Refuse() {
    std::vector<NamedOutput> outputs;
    if (!csvName_.isEmpty()) outputs.push_back({QStringLiteral("--csv"), csvName_});
    if (!summaryName_.isEmpty()) outputs.push_back({QStringLiteral("--summary"), summaryName_});
    if (!plan_.plotPath.isEmpty()) outputs.push_back({QStringLiteral("--plot"), plotName_});
    if (const QString same = SameOutputFile(outputs); !same.isEmpty()) {
      return Fail(same.toStdString(), ExitUsageError);
    }
    // The pictures, one per run and pictured step, are too many to list: each
    // other output is held against those pictures whose run and step are
    // numbers its own name holds, the only ones that can be its file.
    if (!plan_.snapshotPath.isEmpty()) {
      for (const NamedOutput& output : outputs) {
        for (const QString& picture : PicturesNamedLike(output.name)) {
          const QString same = SameOutputFile({output, {QStringLiteral("--snapshot"), picture}});
          if (!same.isEmpty()) return Fail(same.toStdString(), ExitUsageError);
        }
      }
    }
    if (const std::string refusal = Unfit(); !refusal.empty()) return Fail(refusal, ExitUsageError);
    std::string error;
    if (!lock_.Acquire({csvName_.toStdString(), summaryName_.toStdString()}, error)) {
      return Fail(error + "; wrote nothing", ExitOutputError);
    }
    return ExitOk;
  }

  // The sweep's pictures whose run and step are numbers that `name` holds:
  // a run of the sweep, and a step a run pictures (every --snapshot-every,
  // the last) or may stop at.
  std::vector<QString> PicturesNamedLike(const QString& name) const {
    const std::vector<std::int64_t> numbers = NumbersIn(name);
    std::vector<QString> pictures;
    for (const std::int64_t run : numbers) {
      if (run >= runs_) continue;
      for (const std::int64_t step : numbers) {
        if (step <= plan_.steps) pictures.push_back(PictureName(plan_.snapshotPath, run, step, plan_.shard));
      }
    }
    return pictures;
  }

  // With --resume, what an earlier run of this command left, all checked
  // before anything is written. Only a regular file can hold it: standard
  // output, a device or a FIFO is written afresh, never read back (reading a
  // FIFO would wait for a writer that never comes). An empty summary is a
  // sweep whose header never reached the disk: it has not started.
  int ReadEarlierRun() {
    if (!plan_.resume) return ExitOk;
    if (!NonEmptyRegularFile(summaryName_)) {
      if (RegularFile(summaryName_)) {
        console_.Note(summaryName_.toStdString() +
                      (QFileInfo::exists(summaryName_) ? " is empty" : " does not exist yet") +
                      ": starting the sweep");
      }
      return ExitOk;
    }
    std::string error;
    const auto summary = ReadWhole(summaryName_, error);
    if (!summary) return Fail(error, ExitOutputError);
    auto read = ReadSummaryToResume(*summary, summaryName_.toStdString(), plan_.axes, plan_.steps,
                                    plan_.shard, identity_, plan_.measure, error);
    if (!read) return Fail(error + "; wrote nothing", ExitUsageError);
    point_ = std::move(*read);
    resuming_ = true;
    // The chart shows the earlier runs too.
    if (!plan_.plotPath.isEmpty()) {
      summaryRows_ = QByteArray::fromStdString(summary->substr(
          Header().size(), static_cast<std::size_t>(point_.summaryBytes) - Header().size()));
    }
    if (!RegularFile(csvName_)) return ExitOk;
    if (QFileInfo::exists(csvName_)) {
      const auto table = ReadWhole(csvName_, error);
      if (!table) return Fail(error, ExitOutputError);
      if (!FindRunsTableToResume(*table, csvName_.toStdString(), longTable_, identity_, point_, error)) {
        return Fail(error + "; wrote nothing", ExitUsageError);
      }
    } else if (!point_.done.empty()) {
      return Fail(csvName_.toStdString() + " is missing, but " + summaryName_.toStdString() + " has " +
                      std::to_string(point_.done.size()) +
                      " runs done; without their rows the table would be incomplete; wrote nothing",
                  ExitUsageError);
    } else {
      point_.csvBytes = -1;  // create it
    }
    return ExitOk;
  }

  // With --resume and a checkpoint folder, the runs of this shard not done
  // yet whose checkpoint is there, each checked to be that run's of this
  // sweep before anything is written; those of runs done already are left
  // over from a process stopped between a run's rows and the removal of its
  // checkpoint. Other files in the folder are not this shard's business.
  int ReadCheckpoints() {
    if (plan_.checkpointPath.isEmpty() || !plan_.resume) return ExitOk;
    static const QRegularExpression form(QStringLiteral("^run-(0|[1-9][0-9]{0,17})\\.ckpt$"));
    const QDir folder(plan_.checkpointPath);
    for (const QString& file : folder.entryList(QDir::Files, QDir::Name)) {
      const QRegularExpressionMatch match = form.match(file);
      if (!match.hasMatch()) continue;
      const std::int64_t run = match.captured(1).toLongLong();
      if (run >= runs_ || !plan_.shard.Holds(run)) continue;
      if (point_.done.count(run) != 0) {
        staleCheckpoints_.push_back(run);
        continue;
      }
      const std::string name = SweepCheckpointName(plan_, run);
      std::string error, reason;
      const auto bytes = ReadWhole(QString::fromStdString(name), error);
      if (!bytes) return Fail(error + "; wrote nothing", ExitOutputError);
      SweepRunAnnex annex;
      if (!CheckSweepCheckpoint(plan_, identity_, run, *bytes, annex, reason)) {
        return Fail(name + " is not a checkpoint of run " + std::to_string(run) + " of this sweep: " +
                        reason + "; remove it to run the run from step 0; wrote nothing",
                    ExitUsageError);
      }
      fromCheckpoint_.insert(run);
    }
    return ExitOk;
  }

  // The tables, continued after what was read back or begun with their
  // header, once the pictures and the checkpoint folder are known to take
  // files; then the checkpoints of runs done already go.
  int OpenOutputs() {
    std::string message;
    if (!plan_.snapshotPath.isEmpty() &&
        !CanWriteOutput(PictureName(plan_.snapshotPath, 0, plan_.steps, plan_.shard).toStdString(),
                        message)) {
      return Fail(message, ExitOutputError);
    }
    // The chart comes after every run: a folder it cannot go in is found now.
    if (!plan_.plotPath.isEmpty() && !CanWriteOutput(plotName_.toStdString(), message)) {
      return Fail(message, ExitOutputError);
    }
    if (!plan_.checkpointPath.isEmpty()) {
      if (!QDir().mkpath(plan_.checkpointPath)) {
        return Fail("cannot make the checkpoint folder " + plan_.checkpointPath.toStdString() +
                        "; wrote nothing",
                    ExitOutputError);
      }
      if (!CanWriteOutput(SweepCheckpointName(plan_, plan_.shard.index), message)) {
        return Fail(message, ExitOutputError);
      }
    }
    total_ = plan_.shard.RunsOf(runs_) - static_cast<std::int64_t>(point_.done.size());
    done_ = std::move(point_.done);
    const bool continueCsv = resuming_ && point_.csvBytes >= 0 && RegularFile(csvName_);
    if (!csvName_.isEmpty() && !Open(csv_, csvName_, continueCsv, point_.csvBytes,
                                     longTable_ ? LongHeader() : SeriesHeader())) {
      return Fail(error_, ExitOutputError);
    }
    if (!summaryName_.isEmpty() &&
        !Open(summary_, summaryName_, resuming_, point_.summaryBytes, Header())) {
      return Fail(error_, ExitOutputError);
    }
    for (const std::int64_t run : staleCheckpoints_) {
      if (!RemoveCheckpoint(run)) return Fail(error_, ExitOutputError);
    }
    return ExitOk;
  }

  // Removes the checkpoint of a run whose rows are written; false with
  // error_ set when it stays.
  bool RemoveCheckpoint(std::int64_t run) {
    const std::string name = SweepCheckpointName(plan_, run);
    if (std::remove(name.c_str()) == 0 || errno == ENOENT) return true;
    error_ = "cannot remove " + name + ", the checkpoint of finished run " + std::to_string(run) + ": " +
             SystemReason(errno);
    return false;
  }

  bool Open(GrowingFile& file, const QString& name, bool resume, std::int64_t keep,
            std::string_view header) {
    if (resume) return file.Continue(name.toStdString(), keep, error_);
    return file.Create(name.toStdString(), error_) && file.Append(header, error_);
  }

  // The line that says what this invocation runs.
  void Announce() {
    const Shard& shard = plan_.shard;
    // More shards (array tasks, say) than runs: said even when quiet, since
    // the task's success would otherwise look like work done.
    if (shard.RunsOf(runs_) == 0) {
      console_.Error("note: shard " + std::to_string(shard.index) + "/" + std::to_string(shard.count) +
                     " holds none of the sweep's " + std::to_string(runs_) +
                     " runs (more shards than runs): nothing to run; its tables hold their header only");
    }
    std::string scope = std::to_string(total_) + " runs of " + std::to_string(plan_.steps) + " steps";
    if (shard.count > 1) {
      scope += " (shard " + std::to_string(shard.index) + "/" + std::to_string(shard.count) +
               " of a sweep of " + std::to_string(runs_) + ")";
    }
    jobs_ = static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(plan_.jobs, total_)));
    scope += jobs_ == 1 ? " on 1 thread" : " on " + std::to_string(jobs_) + " threads";
    if (resuming_) {
      scope += "; " + std::to_string(done_.size()) + " already done in " + summaryName_.toStdString();
    }
    if (!fromCheckpoint_.empty()) {
      scope += "; " + std::to_string(fromCheckpoint_.size()) + " go on from their checkpoints in " +
               plan_.checkpointPath.toStdString();
    }
    console_.Note("running " + scope);
  }

  // Runs the runs on the workers until all are done, one fails or `stop`
  // says a signal came; returns that signal, 0 when none came.
  int RunAll(const volatile std::sig_atomic_t& stop) {
    begin_ = Clock::now();
    workPerRun_ = SitesOfAllRuns(plan_.axes) / static_cast<double>(runs_) * static_cast<double>(plan_.steps);
    slots_ = std::vector<RunInFlight>(static_cast<std::size_t>(jobs_));
    int signal = 0;
    try {
      RunOnWorkers(
          total_ > 0 ? jobs_ : 0, [this] { return NextRun(); },
          [this](int slot, std::int64_t run) { return Work(slot, run); },
          [&](bool done) {
            if (stop != 0 && signal == 0) {
              signal = static_cast<int>(stop);
              cancel_ = true;
            }
            if (console_.Due(finished_, total_) && !done) console_.Report(Figures());
          },
          cancel_);
    } catch (const std::system_error& failure) {
      // Not one worker thread could start: a failure like an unwritable
      // output, the tables kept as they are and the lock released.
      error_ = std::string("cannot start a thread for the runs: ") + failure.code().message();
    }
    return signal;
  }

  // What the sweep's end says, and its exit code.
  int Finish(int signal) {
    const double seconds = std::chrono::duration<double>(Clock::now() - begin_).count();
    if (!error_.empty()) {
      return Fail(error_ + " (" + std::to_string(finished_) + " runs finished and kept)", ExitOutputError);
    }
    if (finished_ < total_) {
      if (signal == 0) signal = SIGINT;  // cancelled without a failure: only a signal does that
      const std::int64_t kept = checkpointed_;
      console_.Note(std::string("stopped by ") + SignalName(signal) + ": " + std::to_string(finished_) +
                    " of " + std::to_string(total_) + " runs finished and kept" +
                    (kept > 0 ? "; " + std::to_string(kept) + " in flight checkpointed in " +
                                    plan_.checkpointPath.toStdString()
                              : std::string()) +
                    (summaryName_.isEmpty() ? std::string()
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
    if (!csvName_.isEmpty()) note += "; runs table " + OutputDisplayName(csvName_.toStdString());
    if (!summaryName_.isEmpty()) note += "; summary " + OutputDisplayName(summaryName_.toStdString());
    if (!plan_.plotPath.isEmpty()) note += "; chart " + plotName_.toStdString();
    console_.Note(note);
    return ExitOk;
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
        !RenderTableChart(table, plotName_, DefaultChartSize, bytes, reason)) {
      error_ = CannotWrite(plotName_.toStdString(), reason.toStdString());
      return false;
    }
    return WriteFileWhole(plotName_.toStdString(), bytes.toStdString(), error_);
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
      if (!refusal.isEmpty()) return "--plot " + plotName_.toStdString() + ": " + refusal.toStdString();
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
  // thread. Empty when the run was cancelled. Memory that runs out while the
  // run runs fails the sweep like an unwritable output: one line, the
  // finished runs kept, never an abort of the process from this thread.
  std::function<void()> Work(int slot, std::int64_t run) {
    RunInFlight& inFlight = slots_[static_cast<std::size_t>(slot)];
    inFlight.startNanoseconds = Nanoseconds(Clock::now());
    inFlight.step = 0;
    inFlight.run = run;
    std::string error;
    std::optional<RunRecord> record;
    try {
      if (onRunStart_) onRunStart_(run);
      record = RunOneRun(plan_, run, longTable_, identity_, fromCheckpoint_.count(run) != 0, cancel_,
                         inFlight, error);
    } catch (const std::bad_alloc&) {
      record.reset();
      error = "run " + std::to_string(run) + ": out of memory while it ran";
    }
    inFlight.run = -1;
    if (!record && error.empty()) {
      // Stopped: with a checkpoint folder its state is kept there.
      if (!plan_.checkpointPath.isEmpty()) ++checkpointed_;
      return {};
    }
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
        (summary_.IsOpen() && !summary_.Append(SummaryLine(record->outcome, runs_, identity_), error_))) {
      cancel_ = true;
      return;
    }
    if (!plan_.checkpointPath.isEmpty() && !RemoveCheckpoint(record->outcome.run)) {
      cancel_ = true;
      return;
    }
    if (!plan_.plotPath.isEmpty()) {
      summaryRows_ += QByteArray::fromStdString(SummaryLine(record->outcome, runs_, identity_));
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
  const RunStartHook& onRunStart_;
  const std::int64_t runs_;
  std::int64_t next_;  // the next run to look at; under the workers' lock
  const QString csvName_, summaryName_, plotName_;  // with {shard} replaced
  const bool longTable_;                 // the runs table has a run's columns
  const std::string identity_;           // SweepIdentityOf(plan_)
  ResumePoint point_;                    // what --resume found
  bool resuming_ = false;
  // Runs that go on from their checkpoints; read by the workers, fixed before they start.
  std::unordered_set<std::int64_t> fromCheckpoint_;
  std::vector<std::int64_t> staleCheckpoints_;  // of runs done already
  std::atomic<std::int64_t> checkpointed_{0};   // runs in flight stopped with a checkpoint
  int jobs_ = 1;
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

int RunSweep(const BatchPlan& plan, SweepConsole& console, const volatile std::sig_atomic_t& stop,
             const RunStartHook& onRunStart) {
  return Sweep(plan, console, onRunStart).Execute(stop);
}

}  // namespace coordgame
