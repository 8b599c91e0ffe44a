/*
 * Starts the Qt lab: refuses to run without a display, parses the command line, shows the window
 * and hands control to the event loop, whose result becomes the exit status. A FILE that cannot be
 * opened does not end the program: the error goes to stderr at once and into a message box once
 * the loop runs. Status 1 means no display, 2 more than one file.
 */
#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "coordgame_version.h"
#include "lab/lab_window.h"

// coordgame-lab [FILE]: the lab, with the parameters, saved state or checkpoint in FILE if given.
int main(int argc, char** argv) {
  // Must come before QApplication, whose constructor aborts the process when it cannot reach a
  // display. A set QT_QPA_PLATFORM skips the test, since a platform such as offscreen needs none.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr &&
      std::getenv("WAYLAND_DISPLAY") == nullptr) {
    std::fputs("coordgame-lab: cannot open a window: no display (neither DISPLAY nor "
               "WAYLAND_DISPLAY is set)\n",
               stderr);
    return 1;
  }
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("coordgame-lab"));
  QApplication::setApplicationVersion(QString::fromLatin1(coordgame::kVersion));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "The coordination game's lab: watch a run at the pace you choose, pause, step, change "
      "the parameters and save what you see."));
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addPositionalArgument(QStringLiteral("FILE"),
                               QStringLiteral("Parameters (File > Save parameters), a state the lab saved (File > "
                                              "Save state) or a checkpoint of coordgame-batch (--checkpoint), "
                                              "told apart by content."));
  // Exits by itself after --help, --version or an unknown option.
  parser.process(application);
  if (parser.positionalArguments().size() > 1) {
    std::fputs("coordgame-lab: at most one file, please\n", stderr);
    return 2;
  }

  coordgame::LabWindow window;
  window.show();
  if (!parser.positionalArguments().isEmpty()) {
    QString error;
    if (!window.OpenFile(parser.positionalArguments().first(), error)) {
      std::fprintf(stderr, "coordgame-lab: %s\n", qPrintable(error));
      // Shown once the window is up; the lab goes on with the specified run.
      QTimer::singleShot(0, &window, [&window, error] {
        // The lambda holds its own copy of error, because the block that declares it is left
        // before exec() runs the timer.
        QMessageBox::warning(&window, QStringLiteral("Open"),
                             error + QStringLiteral("\n\nThe lab starts with the specified run."));
      });
    }
  }
  return application.exec();
}
