/*
 * Handles the plot command from its arguments to the written chart file. Two early steps serve the
 * program's start: one decides from the raw argv whether charts are needed, the other sets up the
 * platform and the message filter before the application object exists. RunPlotCommand then parses
 * its options, reads one table, renders it to bytes in memory and writes them. It prints nothing
 * itself but returns the exit code and the text for its caller to show.
 */
#include "batch/plot_command.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <cstring>

#include "batch/batch_options.h"
#include "run/output_file.h"
#include "charts/chart_figures.h"
#include "charts/tables.h"

namespace coordgame {

bool ArgumentsNeedCharts(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "plot") == 0 || std::strcmp(argv[1], "validate") == 0)) {
    return true;
  }
  for (int i = 1; i < argc; ++i) {
    // Comparing 7 characters accepts --plot=run.png but not a longer option name that merely
    // starts with --plot.
    if (std::strcmp(argv[i], "--plot") == 0 || std::strncmp(argv[i], "--plot=", 7) == 0) return true;
  }
  return false;
}

namespace {

// Where DropRuntimeDirNote passes messages on. Null also means that the filter is not installed
// yet.
QtMessageHandler previousHandler = nullptr;

// Qt's note that XDG_RUNTIME_DIR is unset (usual for root and batch jobs)
// says nothing about the chart; everything else passes on.
void DropRuntimeDirNote(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR"))) return;
  previousHandler(type, context, message);
}

}  // namespace

void PreferOffscreenPlatform() {
  // A variable that is set but empty counts as unset here.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Installs the filter once. A second installation would return DropRuntimeDirNote itself as the
  // previous handler, and the filter would then call itself without end.
  if (previousHandler == nullptr) previousHandler = qInstallMessageHandler(DropRuntimeDirNote);
}

bool IsPlotCommand(const QStringList& arguments) {
  return arguments.size() > 1 && arguments[1] == QLatin1String("plot");
}

// Leaves `size` untouched on failure, so a default put there by the caller survives.
bool ParseChartSize(const QString& text, QSize& size, QString& error) {
  // At most six digits a side keep toInt() from overflowing; the range check below does the rest.
  static const QRegularExpression pattern(QStringLiteral("^(\\d{1,6})[xX](\\d{1,6})$"));
  const QRegularExpressionMatch match = pattern.match(text);
  // Text that does not match becomes 0 x 0, which the range check refuses, so one message covers
  // both bad form and bad range.
  const int width = match.hasMatch() ? match.captured(1).toInt() : 0;
  const int height = match.hasMatch() ? match.captured(2).toInt() : 0;
  if (width < 100 || height < 100 || width > 10000 || height > 10000) {
    error = QStringLiteral("--size is WIDTHxHEIGHT in pixels, 100 to 10000 each (like 1200x800), not \"%1\"")
                .arg(text);
    return false;
  }
  size = QSize(width, height);
  return true;
}

namespace {

PlotOutcome Outcome(int exitCode, const QString& text) {
  PlotOutcome outcome;
  outcome.exitCode = exitCode;
  outcome.text = text;
  return outcome;
}

// A table of kind Run must hold at least one run, because front() needs an element.
QString TableDescription(const Table& table) {
  switch (table.kind) {
    case TableKind::Run:
      return QStringLiteral("a run of %1 rows").arg(table.runs.front().steps.size());
    case TableKind::SweepRuns:
      return QStringLiteral("a sweep of %1 runs").arg(table.runs.size());
    case TableKind::Summary:
      return QStringLiteral("the summary of %1 runs").arg(table.summary.size());
  }
  return {};
}

}  // namespace

