#include "batch/batch_options.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <sched.h>

#include "batch/value_list.h"

namespace {

// A count given on the command line: digits only, within the 64-bit range.
bool ReadCount(const QCommandLineParser& parser, const QString& name, std::int64_t minimum,
               std::int64_t& value, QString& error) {
  if (!parser.isSet(name)) return true;
  const QString text = parser.value(name);
  bool ok = false;
  const qlonglong number = text.toLongLong(&ok);
  if (!ok || number < minimum) {
    error = QStringLiteral("--%1 needs a whole number of at least %2, not \"%3\"")
                .arg(name)
                .arg(minimum)
                .arg(text);
    return false;
  }
  value = number;
  return true;
}

ParsedArguments UsageError(const QString& text) {
  ParsedArguments result;
  result.action = ParsedArguments::Action::UsageError;
  result.text = text;
  return result;
}

// The parameter options and those of a sweep.
void AddSweepOptions(QCommandLineParser& parser) {
  const QString values = QStringLiteral("VALUES");
  const QString lists = QStringLiteral(
      " A list 0.2,0.5,0.6 or a range start:stop[:step] (step 1 when left out, stop included "
      "when on the grid) makes a sweep over every combination.");
  parser.addOptions({
      {QStringLiteral("side"), QStringLiteral("Lattice side L, from 4 to 16384 (default 420).") + lists, values},
      {QStringLiteral("temptation"), QStringLiteral("Payoff T of D meeting C (default 0.5)."), values},
      {QStringLiteral("sucker"), QStringLiteral("Payoff S of C meeting D (default -0.4)."), values},
      {QStringLiteral("noise"), QStringLiteral("Noise K > 0 (default 0.23)."), values},
      {QStringLiteral("initial-c"), QStringLiteral("Initial share of C, 0 to 1 (default 0.01)."), values},
      {QStringLiteral("seed"), QStringLiteral("Seed, 1 to 2147483646 (default 2593)."), values},
      {QStringLiteral("summary"),
       QStringLiteral("Write one row per run to FILE: run, parameters, steps, final C sites and "
                      "share, half_step (first step with at least half C), runs, lowest C share "
                      "and its step, seconds."),
       QStringLiteral("FILE")},
      {QStringLiteral("jobs"),
       QStringLiteral("Runs of a sweep at once (default: SLURM_CPUS_PER_TASK, else every core)."),
       QStringLiteral("N")},
      {QStringLiteral("shard"),
       QStringLiteral("Run only the runs whose number is I modulo N (default: from a Slurm array "
                      "task's SLURM_ARRAY_TASK_ID). {shard} in an output name becomes I."),
       QStringLiteral("I/N")},
      {QStringLiteral("resume"),
       QStringLiteral("Go on from the --summary an earlier run of this command left: skip its "
                      "runs, append the rest.")},
      {QStringLiteral("yes"),
       QStringLiteral("Run a sweep of more than 1,000,000 runs.")},
  });
}

bool ReadSweepOptions(const QCommandLineParser& parser, BatchPlan& plan, QString& error) {
  std::string message;
  coordgame::SweepAxes& axes = plan.axes;
  auto integers = [&](const char* name, std::vector<std::int32_t>& axis, auto set) {
    if (!parser.isSet(QLatin1String(name))) return true;
    const auto values = coordgame::ReadIntegerList(name, parser.value(QLatin1String(name)).toStdString(), message);
    if (!values) return false;
    axis.clear();
    for (const std::int64_t value : *values) {
      coordgame::Parameters parameters;
      set(parameters, value);
      if (value < INT32_MIN || value > INT32_MAX) set(parameters, value < 0 ? INT32_MIN : INT32_MAX);
      if (const std::string wrong = coordgame::ParameterError(parameters); !wrong.empty()) {
        message = "--" + std::string(name) + ": " + (value < INT32_MIN || value > INT32_MAX
                      ? std::string(name) + " is " + std::to_string(value) + ", out of range" : wrong);
        return false;
      }
      axis.push_back(static_cast<std::int32_t>(value));
    }
    return true;
  };
  auto reals = [&](const char* name, std::vector<double>& axis, auto set) {
    if (!parser.isSet(QLatin1String(name))) return true;
    const auto values = coordgame::ReadRealList(name, parser.value(QLatin1String(name)).toStdString(), message);
    if (!values) return false;
    for (const double value : *values) {
      coordgame::Parameters parameters;
      set(parameters, value);
      if (const std::string wrong = coordgame::ParameterError(parameters); !wrong.empty()) {
        message = "--" + std::string(name) + ": " + wrong;
        return false;
      }
    }
    axis = *values;
    return true;
  };
  using P = coordgame::Parameters;
  const bool ok =
      integers("side", axes.sides, [](P& p, std::int64_t v) { p.side = static_cast<std::int32_t>(v); }) &&
      reals("temptation", axes.temptations, [](P& p, double v) { p.temptation = v; }) &&
      reals("sucker", axes.suckers, [](P& p, double v) { p.sucker = v; }) &&
      reals("noise", axes.noises, [](P& p, double v) { p.noise = v; }) &&
      reals("initial-c", axes.initialCs, [](P& p, double v) { p.initialC = v; }) &&
      integers("seed", axes.seeds, [](P& p, std::int64_t v) { p.seed = static_cast<std::int32_t>(v); });
  if (!ok) {
    error = QString::fromStdString(message);
    return false;
  }

  plan.summaryPath = parser.value(QStringLiteral("summary"));
  if (parser.isSet(QStringLiteral("summary")) && plan.summaryPath.isEmpty()) {
    error = QStringLiteral("--summary needs a file name (or - for standard output)");
    return false;
  }
  if (parser.isSet(QStringLiteral("jobs"))) {
    std::int64_t jobs = 0;
    if (!ReadCount(parser, QStringLiteral("jobs"), 1, jobs, error)) return false;
    plan.jobs = static_cast<int>(std::min<std::int64_t>(jobs, 4096));
  }
  if (parser.isSet(QStringLiteral("shard"))) {
    const auto shard = coordgame::ReadShard(parser.value(QStringLiteral("shard")).toStdString(), message);
    if (!shard) {
      error = QString::fromStdString(message);
      return false;
    }
    plan.shard = *shard;
    plan.shardGiven = true;
  }
  plan.resume = parser.isSet(QStringLiteral("resume"));
  plan.yes = parser.isSet(QStringLiteral("yes"));
  if (plan.resume && plan.summaryPath.isEmpty()) {
    error = QStringLiteral("--resume needs --summary FILE: the summary tells which runs are done");
    return false;
  }
  if (plan.resume && plan.summaryPath == QLatin1String("-")) {
    error = QStringLiteral("--resume needs the --summary in a file, not standard output");
    return false;
  }

  const std::int64_t runs = coordgame::RunCount(axes);
  if (runs > coordgame::MaxRuns) {
    error = QStringLiteral("the sweep has more than %1 runs; no machine finishes that").arg(coordgame::MaxRuns);
    return false;
  }
  if (runs > MaxRunsUnasked && !plan.yes) {
    error = QStringLiteral("the sweep has %1 runs of %2 steps; add --yes if you mean it")
                .arg(runs)
                .arg(plan.steps);
    return false;
  }
  if (runs > 1 && !plan.snapshotPath.isEmpty() && !plan.snapshotPath.contains(QStringLiteral("{run}"))) {
    error = QStringLiteral("a sweep's pictures need {run} in the --snapshot name, or every run "
                           "would overwrite the one before");
    return false;
  }
  return true;
}

}  // namespace

