/*
 * Turns the command line into a BatchPlan, or into a help, version or usage text that the caller
 * shows. ParseBatchArguments registers the options, lets Qt split the arguments, then runs the
 * readers, each of which fills its part of one plan and stops at the first fault by returning
 * false with a sentence in `error`. The order of the readers matters: the sweep checks use the
 * step count and picture name read before them, and the checkpoint checks use the --csv name and
 * the answer of IsSweep. ApplyEnvironment is a second stage, called on a finished plan, that
 * settles the thread count and the shard where the command line left them open.
 */
#include "batch/batch_options.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QCoreApplication>
#include <QRegularExpression>
#include <limits>
#include <sched.h>

#include "batch/parameter_options.h"
#include "batch/value_list.h"
#include "model/parameters.h"

namespace coordgame {

namespace {

// A count given on the command line: digits only, within the 64-bit range.
bool ReadCount(const QCommandLineParser& parser, const QString& name, std::int64_t minimum,
               std::int64_t& value, QString& error) {
  // An option that is not given leaves `value` alone, so the default already in the plan stands.
  if (!parser.isSet(name)) return true;
  const QString text = parser.value(name);
  bool ok = false;
  const qlonglong number = text.toLongLong(&ok);
  // The conversion fails alike for "12x" and for a number beyond 64 bits. This pattern tells them
  // apart: 99999999999999999999 is all digits and gets the "too large" message, while "12x" falls
  // through to the one about whole numbers.
  static const QRegularExpression digits(QStringLiteral("^\\+?[0-9]+$"));
  if (!ok && digits.match(text.trimmed()).hasMatch()) {
    error = QStringLiteral("--%1 is too large: at most %2, not \"%3\"")
                .arg(name)
                .arg(std::numeric_limits<qlonglong>::max())
                .arg(text);
    return false;
  }
  // A failed conversion gives 0, which would pass a minimum of 0 such as that of --steps, so `ok`
  // has to be tested as well as the range.
  if (!ok || number < minimum) {
    error = QStringLiteral("--%1 needs a whole number of at least %2, not \"%3\"")
                .arg(name)
                .arg(minimum)
                .arg(text);
    return false;
  }
  // Written only after both tests, so a refused count does not touch the plan's field.
  value = number;
  return true;
}

// "90", "90s", "30m", "2h": seconds, at least 1.
bool ReadDuration(const QString& text, double& seconds) {
  // The pattern admits no sign, exponent, space or capital unit: "1.5h" matches, ".5h" and "30M"
  // do not. The unit group may be empty but still counts as captured.
  static const QRegularExpression form(QStringLiteral("^([0-9]+(?:\\.[0-9]+)?)([smh]?)$"));
  const QRegularExpressionMatch match = form.match(text);
  if (!match.hasMatch()) return false;
  const QString unit = match.captured(2);
  // An empty unit and "s" both end at the factor 1.
  const double scale = unit == QLatin1String("h") ? 3600.0 : unit == QLatin1String("m") ? 60.0 : 1.0;
  // "1.5h" gives 1.5 * 3600 = 5400 s; "0.01m" gives 0.6 s and is refused below. `seconds` is
  // overwritten even then, so a caller must not use it after false. The upper bound also turns
  // away a number too long for a double.
  seconds = match.captured(1).toDouble() * scale;
  return seconds >= 1.0 && seconds < 1e9;
}

// The sweep's own rules for --checkpoint and --restart: a sweep's
// --checkpoint names a folder for its runs' checkpoints, and a sweep goes on
// with --resume, not --restart.
bool CheckSweepCheckpointOptions(const BatchPlan& plan, QString& error) {
  // Tested first, so a sweep given both options hears about --restart before anything is said
  // about its folder.
  if (!plan.restartPath.isEmpty()) {
    error = QStringLiteral("--restart is for a single run; a sweep goes on from the checkpoints in "
                           "its --checkpoint DIR/ with --resume");
  } else if (!plan.checkpointPath.isEmpty() && !plan.checkpointPath.endsWith(u'/') &&
             !QFileInfo(plan.checkpointPath).isDir()) {
    // A name ending in a slash passes whether or not the folder exists yet; without the slash it
    // passes only if it already is a folder. Thus "cp/" is accepted in an empty directory and "cp"
    // is not.
    error = QStringLiteral("a sweep's --checkpoint names a folder, such as %1/, in which each run "
                           "in flight keeps its own checkpoint")
                .arg(plan.checkpointPath);
  }
  // Success is read off `error`, so it must be empty when this is called.
  return error.isEmpty();
}

// Reads --checkpoint, its intervals and --restart; `sweep` when the plan is
// a sweep, whose --checkpoint names a folder for its runs' checkpoints.
bool ReadCheckpointOptions(const QCommandLineParser& parser, BatchPlan& plan, bool sweep, QString& error) {
  // An option that is not given reads as an empty string, which the plan takes as "no checkpoint".
  // That is why the tests below ask isSet as well, to tell it from an empty name that was typed.
  plan.checkpointPath = parser.value(QStringLiteral("checkpoint"));
  plan.restartPath = parser.value(QStringLiteral("restart"));
  // The minimum of 1 keeps 0 free to mean "no interval in steps".
  if (!ReadCount(parser, QStringLiteral("checkpoint-every"), 1, plan.checkpointEvery, error)) {
    return false;
  }
  if (parser.isSet(QStringLiteral("checkpoint-interval")) &&
      !ReadDuration(parser.value(QStringLiteral("checkpoint-interval")), plan.checkpointInterval)) {
    error = QStringLiteral("--checkpoint-interval needs a duration of at least 1 s such as 90s, "
                           "30m or 2h, not \"%1\"")
                .arg(parser.value(QStringLiteral("checkpoint-interval")));
    return false;
  }
  // Both fields start at 0 and the readers accept nothing below 1, so a positive value means that
  // the option was given.
  const bool timed = plan.checkpointEvery > 0 || plan.checkpointInterval > 0;
  if (parser.isSet(QStringLiteral("checkpoint")) && plan.checkpointPath.isEmpty()) {
    // Comes before the test of the intervals, so that an empty name is reported as such even when
    // an interval is given too.
    error = QStringLiteral("--checkpoint needs a file name");
  } else if (timed && plan.checkpointPath.isEmpty()) {
    error = QStringLiteral("--checkpoint-every and --checkpoint-interval need --checkpoint FILE");
  } else if (parser.isSet(QStringLiteral("restart")) && plan.restartPath.isEmpty()) {
    error = QStringLiteral("--restart needs a checkpoint file");
  } else if (!plan.checkpointPath.isEmpty() && plan.checkpointPath == QLatin1String("-")) {
    error = QStringLiteral("--checkpoint needs a file, not standard output");
  } else if (sweep && !CheckSweepCheckpointOptions(plan, error)) {
    // The check has already put its sentence in `error`. When it passes, the whole condition is
    // false and the tests after it still run for the sweep.
    return false;
  } else if (!plan.restartPath.isEmpty() && plan.csvPath == QLatin1String("-")) {
    // Only a single run can get here, because the sweep check above refuses every --restart.
    error = QStringLiteral("--restart appends to the --csv file and cannot append to standard output");
  } else if (!sweep && !plan.checkpointPath.isEmpty() && plan.csvPath == QLatin1String("-")) {
    // A sweep's rows reach the table only once a run is complete: nothing
    // to keep in step.
    error = QStringLiteral("--checkpoint keeps the --csv file in step and needs it in a file, "
                           "not standard output");
  }
  return error.isEmpty();
}

// Makes the result for a refused command line. Its plan is a fresh default one, so nothing the
// readers had filled in before the fault reaches the caller.
ParsedArguments UsageError(const QString& text) {
  ParsedArguments result;
  result.action = ParsedArguments::Action::UsageError;
  result.text = text;
  return result;
}

// The parameter options and those of a sweep.
void AddSweepOptions(QCommandLineParser& parser) {
  // The entries without a value name, resume and yes, are plain switches; the others take the next
  // argument or the text after "=" as their value.
  parser.addOptions({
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

// The values of one parameter option: one value, read as the single run
// reads it, or a list. Each value is checked against the row's rule as it
// was read, never formatted and read again.
bool ReadAxis(const QCommandLineParser& parser, const ParameterRow& row, std::vector<double>& axis,
              std::string& error) {
  const QString name = QLatin1String(row.option);
  // Leaves the axis as the plan holds it, so an option that is not given adds no values to the
  // sweep.
  if (!parser.isSet(name)) return true;
  const QString text = parser.value(name);
  const std::string option = "--" + std::string(row.option) + ": ";
  if (!text.contains(u',') && !text.contains(u':')) {
    // A scratch set of parameters: ReadParameter fills in the row's field and Get takes it out
    // again as the axis's one value.
    Parameters parameters;
    error = ReadParameter(row, text.toStdString(), parameters);
    if (!error.empty()) error = option + error;
    // Assigned even when the value was refused, so after false the axis means nothing and the plan
    // has to be dropped, as ParseBatchArguments does.
    axis = {row.Get(parameters)};
    return error.empty();
  }
  // "-0,4" is a list of -0 and 4, but more likely -0.4 written with a
  // decimal comma; refuse rather than guess.
  static const QRegularExpression decimalComma(QStringLiteral("^[+-]?[0-9]+,[0-9]+$"));
  // Rows of whole numbers are exempt, since a decimal comma makes no sense there: a seed list
  // "1,4" is plain. For the others, only a single comma between two whole numbers is doubtful;
  // "0.2,0.5" and "1,2,3" go on to the list reader.
  if (!row.IsWhole() && decimalComma.match(text).hasMatch()) {
    QString point = text;
    point.replace(u',', u'.');
    // For "0,4" the message offers "0.4" as the number and "0.0,4" as the list. The added ".0"
    // keeps the second form from matching the pattern above, so typing it as advised is accepted
    // as a list.
    error = QStringLiteral("--%1 %2 is a list of two whole numbers, or %3 written with a decimal "
                           "comma; write %3 for the number, or %4 for the list")
                .arg(name, text, point, QString(text).replace(u',', QStringLiteral(".0,")))
                .toStdString();
    return false;
  }
  std::optional<std::vector<double>> values;
  // Each reader returns the values, or nothing after a fault; whole numbers are then widened,
  // because an axis stores doubles whatever the parameter.
  if (row.IsWhole()) {
    const auto whole = ReadIntegerList(row.option, text.toStdString(), error);
    if (whole) values = std::vector<double>(whole->begin(), whole->end());
  } else {
    values = ReadRealList(row.option, text.toStdString(), error);
  }
  // Relies on the list reader having put its sentence in `error`.
  if (!values) return false;
  for (const double value : *values) {
    // The list readers get only the option's name and its text, so the row's own limits are
    // applied here, and one value outside them refuses the whole list.
    if (!row.Allows(value)) {
      error = option + row.Rule(row.FormatValue(value));
      return false;
    }
  }
  // Moved in only once every value has passed, so a refused list leaves the axis unchanged.
  axis = std::move(*values);
  return true;
}

// The parameter options: one value each, or an axis of a sweep.
bool ReadSweepAxes(const QCommandLineParser& parser, BatchPlan& plan, QString& error) {
  std::string message;
  for (const ParameterRow& row : ParameterTable()) {
    // Of hands out the plan's own axis by reference, so ReadAxis writes straight into the plan.
    if (!ReadAxis(parser, row, plan.axes.Of(row.field), message)) {
      error = QString::fromStdString(message);
      return false;
    }
  }
  // A single run's parameters; run 0 of a sweep.
  plan.parameters = coordgame::RunParameters(plan.axes, 0);
  return true;
}

// --summary, --jobs, --shard, --resume and --yes.
bool ReadSweepRunOptions(const QCommandLineParser& parser, BatchPlan& plan, QString& error) {
  // Must be set before IsSweep is asked, since a summary makes even one run a sweep.
  plan.summaryPath = parser.value(QStringLiteral("summary"));
  if (parser.isSet(QStringLiteral("summary")) && plan.summaryPath.isEmpty()) {
    error = QStringLiteral("--summary needs a file name (or - for standard output)");
    return false;
  }
  if (parser.isSet(QStringLiteral("jobs"))) {
    std::int64_t jobs = 0;
    if (!ReadCount(parser, QStringLiteral("jobs"), 1, jobs, error)) return false;
    // The cap is applied in 64 bits, before the cast, so 5000000000 becomes 4096 instead of
    // overflowing an int. Without --jobs the field stays 0, which tells ApplyEnvironment to
    // choose.
    plan.jobs = static_cast<int>(std::min<std::int64_t>(jobs, 4096));
  }
  if (parser.isSet(QStringLiteral("shard"))) {
    std::string message;
    const auto shard = coordgame::ReadShard(parser.value(QStringLiteral("shard")).toStdString(), message);
    if (!shard) {
      error = QString::fromStdString(message);
      return false;
    }
    plan.shard = *shard;
    // Has two effects: IsSweep answers true even for one run, and ApplyEnvironment leaves the
    // shard alone instead of taking one from Slurm.
    plan.shardGiven = true;
  }
  plan.resume = parser.isSet(QStringLiteral("resume"));
  plan.yes = parser.isSet(QStringLiteral("yes"));
  // An absent --summary and an empty path look the same here, which is enough: neither can tell
  // which runs are done.
  if (plan.resume && plan.summaryPath.isEmpty()) {
    error = QStringLiteral("--resume needs --summary FILE: the summary tells which runs are done");
    return false;
  }
  if (plan.resume && plan.summaryPath == QLatin1String("-")) {
    error = QStringLiteral("--resume needs the --summary in a file, not standard output");
    return false;
  }
  return true;
}

// What a sweep of this size needs: --yes beyond a million runs, {run} in a
// picture's name.
bool CheckSweepSize(const BatchPlan& plan, QString& error) {
  const std::int64_t runs = coordgame::RunCount(plan.axes);
  // This limit comes first because --yes does not lift it; it lifts only the next one.
  if (runs > coordgame::MaxRuns) {
    error = QStringLiteral("the sweep has more than %1 runs; no machine finishes that").arg(coordgame::MaxRuns);
    return false;
  }
  // Exactly 1,000,000 runs still start without --yes; 1,000,001 do not.
  if (runs > MaxRunsUnasked && !plan.yes) {
    error = QStringLiteral("the sweep has %1 runs of %2 steps; add --yes if you mean it")
                .arg(runs)
                .arg(plan.steps);
    return false;
  }
  // A sweep of one run, as --summary alone makes, has one set of pictures and needs no {run}.
  if (runs > 1 && !plan.snapshotPath.isEmpty() && !plan.snapshotPath.contains(QStringLiteral("{run}"))) {
    error = QStringLiteral("a sweep's pictures need {run} in the --snapshot name, or every run "
                           "would overwrite the one before");
    return false;
  }
  return true;
}

// Runs the three stages in the order they depend on each other: the size check needs the axes from
// the first and the --yes from the second. The && stops at the first fault, so its message is not
// overwritten.
bool ReadSweepOptions(const QCommandLineParser& parser, BatchPlan& plan, QString& error) {
  return ReadSweepAxes(parser, plan, error) && ReadSweepRunOptions(parser, plan, error) &&
         CheckSweepSize(plan, error);
}

// The program's description and the options of a single run, in the order
// --help lists them.
void AddRunOptions(QCommandLineParser& parser) {
  // The defaults and the order of the parameters are spelled out by hand in this text, so a change
  // to either has to be repeated here.
  parser.setApplicationDescription(QStringLiteral(
      "Runs the coordination game without a window. With the default parameters it is the\n"
      "window's first run after program start (seed 2593, D dominance in the initial\n"
      "state), step for step the same; the parameter options change the game, and every\n"
      "run depends on its parameters only.\n"
      "Writes the share of C over time as CSV and pictures of the lattice as PNG.\n"
      "Ctrl-C stops at the end of the current step and keeps what was written.\n"
      "\n"
      "Every parameter option also takes a list 0.2,0.5,0.6 or a range start:stop[:step]\n"
      "(step 1 when left out): a sweep over every combination, its runs numbered in the\n"
      "order side, temptation, sucker, noise, initial-c, seed (seed fastest). A sweep keeps\n"
      "whole runs only when stopped and --resume goes on. 'coordgame-batch merge -o OUT\n"
      "[--runs N] FILE...' joins the tables of a sweep's shards (merge --help);\n"
      "'coordgame-batch validate [--quick] [-o CHART] [--threads N]' checks the physics\n"
      "against exact results of the 2-D Ising model (validate --help).\n"
      "\n"
      "Examples:\n"
      "  coordgame-batch --steps 3000 --csv run.csv --snapshot 'lattice-{step}.png' "
      "--snapshot-every 500\n"
      "  coordgame-batch --side 1024 --temptation 0.9 --sucker=-0.2 --steps 200 --csv -\n"
      "  coordgame-batch --temptation 0.30:0.70:0.05 --seed 1:20 --steps 5000 --every 10 "
      "--csv runs.csv --summary summary.csv\n"
      "  coordgame-batch merge -o summary.csv summary-*.csv"));
  // No option registers a default with Qt, and the readers count on that: an unset option must
  // read as empty. The defaults in force are those of BatchPlan; the texts here only repeat them.
  parser.addOptions({
      {QStringLiteral("steps"),
       QStringLiteral("Monte Carlo steps of L x L updates to run (default 500000); 0 writes "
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
       QStringLiteral("full (default): all L x L sites, one pixel each; corner: the "
                      "window's picture, the top-left 200 x 200 sites (all of them when L is "
                      "smaller) as 4 x 4 squares, 800 x 800 pixels for L >= 200."),
       QStringLiteral("corner|full")},
      {QStringLiteral("plot"),
       QStringLiteral("Draw a chart when the run ends (.png or .svg by the name): a single run's "
                      "C share against the step; a sweep's final C share against what varies."),
       QStringLiteral("FILE")},
      {QStringLiteral("measure-from"),
       QStringLiteral("Measure from this step on (the steps before it are equilibration): "
                      "means with error bars from a binning analysis, autocorrelation times, "
                      "chi and the Binder cumulant (default 0 once --measure-every is given)."),
       QStringLiteral("STEP")},
      {QStringLiteral("measure-every"),
       QStringLiteral("Measure every N steps from --measure-from on (default 1 once "
                      "--measure-from is given); the window needs at least two steps."),
       QStringLiteral("N")},
      {{QStringLiteral("q"), QStringLiteral("quiet")},
       QStringLiteral("Show no progress; only errors, warnings and a measured run's statistics.")},
      {QStringLiteral("checkpoint"),
       QStringLiteral("Keep the run's whole state in FILE: when stopped by a signal (INT, TERM, "
                      "HUP, USR1), every --checkpoint-every steps and every "
                      "--checkpoint-interval; removed when the run completes. --restart FILE "
                      "goes on from it. A sweep names a folder, DIR/, where each run in flight "
                      "keeps its own; --resume goes on from them."),
       QStringLiteral("FILE")},
      {QStringLiteral("checkpoint-every"), QStringLiteral("Checkpoint every N steps."),
       QStringLiteral("N")},
      {QStringLiteral("checkpoint-interval"),
       QStringLiteral("Checkpoint whenever this much time has passed: a number with s, m or h "
                      "(30m)."),
       QStringLiteral("DURATION")},
      {QStringLiteral("restart"),
       QStringLiteral("Go on from the checkpoint FILE, appending to the --csv it left, with the "
                      "same options."),
       QStringLiteral("FILE")},
  });
}

// Sets `error` and returns false.
bool Refuse(QString& error, const QString& text) {
  // Lets a check set its message and leave in a single return statement.
  error = text;
  return false;
}

// Every option once, and no word that is not an option.
bool CheckGivenOnce(const QCommandLineParser& parser, QString& error) {
  // Last-wins would silently drop what the user typed first.
  QStringList given;
  // Qt lists a name once for each time it was given, which is what makes repeats visible here. The
  // loop takes a copy because the name may be rewritten.
  for (QString name : parser.optionNames()) {
    // Both spellings are one option, so "-q --quiet" counts as given twice.
    if (name == QLatin1String("q")) name = QStringLiteral("quiet");
    if (given.contains(name)) {
      return Refuse(error, QStringLiteral("--%1 is given twice; give each option once").arg(name));
    }
    given << name;
  }
  // Catches a list broken by a space: "--seed 1, 2" gives "1," to the option and leaves "2" over
  // as a word of its own.
  if (!parser.positionalArguments().isEmpty()) {
    return Refuse(error, QStringLiteral("unexpected argument \"%1\"; coordgame-batch takes "
                                        "options only")
                             .arg(parser.positionalArguments().first()));
  }
  return true;
}

// The options of a single run besides its parameters and checkpoints.
bool ReadRunOptions(const QCommandLineParser& parser, BatchPlan& plan, QString& error) {
  // --steps may be 0, for the initial state alone. The two intervals start at 1; for pictures, 0
  // is the plan's own mark for "no interval" and cannot be typed. The || stops at the first fault
  // and so keeps its message.
  if (!ReadCount(parser, QStringLiteral("steps"), 0, plan.steps, error) ||
      !ReadCount(parser, QStringLiteral("every"), 1, plan.every, error) ||
      !ReadCount(parser, QStringLiteral("snapshot-every"), 1, plan.snapshotEvery, error)) {
    return false;
  }
  // Either option turns measuring on; the one left out keeps its default in the window.
  plan.measure = parser.isSet(QStringLiteral("measure-from")) || parser.isSet(QStringLiteral("measure-every"));
  if (!ReadCount(parser, QStringLiteral("measure-from"), 0, plan.window.from, error) ||
      !ReadCount(parser, QStringLiteral("measure-every"), 1, plan.window.every, error)) {
    return false;
  }
  if (plan.measure) {
    // Compares the window with the step count, so --steps has to be read before this. Without a
    // measuring option it is skipped, or the default window would be held against runs that
    // measure nothing.
    if (const std::string window = MeasurementWindowError(plan.window, plan.steps); !window.empty()) {
      return Refuse(error, QString::fromStdString(window));
    }
  }
  plan.csvPath = parser.value(QStringLiteral("csv"));
  plan.snapshotPath = parser.value(QStringLiteral("snapshot"));
  plan.plotPath = parser.value(QStringLiteral("plot"));
  plan.quiet = parser.isSet(QStringLiteral("quiet"));

  // An empty name is what a shell passes for --csv "$OUT" when OUT is unset; without this test the
  // run would quietly write no series.
  if (parser.isSet(QStringLiteral("csv")) && plan.csvPath.isEmpty()) {
    return Refuse(error, QStringLiteral("--csv needs a file name (or - for standard output)"));
  }
  if (parser.isSet(QStringLiteral("snapshot")) && plan.snapshotPath.isEmpty()) {
    return Refuse(error, QStringLiteral("--snapshot needs a file name"));
  }
  if (parser.isSet(QStringLiteral("plot"))) {
    // Only the part after the last dot counts, in either case: "run.v2.SVG" gives "svg". An empty
    // name has no suffix and is refused by the same test, so it needs none of its own.
    const QString suffix = QFileInfo(plan.plotPath).suffix().toLower();
    if (suffix != QLatin1String("png") && suffix != QLatin1String("svg")) {
      return Refuse(error, QStringLiteral("--plot needs a name ending in .png or .svg, not \"%1\"")
                               .arg(plan.plotPath));
    }
  }
  if (plan.snapshotEvery > 0) {
    if (plan.snapshotPath.isEmpty()) {
      return Refuse(error, QStringLiteral("--snapshot-every needs --snapshot FILE.png"));
    }
    // A sweep needs {run} in the name as well; that is left to CheckSweepSize, since the number of
    // runs is not known yet.
    if (!plan.snapshotPath.contains(QStringLiteral("{step}"))) {
      return Refuse(error, QStringLiteral("--snapshot-every needs {step} in the --snapshot name, "
                                          "or every picture would overwrite the one before"));
    }
  }
  if (parser.isSet(QStringLiteral("region"))) {
    if (plan.snapshotPath.isEmpty()) {
      return Refuse(error, QStringLiteral("--region shapes the pictures and needs --snapshot FILE.png"));
    }
    const QString region = parser.value(QStringLiteral("region"));
    // The match is exact, so "Corner" is refused. Without the option the plan keeps its default,
    // the full lattice.
    if (region == QLatin1String("corner")) {
      plan.region = Region::Corner;
    } else if (region == QLatin1String("full")) {
      plan.region = Region::Full;
    } else {
      return Refuse(error, QStringLiteral("--region is corner or full, not \"%1\"").arg(region));
    }
  }
  return true;
}

}  // namespace

// Reliable only once the axes and the sweep options have been read. With one value for each
// parameter and --summary given, the answer is yes: a sweep of one run.
bool IsSweep(const BatchPlan& plan) {
  return coordgame::RunCount(plan.axes) > 1 || !plan.summaryPath.isEmpty() || plan.shardGiven ||
         plan.resume;
}

// Expects a plan that ParseBatchArguments has accepted and fills only what is still open, so
// --jobs and --shard win over the environment. After false the plan may be half filled and must
// not be run.
bool ApplyEnvironment(BatchPlan& plan, const std::function<const char*(const char*)>& variable,
                      QString& error) {
  if (plan.jobs == 0) {
    if (const char* cpus = variable("SLURM_CPUS_PER_TASK")) {
      bool ok = false;
      // A variable that is set but empty is not null, so it comes here, fails the conversion and
      // is reported rather than treated as unset.
      plan.jobs = QByteArray(cpus).toInt(&ok);
      if (!ok || plan.jobs < 1) {
        error = QStringLiteral("SLURM_CPUS_PER_TASK is \"%1\", not a number of CPUs; give --jobs N")
                    .arg(QString::fromLocal8Bit(cpus));
        return false;
      }
    } else {
      cpu_set_t usable;
      // Counts the CPUs in the process's affinity mask, not those of the machine: a process bound
      // to 4 of 64 cores gets 4 threads. If the call fails, one thread is used.
      plan.jobs = sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : 1;
    }
  }
  // An array task splits a sweep only: a single run in each task (its seed
  // from SLURM_ARRAY_TASK_ID, say) runs whole, as it would anywhere else.
  if (!plan.shardGiven && IsSweep(plan)) {
    // There are three outcomes: a shard to take, a message saying why the values are refused, or
    // neither, in which case the sweep stays whole.
    std::string message;
    if (const auto shard = coordgame::ShardFromSlurm(variable, message)) {
      plan.shard = *shard;
      // From here on the shard counts as if it had been typed. The plan already was a sweep, so
      // the answer of IsSweep does not change.
      plan.shardGiven = true;
    } else if (!message.empty()) {
      error = QString::fromStdString(message);
      return false;
    }
  }
  return true;
}

// Answers help and version before the program's own checks, so "--help --steps x" still shows the
// help. An option Qt does not know is refused earlier, even beside --help.
ParsedArguments ParseBatchArguments(const QStringList& arguments) {
  QCommandLineParser parser;
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  AddRunOptions(parser);
  parser.addOptions(coordgame::ParameterOptions());
  AddSweepOptions(parser);

  // Qt's parse only reports a fault, where its process would print a message and end the program.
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
    // Name and version come from the application object, so the program has to set them before
    // this call.
    result.text = QCoreApplication::applicationName() + u' ' +
                  QCoreApplication::applicationVersion() + u'\n';
    return result;
  }
  ParsedArguments result;
  result.action = ParsedArguments::Action::Run;
  // A reference into the result, so that the readers fill the very plan that is returned.
  BatchPlan& plan = result.plan;
  QString error;
  // Repeats are refused before any value is read, because the readers see only the last one given.
  if (!CheckGivenOnce(parser, error) || !ReadRunOptions(parser, plan, error)) return UsageError(error);
  if (!ReadSweepOptions(parser, plan, error)) return UsageError(error);
  // IsSweep can be asked here because the axes, summary, shard and resume are now in the plan. It
  // decides whether --checkpoint is taken as a file or as a folder.
  if (!ReadCheckpointOptions(parser, plan, IsSweep(plan), error)) return UsageError(error);
  // A checkpoint holds the lattice, not the measurement's accumulated steps.
  if (plan.measure && (!plan.checkpointPath.isEmpty() || !plan.restartPath.isEmpty())) {
    return UsageError(QStringLiteral("--measure-from and --measure-every cannot be combined with "
                                     "--checkpoint or --restart: a checkpoint does not keep the "
                                     "measurement"));
  }
  // The plan may still hold 0 jobs; ApplyEnvironment has to settle that before a sweep runs.
  return result;
}

}  // namespace coordgame