// The whole command line is checked before the table is opened, so a usage mistake is reported as
// such even when the table is unreadable too. Writing comes last, after everything else that can
// fail.
PlotOutcome RunPlotCommand(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Draws the chart of a table that coordgame-batch wrote, without running anything:\n"
      "  a run (step,c_sites,c_fraction): the C share against the step;\n"
      "  a sweep's runs (--csv of a sweep): every run's C share against the step;\n"
      "  a summary (--summary): the final C share and the half step against the one\n"
      "  parameter that varies, or a heat map of the final C share over two.\n"
      "The extension of the output chooses PNG or SVG.\n"
      "\n"
      "Example:\n"
      "  coordgame-batch plot -o summary.png summary.csv"));
  const QCommandLineOption help = parser.addHelpOption();
  parser.addOptions({
      {{QStringLiteral("o"), QStringLiteral("output")},
       QStringLiteral("The chart file to write: .png or .svg."),
       QStringLiteral("FILE")},
      {QStringLiteral("size"),
       QStringLiteral("The chart's size in pixels (default %1x%2).")
           .arg(DefaultChartSize.width())
           .arg(DefaultChartSize.height()),
       QStringLiteral("WxH")},
      {{QStringLiteral("q"), QStringLiteral("quiet")}, QStringLiteral("Say nothing unless it fails.")},
  });
  parser.addPositionalArgument(QStringLiteral("TABLE.csv"),
                               QStringLiteral("A run's, a sweep's runs or a summary table."));

  // The command's own arguments follow the word "plot".
  QStringList own = arguments.mid(2);
  // The parser takes the first entry as the program name and skips it, so the two leading words
  // are joined into one: "coordgame-batch plot", "-o", "a.png", "run.csv".
  own.prepend(arguments.value(0) + QStringLiteral(" plot"));
  // parse() only reports a mistake, whereas process() would print it and end the program before an
  // outcome could be returned.
  if (!parser.parse(own)) return Outcome(ExitUsageError, parser.errorText());
  // Help is answered before the checks for -o and the table, so that "plot --help" works alone.
  // addHelpOption() also accepts --help-all, which has to be asked for by name.
  if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
    PlotOutcome outcome = Outcome(ExitOk, parser.helpText());
    outcome.toStandardOutput = true;
    return outcome;
  }
  const QString output = parser.value(QStringLiteral("output"));
  // An absent -o and an empty value both end here.
  if (output.isEmpty()) {
    return Outcome(ExitUsageError, QStringLiteral("plot needs -o FILE.png or -o FILE.svg"));
  }
  const QStringList tables = parser.positionalArguments();
  if (tables.size() != 1) {
    return Outcome(ExitUsageError,
                   tables.isEmpty() ? QStringLiteral("plot needs the table to draw, like run.csv")
                                    : QStringLiteral("plot draws one table, not %1").arg(tables.size()));
  }
  QString error;
  ImageFormat format;
  // Refuses an unsupported extension before any reading or drawing. Only the check matters here:
  // RenderTableChart is given the path, not `format`.
  if (!ImageFormatForPath(output, format, error)) return Outcome(ExitUsageError, error);
  QSize size = DefaultChartSize;
  if (parser.isSet(QStringLiteral("size")) &&
      !ParseChartSize(parser.value(QStringLiteral("size")), size, error)) {
    return Outcome(ExitUsageError, error);
  }

  Table table;
  if (!ReadTableFile(tables.front(), table, error)) return Outcome(ExitOutputError, error);
  QByteArray bytes;
  if (!RenderTableChart(table, output, size, bytes, error)) {
    return Outcome(ExitOutputError, QStringLiteral("%1: %2").arg(tables.front(), error));
  }
  std::string writeError;
  // The conversion goes by length, so zero bytes inside a PNG are kept.
  if (!WriteFileWhole(output.toStdString(), bytes.toStdString(), writeError)) {
    return Outcome(ExitOutputError, QString::fromStdString(writeError));
  }
  if (parser.isSet(QStringLiteral("quiet"))) return Outcome(ExitOk, QString());
  return Outcome(ExitOk, QStringLiteral("wrote the chart of %1 to %2 (%3 x %4 pixels)")
                             .arg(TableDescription(table), output)
                             .arg(size.width())
                             .arg(size.height()));
}

}  // namespace coordgame
