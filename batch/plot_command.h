#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QStringList>

// coordgame-batch plot -o FILE [--size WxH] TABLE.csv: the chart of a table
// that a run or a sweep already wrote (a run's time series, a sweep's runs or
// its summary), drawn offscreen, without running anything.

namespace coordgame {

// Whether the command line asks for a chart: the plot command, validate, or --plot
// for a run. Such a process needs a QApplication (Qt Charts draws with Qt
// Widgets); every other one keeps to a QCoreApplication.
bool ArgumentsNeedCharts(int argc, char** argv);

// Chooses Qt's offscreen platform unless QT_QPA_PLATFORM names one, so that
// charts are drawn the same with or without a display, and keeps Qt's note
// about an unset XDG_RUNTIME_DIR off standard error. Call it before the
// QApplication is made.
void PreferOffscreenPlatform();

// Whether the arguments (the program name first) are the plot command.
bool IsPlotCommand(const QStringList& arguments);

// What the plot command did: its exit code (ExitOk, ExitOutputError for a
// table that cannot be read or charted or a file that cannot be written,
// ExitUsageError for a mistake on the command line) and the text to show:
// the help on standard output, otherwise one line for standard error.
struct PlotOutcome {
  int exitCode = 0;
  QString text;
  bool toStandardOutput = false;
};

// Runs the plot command (arguments: the program name, "plot", then its
// own). The chart is drawn whole in memory before its file is written, so a
// failure leaves no file, and a file that existed keeps its content.
PlotOutcome RunPlotCommand(const QStringList& arguments);

// "1200x800" as a size of 100 to 10,000 pixels a side.
bool ParseChartSize(const QString& text, QSize& size, QString& error);

}  // namespace coordgame
