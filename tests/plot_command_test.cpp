/*
 * Tests the plot command in two ways: by calling RunPlotCommand inside the test process and by
 * starting the real program. The fixture writes a well-formed and a malformed table into a
 * temporary directory, and the tests pass those files as arguments and check the exit code, the
 * one line of text and the chart file. The drawn picture is checked against a figure built from
 * the same table in memory, which tells where the line must run.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QChart>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <string>

#include "batch/batch_options.h"
#include "charts/chart_figures.h"
#include "charts/chart_style.h"
#include "batch/plot_command.h"
#include "charts/tables.h"

using namespace coordgame;

namespace {

// Never destroyed: Qt cannot be taken down safely once main has returned. A
// global, so that leak checkers see it as reachable.
QApplication* PlotApplication = nullptr;

class PlotCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // Static because QApplication keeps a reference to argc and uses argv for as long as it
    // exists, well beyond this call.
    static int argc = 1;
    static char name[] = "plot_command_test";
    static char* argv[] = {name, nullptr};
    // A process can have only one QApplication, so the first test creates it and later ones reuse
    // it.
    if (PlotApplication == nullptr) PlotApplication = new QApplication(argc, argv);
    ASSERT_TRUE(dir_.isValid());
    // A run that invades around step 300, as the runner writes it.
    QByteArray text = "step,c_sites,c_fraction\n";
    for (int step = 0; step <= 2000; step += 5) {
      // A logistic curve centred on step 300: there the exponent is 0, the share exactly 1/2 and
      // the count 88200 of 176400. The drawing test looks for the line at that point. Steps 0 to
      // 2000 by 5 make 401 rows, the number the program test expects in the message.
      const double share = 1.0 / (1.0 + std::exp(-(step - 300) / 40.0));
      const int sites = static_cast<int>(std::lround(share * 176400));
      text += QByteArray::number(step) + ',' + QByteArray::number(sites) + ',' +
              QByteArray::number(sites / 176400.0, 'f', 8) + '\n';
    }
    Write(QStringLiteral("run.csv"), text);
    Write(QStringLiteral("bad.csv"), "step,c_sites,c_fraction\n0,1721,0.0097x\n5,932,0.005\n");
  }

  QString Path(const QString& name) const { return dir_.filePath(name); }

  // Replaces the content of an existing file. A failed ASSERT here leaves only this function; the
  // calling test continues with the failure recorded.
  void Write(const QString& name, const QByteArray& text) const {
    QFile file(Path(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  }

  // Puts the program name and the subcommand in front, as they would stand on a real command line.
  PlotOutcome Plot(const QStringList& arguments) const {
    return RunPlotCommand(QStringList{QStringLiteral("coordgame-batch"), QStringLiteral("plot")} + arguments);
  }

  // Each test has its own fixture object and so its own directory, which is removed with its files
  // when the object is destroyed.
  QTemporaryDir dir_;
};

// The chart of a file lands where the chart of the same table in memory
// does, at the size asked for.
TEST_F(PlotCommand, DrawsTheTableOfAFileAtTheSizeAskedFor) {
  const PlotOutcome outcome = Plot({QStringLiteral("-o"), Path(QStringLiteral("run.png")),
                                    QStringLiteral("--size"), QStringLiteral("900x600"),
                                    Path(QStringLiteral("run.csv"))});
  ASSERT_EQ(outcome.exitCode, ExitOk) << outcome.text.toStdString();
  EXPECT_TRUE(outcome.text.contains(QStringLiteral("(900 x 600 pixels)"))) << outcome.text.toStdString();
  const QImage image(Path(QStringLiteral("run.png")), "PNG");
  ASSERT_EQ(image.size(), QSize(900, 600));

  Table table;
  QString error;
  ASSERT_TRUE(ReadTableFile(Path(QStringLiteral("run.csv")), table, error));
  std::unique_ptr<Figure> figure = BuildTableFigure(table, error);
  ASSERT_NE(figure, nullptr);
  // Positions depend on the chart's size, so the figure is laid out at the size of the file before
  // a point is mapped.
  figure->Layout(QSize(900, 600));
  QChart* chart = figure->charts()[0];
  const QPoint at = chart->mapToPosition({300.0, 0.5}, chart->series().front()).toPoint();
  bool found = false;
  // Searches the 5 x 5 pixels around the expected point, to allow for rounding. The differences in
  // red, green and blue may add up to less than 40, since antialiasing blends the line with its
  // background.
  for (int dy = -2; dy <= 2 && !found; ++dy) {
    for (int dx = -2; dx <= 2 && !found; ++dx) {
      const QColor c = image.pixelColor(at + QPoint(dx, dy));
      found = std::abs(c.red() - qRed(LoneSeriesColor)) + std::abs(c.green() - qGreen(LoneSeriesColor)) +
                  std::abs(c.blue() - qBlue(LoneSeriesColor)) < 40;
    }
  }
  EXPECT_TRUE(found) << "no line at step 300, C share 1/2";
}

// Usage errors exit 2, unreadable or unchartable tables 1; either way one
// line, and no chart file (an old one keeps its content).
TEST_F(PlotCommand, FailsInOneLineAndLeavesNoPartialChart) {
  const QString out = Path(QStringLiteral("chart.png"));
  const QString run = Path(QStringLiteral("run.csv"));
  // `message` is a fragment that the command's text must contain, not the whole text.
  const struct {
    const char* name;
    QStringList arguments;
    int exitCode;
    const char* message;
  } cases[] = {
      {"no output", {run}, ExitUsageError, "plot needs -o FILE.png or -o FILE.svg"},
      {"no table", {QStringLiteral("-o"), out}, ExitUsageError, "plot needs the table to draw"},
      {"two tables", {QStringLiteral("-o"), out, run, run}, ExitUsageError, "plot draws one table, not 2"},
      {"unknown extension", {QStringLiteral("-o"), Path(QStringLiteral("chart.jpg")), run}, ExitUsageError,
       "a chart is written as .png or .svg, not as '.jpg'"},
      {"bad size", {QStringLiteral("-o"), out, QStringLiteral("--size"), QStringLiteral("1200"), run},
       ExitUsageError, "--size is WIDTHxHEIGHT"},
      {"tiny size", {QStringLiteral("-o"), out, QStringLiteral("--size"), QStringLiteral("10x10"), run},
       ExitUsageError, "100 to 10000 each"},
      {"unknown option", {QStringLiteral("-o"), out, QStringLiteral("--colour"), run}, ExitUsageError,
       "Unknown option 'colour'"},
      {"missing table", {QStringLiteral("-o"), out, Path(QStringLiteral("none.csv"))}, ExitOutputError,
       "cannot read"},
      {"malformed table", {QStringLiteral("-o"), out, Path(QStringLiteral("bad.csv"))}, ExitOutputError,
       "bad.csv: line 2: \"0.0097x\" in column c_fraction is not a number"},
      {"unwritable chart", {QStringLiteral("-o"), Path(QStringLiteral("no/such/dir/chart.png")), run},
       ExitOutputError, "cannot write"},
  };
  // Nearly every case names this file as its output, so any early opening or truncation by a
  // failing run shows as lost content.
  Write(QStringLiteral("chart.png"), "old");
  for (const auto& c : cases) {
    const PlotOutcome outcome = Plot(c.arguments);
    EXPECT_EQ(outcome.exitCode, c.exitCode) << c.name;
    EXPECT_TRUE(outcome.text.contains(QLatin1String(c.message))) << c.name << ": " << outcome.text.toStdString();
    // Trimming drops the line end that may close the message; a line feed left after that means a
    // second line.
    EXPECT_FALSE(outcome.text.trimmed().contains(QLatin1Char('\n'))) << c.name;
    QFile old(out);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("old")) << c.name;
  }
  // The rejected extension has its own output path, which the check of the old file in the loop
  // does not cover.
  EXPECT_FALSE(QFile::exists(Path(QStringLiteral("chart.jpg"))));
}

// The program itself draws without a display: main makes a QApplication on
// the offscreen platform for the plot command only.
TEST_F(PlotCommand, ProgramDrawsWithoutADisplay) {
  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Removes what the child could inherit from the test's own environment: a chosen Qt platform or
  // a reachable display. The program has to pick a platform that needs neither.
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"}) {
    environment.remove(QString::fromLatin1(name));
  }
  program.setProcessEnvironment(environment);
  const QString out = Path(QStringLiteral("program.svg"));
  program.start(QStringLiteral(COORDGAME_BATCH_PROGRAM),
                {QStringLiteral("plot"), QStringLiteral("-o"), out, Path(QStringLiteral("run.csv"))});
  // Gives up after 60 seconds, and also fails if the program could not be started.
  ASSERT_TRUE(program.waitForFinished(60000));
  const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
  EXPECT_EQ(program.exitCode(), ExitOk) << errors.toStdString();
  // Exactly one line feed: the report is a single line, and a warning from Qt on the same stream
  // would fail the test.
  EXPECT_EQ(errors.count(QLatin1Char('\n')), 1) << errors.toStdString();
  EXPECT_TRUE(errors.startsWith(QStringLiteral("coordgame-batch plot: wrote the chart of a run of 401 rows")))
      << errors.toStdString();
  QFile svg(out);
  ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
  EXPECT_TRUE(svg.readAll().contains("<svg"));
}

}  // namespace
