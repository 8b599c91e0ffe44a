#include "batch/batch_options.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include "batch/parameter_options.h"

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

}  // namespace

ParsedArguments ParseBatchArguments(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Runs the coordination game without a window. With the default parameters it is the\n"
      "window's first run after program start (seed 2593, D dominance in the initial\n"
      "state), step for step the same; the parameter options change the game, and every\n"
      "run depends on its parameters only.\n"
      "Writes the share of C over time as CSV and pictures of the lattice as PNG.\n"
      "Ctrl-C stops at the end of the current step and keeps what was written.\n"
      "\n"
      "Example:\n"
      "  coordgame-batch --steps 3000 --csv run.csv --snapshot 'lattice-{step}.png' "
      "--snapshot-every 500\n"
      "  coordgame-batch --side 1024 --temptation 0.9 --sucker=-0.2 --steps 200 --csv -"));
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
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
      {{QStringLiteral("q"), QStringLiteral("quiet")},
       QStringLiteral("Show no progress; only errors.")},
  });
  parser.addOptions(coordgame::ParameterOptions());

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
  if (QString error = coordgame::ReadParameterOptions(parser, plan.parameters); !error.isEmpty()) {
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
  return result;
}