bool IsSweep(const BatchPlan& plan) {
  return coordgame::RunCount(plan.axes) > 1 || !plan.summaryPath.isEmpty() || plan.shardGiven ||
         plan.resume;
}

bool ApplyEnvironment(BatchPlan& plan, const std::function<const char*(const char*)>& variable,
                      QString& error) {
  if (plan.jobs == 0) {
    if (const char* cpus = variable("SLURM_CPUS_PER_TASK")) {
      bool ok = false;
      plan.jobs = QByteArray(cpus).toInt(&ok);
      if (!ok || plan.jobs < 1) {
        error = QStringLiteral("SLURM_CPUS_PER_TASK is \"%1\", not a number of CPUs; give --jobs N")
                    .arg(QString::fromLocal8Bit(cpus));
        return false;
      }
    } else {
      cpu_set_t usable;
      plan.jobs = sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : 1;
    }
  }
  if (!plan.shardGiven) {
    std::string message;
    if (const auto shard = coordgame::ShardFromSlurm(variable, message)) {
      plan.shard = *shard;
      plan.shardGiven = true;
    } else if (!message.empty()) {
      error = QString::fromStdString(message);
      return false;
    }
  }
  return true;
}

ParsedArguments ParseBatchArguments(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Runs the coordination game without a window: the window's first run after program\n"
      "start (seed 2593, D dominance in the initial state), step for step the same.\n"
      "Writes the share of C over time as CSV and pictures of the lattice as PNG.\n"
      "Ctrl-C stops at the end of the current step and keeps what was written.\n"
      "\n"
      "Example:\n"
      "  coordgame-batch --steps 3000 --csv run.csv --snapshot 'lattice-{step}.png' "
      "--snapshot-every 500"));
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  parser.addOptions({
      {QStringLiteral("steps"),
       QStringLiteral("Monte Carlo steps of 176,400 updates to run (default 500000); 0 writes "
                      "the initial state only."),
       QStringLiteral("N")},
      {QStringLiteral("csv"),
       QStringLiteral("Write the C density over time to FILE (- for standard output): columns "
                      "step,c_sites,c_fraction; a row for step 0, every --every steps and the "
                      "last step."),
       QStringLiteral("FILE")},
      {QStringLiteral("every"), QStringLiteral("CSV row interval in steps (default 1)."),
       QStringLiteral("N")},
      {QStringLiteral("snapshot"),
       QStringLiteral("Write a PNG of the lattice after the last step to FILE. {step} in the "
                      "name stands for the step number."),
       QStringLiteral("FILE.png")},
      {QStringLiteral("snapshot-every"),
       QStringLiteral("Also write a PNG at step 0 and every N steps; needs {step} in the "
                      "--snapshot name."),
       QStringLiteral("N")},
      {QStringLiteral("region"),
       QStringLiteral("full (default): all 420 x 420 sites, one pixel each; corner: the "
                      "window's picture, the top-left 200 x 200 sites as 4 x 4 squares "
                      "(800 x 800 pixels)."),
       QStringLiteral("corner|full")},
      {{QStringLiteral("q"), QStringLiteral("quiet")},
       QStringLiteral("Show no progress; only errors.")},
  });
  AddSweepOptions(parser);

  if (!parser.parse(arguments)) return UsageError(parser.errorText());
  // --help-all (added by Qt beside --help) shows the same: this program has no
  // Qt options of its own worth listing.
  if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
    ParsedArguments result;
    result.action = ParsedArguments::Action::ShowHelp;
    result.text = parser.helpText();
    return result;
  }
  if (parser.isSet(version)) {
    ParsedArguments result;
    result.action = ParsedArguments::Action::ShowVersion;
    result.text = QCoreApplication::applicationName() + u' ' +
                  QCoreApplication::applicationVersion() + u'\n';
    return result;
  }
  if (!parser.positionalArguments().isEmpty()) {
    return UsageError(QStringLiteral("unexpected argument \"%1\"; coordgame-batch takes "
                                     "options only")
                          .arg(parser.positionalArguments().first()));
  }

  ParsedArguments result;
  result.action = ParsedArguments::Action::Run;
  BatchPlan& plan = result.plan;
  QString error;
  if (!ReadCount(parser, QStringLiteral("steps"), 0, plan.steps, error) ||
      !ReadCount(parser, QStringLiteral("every"), 1, plan.every, error) ||
      !ReadCount(parser, QStringLiteral("snapshot-every"), 1, plan.snapshotEvery, error)) {
    return UsageError(error);
  }
  plan.csvPath = parser.value(QStringLiteral("csv"));
  plan.snapshotPath = parser.value(QStringLiteral("snapshot"));
  plan.quiet = parser.isSet(QStringLiteral("quiet"));

  if (parser.isSet(QStringLiteral("csv")) && plan.csvPath.isEmpty()) {
    return UsageError(QStringLiteral("--csv needs a file name (or - for standard output)"));
  }
  if (parser.isSet(QStringLiteral("snapshot")) && plan.snapshotPath.isEmpty()) {
    return UsageError(QStringLiteral("--snapshot needs a file name"));
  }
  if (plan.snapshotEvery > 0) {
    if (plan.snapshotPath.isEmpty()) {
      return UsageError(QStringLiteral("--snapshot-every needs --snapshot FILE.png"));
    }
    if (!plan.snapshotPath.contains(QStringLiteral("{step}"))) {
      return UsageError(QStringLiteral("--snapshot-every needs {step} in the --snapshot name, "
                                       "or every picture would overwrite the one before"));
    }
  }
  if (parser.isSet(QStringLiteral("region"))) {
    const QString region = parser.value(QStringLiteral("region"));
    if (region == QLatin1String("corner")) {
      plan.region = Region::Corner;
    } else if (region == QLatin1String("full")) {
      plan.region = Region::Full;
    } else {
      return UsageError(
          QStringLiteral("--region is corner or full, not \"%1\"").arg(region));
    }
  }
  if (!ReadSweepOptions(parser, plan, error)) return UsageError(error);
  return result;
}
