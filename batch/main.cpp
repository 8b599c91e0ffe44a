#include <QCoreApplication>
#include <cstdio>
#include <unistd.h>

#include "batch/batch_options.h"
#include "batch/batch_run.h"
#include "batch/run_console.h"
#include "batch/stop_signal.h"

// coordgame-batch: the window's run without a window. QCoreApplication only:
// pictures are QImages, which need no display.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("coordgame-batch"));
  QCoreApplication::setApplicationVersion(QStringLiteral(COORDGAME_VERSION));

  const ParsedArguments parsed = ParseBatchArguments(QCoreApplication::arguments());
  switch (parsed.action) {
    case ParsedArguments::Action::ShowHelp:
    case ParsedArguments::Action::ShowVersion:
      std::fputs(parsed.text.toLocal8Bit().constData(), stdout);
      return ExitOk;
    case ParsedArguments::Action::UsageError:
      std::fprintf(stderr, "coordgame-batch: %s\nTry 'coordgame-batch --help' for the options.\n",
                   parsed.text.toLocal8Bit().constData());
      return ExitUsageError;
    case ParsedArguments::Action::Run:
      break;
  }

  InstallStopHandlers();
  const ProgressStyle style = parsed.plan.quiet           ? ProgressStyle::Off
                              : isatty(STDERR_FILENO) != 0 ? ProgressStyle::Bar
                                                           : ProgressStyle::Lines;
  RunConsole console(style, stderr);
  return RunBatch(parsed.plan, console, StopSignal);
}
