/*
 * Routes one command line to plotting, validating, merging, a sweep or a single run, and turns the
 * outcome into the process's exit code. The subcommands are tried first, and only what is left
 * goes through the ordinary option parser. A plan that parses then has the environment applied,
 * the stop handlers installed and a console style chosen, in that order, before anything runs.
 */
#include <QApplication>
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <system_error>
#include <unistd.h>

#include "batch/batch_options.h"
#include "batch/batch_run.h"
#include "batch/merge_command.h"
#include "run/output_file.h"
#include "batch/plot_command.h"
#include "batch/run_console.h"
#include "batch/stop_signal.h"
#include "batch/sweep_run.h"
#include "batch/validate_command.h"
#include "coordgame_version.h"

using namespace coordgame;

// coordgame-batch: the window's run without a window. QCoreApplication,
// since pictures are QImages, which need no display; a QApplication on the
// offscreen platform only when charts are drawn (Qt Charts needs Qt Widgets).
namespace {

int Main(int argc, char** argv) {
  // Decided from the raw argv, because the kind of application object must be known before one
  // exists to supply arguments().
  const bool charts = coordgame::ArgumentsNeedCharts(argc, argv);
  // Has to come before the QApplication is built, since its constructor is what loads the platform
  // plugin.
  if (charts) coordgame::PreferOffscreenPlatform();
  const std::unique_ptr<QCoreApplication> app =
      charts ? std::make_unique<QApplication>(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("coordgame-batch"));
  QCoreApplication::setApplicationVersion(QString::fromLatin1(coordgame::kVersion));

  if (coordgame::IsPlotCommand(QCoreApplication::arguments())) {
    const coordgame::PlotOutcome plot = coordgame::RunPlotCommand(QCoreApplication::arguments());
    if (plot.toStandardOutput) {
      std::fputs(plot.text.toLocal8Bit().constData(), stdout);
    } else if (!plot.text.isEmpty()) {
      std::fprintf(stderr, "coordgame-batch plot: %s\n", plot.text.toLocal8Bit().constData());
      if (plot.exitCode == ExitUsageError) {
        std::fputs("Try 'coordgame-batch plot --help' for the options.\n", stderr);
      }
    }
    return plot.exitCode;
  }

  QStringList arguments = QCoreApplication::arguments();
  if (coordgame::IsValidateCommand(arguments)) return coordgame::RunValidateCommand(arguments, stdout, stderr);
  // The word is removed so that the merge parser sees the program name followed by options and
  // files; left in, "merge" would count as the first input file.
  if (arguments.size() > 1 && arguments[1] == QLatin1String("merge")) {
    arguments.removeAt(1);
    return coordgame::RunMergeCommand(arguments, stderr);
  }
  const ParsedArguments parsed = ParseBatchArguments(arguments);
  switch (parsed.action) {
    case ParsedArguments::Action::ShowHelp:
    case ParsedArguments::Action::ShowVersion: {
      std::string error;
      // Goes through the output writer rather than fputs, so that a failed write of the help or
      // version text is reported and changes the exit code.
      if (!coordgame::WriteFileWhole("-", parsed.text.toLocal8Bit().toStdString(), error)) {
        std::fprintf(stderr, "coordgame-batch: %s\n", error.c_str());
        return ExitOutputError;
      }
      return ExitOk;
    }
    case ParsedArguments::Action::UsageError:
      std::fprintf(stderr, "coordgame-batch: %s\nTry 'coordgame-batch --help' for the options.\n",
                   parsed.text.toLocal8Bit().constData());
      return ExitUsageError;
    case ParsedArguments::Action::Run:
      break;
  }

  BatchPlan plan = parsed.plan;
  QString error;
  if (!ApplyEnvironment(plan, [](const char* name) { return std::getenv(name); }, error)) {
    std::fprintf(stderr, "coordgame-batch: %s\n", error.toLocal8Bit().constData());
    return ExitUsageError;
  }
  // Installed only once a run or sweep is certain; plot, validate and merge have returned by now.
  // Both kinds of run are handed the same StopSignal.
  InstallStopHandlers();
  // Quiet wins over everything. Otherwise the test is on stderr, where the progress goes, so a CSV
  // piped from stdout still leaves a bar on the terminal.
  const ProgressStyle style = parsed.plan.quiet           ? ProgressStyle::Off
                              : isatty(STDERR_FILENO) != 0 ? ProgressStyle::Bar
                                                           : ProgressStyle::Lines;
  if (IsSweep(plan)) {
    coordgame::SweepConsole console(style, stderr);
    return coordgame::RunSweep(plan, console, StopSignal);
  }
  RunConsole console(style, stderr);
  return RunBatch(plan, console, StopSignal);
}

}  // namespace

// Memory that runs out anywhere (a table too large to merge, a lattice on a
// crowded node) ends the program with one line and exit code 1, not an abort.
int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const std::bad_alloc&) {
    // A fixed string, so that reporting the shortage does not itself have to build a message in
    // memory.
    std::fputs("coordgame-batch: out of memory; nothing more was written\n", stderr);
    return ExitOutputError;
  } catch (const std::system_error& failure) {
    // A thread or another resource the system refused, wherever it was asked.
    std::fprintf(stderr, "coordgame-batch: %s; nothing more was written\n", failure.code().message().c_str());
    return ExitOutputError;
  }
}
