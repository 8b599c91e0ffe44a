#include <gtest/gtest.h>

#include <QAbstractAxis>
#include <QApplication>
#include <QChart>
#include <QImage>
#include <QLineSeries>
#include <QScatterSeries>
#include <QXmlStreamReader>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "charts/chart_figures.h"
#include "charts/chart_style.h"
#include "charts/figure.h"
#include "charts/point_thinning.h"
#include "charts/run_chart.h"
#include "charts/tables.h"

using namespace coordgame;

namespace {

// Never destroyed: Qt cannot be taken down safely once main has returned. A
// global, so that leak checkers see it as reachable.
QApplication* ChartsApplication = nullptr;

void EnsureApplication() {
  static int argc = 1;
  static char name[] = "charts_test";
  static char* argv[] = {name, nullptr};
  if (ChartsApplication == nullptr) ChartsApplication = new QApplication(argc, argv);
}

// The C share of a run that invades: a logistic rise centred on step
// `middle`, after an initial share of 0.01.
double Invasion(std::int64_t step, double middle) {
  if (step == 0) return 0.01;
  return 0.999 / (1.0 + std::exp(-(static_cast<double>(step) - middle) / (middle / 6.0)));
}

// A run of the default length, with rows at every step up to 3,000 and then
// every 100 (the invasion in the first 0.4 % of the steps).
RunSeries DefaultLikeRun(bool invades) {
  RunSeries run;
  run.parameters = ChartParameters::Default();
  for (std::int64_t step = 0; step <= 500000; step += step < 3000 ? 1 : 100) {
    run.steps.push_back(step);
    run.cFraction.push_back(invades ? Invasion(step, 1000.0) : (step == 0 ? 0.01 : 0.0012));
  }
  return run;
}

SummaryRow Row(std::int64_t run, double temptation, double sucker, double seed, double share,
               std::optional<std::int64_t> half) {
  SummaryRow row;
  row.run = run;
  row.parameters = ChartParameters::Default();
  row.parameters.Set(Parameter::Temptation, temptation);
  row.parameters.Set(Parameter::Sucker, sucker);
  row.parameters.Set(Parameter::Seed, seed);
  row.steps = 500000;
  row.cFractionFinal = share;
  row.cSitesFinal = static_cast<std::int64_t>(share * 176400);
  row.halfStep = half;
  return row;
}

// T = 0.3, 0.4, ..., 0.7 with three seeds each: all invade below T = 0.5,
// none above, and at T = 0.5 two of three (mean 2/3). Run r reaches one half
// at step 2,000 + 1,000 r.
std::vector<SummaryRow> OneParameterSweep() {
  std::vector<SummaryRow> rows;
  std::int64_t run = 0;
  for (double t : {0.3, 0.4, 0.5, 0.6, 0.7}) {
    for (double seed : {1.0, 2.0, 3.0}) {
      const bool invades = t < 0.5 || (t == 0.5 && seed < 3.0);
      const std::int64_t number = run++;
      rows.push_back(Row(number, t, -0.4, seed, invades ? 1.0 : 0.0,
                         invades ? std::optional<std::int64_t>(2000 + 1000 * number) : std::nullopt));
    }
  }
  return rows;
}

// T = 0.3 ... 0.7 against S = -0.6 ... -0.2 (steps of 0.1), two seeds; the
// mean final share of a cell is (T index + S index) / 8, except in the two
// corners, where one seed is clamped to 0 or 1.
std::vector<SummaryRow> TwoParameterSweep() {
  std::vector<SummaryRow> rows;
  std::int64_t run = 0;
  const double ts[] = {0.3, 0.4, 0.5, 0.6, 0.7};
  const double ss[] = {-0.6, -0.5, -0.4, -0.3, -0.2};
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) {
      const double mean = (i + j) / 8.0;
      rows.push_back(Row(run++, ts[i], ss[j], 1.0, std::max(0.0, mean - 0.05), std::nullopt));
      rows.push_back(Row(run++, ts[i], ss[j], 2.0, std::min(1.0, mean + 0.05), std::nullopt));
    }
  }
  return rows;
}

QImage Rendered(Figure& figure, QSize size) {
  return QImage::fromData(figure.Render(size, ImageFormat::Png), "PNG").convertToFormat(QImage::Format_RGB32);
}

// The pixel of a data point of chart `index`, in the picture.
QPoint PixelOf(Figure& figure, std::size_t index, QSize size, QPointF value, QAbstractSeries* series) {
  const QPointF inChart = figure.charts()[index]->mapToPosition(value, series);
  return (inChart + figure.ChartRect(index, size).topLeft()).toPoint();
}

double ColourDistance(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// Whether a pixel within `radius` of `at` has about this colour (antialiasing
// and transparency blur the exact one).
bool ColourNear(const QImage& image, QPoint at, QColor color, int radius = 2, double tolerance = 40) {
  for (int dy = -radius; dy <= radius; ++dy) {
    for (int dx = -radius; dx <= radius; ++dx) {
      const QPoint p = at + QPoint(dx, dy);
      if (image.rect().contains(p) && ColourDistance(image.pixelColor(p), color) <= tolerance) return true;
    }
  }
  return false;
}

QAbstractSeries* SeriesNamed(QChart* chart, const QString& name) {
  for (QAbstractSeries* series : chart->series()) {
    if (series->name() == name) return series;
  }
  return nullptr;
}

// --- where known data lands, one case per kind of chart --------------------

struct ChartCase {
  const char* name;
  std::function<std::unique_ptr<Figure>()> build;
  // Checks the rendered image at `size`; the figure is laid out at that size.
  std::function<void(Figure&, const QImage&, QSize)> check;
};

const QColor Lone{LoneSeriesColor};

std::vector<ChartCase> ChartCases() {
  return {
      {"DefaultRunShowsItsInvasionOnALogStepAxis",
       [] { return BuildRunFigure(DefaultLikeRun(true)); },
       [](Figure& figure, const QImage& image, QSize size) {
         QChart* chart = figure.charts()[0];
         QAbstractSeries* series = chart->series().front();
         EXPECT_EQ(chart->axes(Qt::Horizontal).front()->type(), QAbstractAxis::AxisTypeLogValue);
         // The invasion (step 1,000 of 500,000) takes the middle of the plot,
         // not its first pixel column.
         const QRectF plot = chart->plotArea();
         const QPoint middle = PixelOf(figure, 0, size, {1000.0, Invasion(1000, 1000.0)}, series);
         const double across = (middle.x() - figure.ChartRect(0, size).left() - plot.left()) / plot.width();
         EXPECT_NEAR(across, 3.0 / std::log10(500000.0), 0.01);
         EXPECT_TRUE(ColourNear(image, middle, Lone));
         EXPECT_TRUE(ColourNear(image, PixelOf(figure, 0, size, {500000.0, Invasion(500000, 1000.0)}, series), Lone));
       }},
      {"RunThatNeverInvadesStaysAtTheBottom",
       [] { return BuildRunFigure(DefaultLikeRun(false)); },
       [](Figure& figure, const QImage& image, QSize size) {
         QAbstractSeries* series = figure.charts()[0]->series().front();
         const QPoint p = PixelOf(figure, 0, size, {100.0, 0.0012}, series);
         EXPECT_TRUE(ColourNear(image, p, Lone));
         // Half way up at the same step: background, not the line.
         EXPECT_FALSE(ColourNear(image, PixelOf(figure, 0, size, {100.0, 0.5}, series), Lone, 2, 60));
       }},
      {"OneParameterSweepMeanAndHalfStepShareTheirColumn",
       [] {
         QString error;
         return BuildSummaryFigure(OneParameterSweep(), error);
       },
       [](Figure& figure, const QImage& image, QSize size) {
         ASSERT_EQ(figure.charts().size(), 2u);
         QChart* shares = figure.charts()[0];
         QChart* times = figure.charts()[1];
         EXPECT_TRUE(shares->title().contains(QStringLiteral("against T")));
         EXPECT_TRUE(shares->title().contains(QStringLiteral("S = \u22120.4, K = 0.23, c0 = 0.01, L = 420; 3 seeds")));
         QAbstractSeries* mean = SeriesNamed(shares, QStringLiteral("mean over seeds"));
         ASSERT_NE(mean, nullptr);
         const QPoint top = PixelOf(figure, 0, size, {0.5, 2.0 / 3.0}, mean);
         EXPECT_TRUE(ColourNear(image, top, Lone));
         QAbstractSeries* halfMean = SeriesNamed(times, QStringLiteral("mean over the runs that reached 1/2"));
         ASSERT_NE(halfMean, nullptr);
         // T = 0.5: runs 6 and 7 reached one half at steps 8,000 and 9,000.
         const QPoint bottom = PixelOf(figure, 1, size, {0.5, 8500.0}, halfMean);
         EXPECT_TRUE(ColourNear(image, bottom, Lone));
         EXPECT_NEAR(top.x(), bottom.x(), 1);
         EXPECT_TRUE(times->title().contains(QStringLiteral("7 of 15 runs never did")));
       }},
      {"TwoParameterSweepColoursEachCellByItsMean",
       [] {
         QString error;
         return BuildSummaryFigure(TwoParameterSweep(), error);
       },
       [](Figure& figure, const QImage& image, QSize size) {
         QChart* chart = figure.charts()[0];
         EXPECT_TRUE(chart->title().contains(QStringLiteral("over T and S")));
         QAbstractSeries* any = chart->series().front();
         // The cell's centre has the colour of its mean: T index 2, S index 1 -> 3/8.
         const QPoint centre = PixelOf(figure, 0, size, {0.5, -0.5}, any);
         EXPECT_LE(ColourDistance(image.pixelColor(centre), Viridis(3.0 / 8.0)), 6);
         const QPoint right = PixelOf(figure, 0, size, {0.7, -0.4}, any);
         EXPECT_LE(ColourDistance(image.pixelColor(right), Viridis(6.0 / 8.0)), 6);
         // T runs across, S up.
         EXPECT_LT(PixelOf(figure, 0, size, {0.3, -0.4}, any).x(), centre.x());
         EXPECT_LT(PixelOf(figure, 0, size, {0.5, -0.2}, any).y(), centre.y());
       }},
  };
}

class ChartImage : public ::testing::TestWithParam<ChartCase> {
 protected:
  void SetUp() override { EnsureApplication(); }
};

TEST_P(ChartImage, KnownDataLandsWhereItShould) {
  for (const QSize size : {DefaultChartSize, QSize(800, 500)}) {
    SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
    std::unique_ptr<Figure> figure = GetParam().build();
    ASSERT_NE(figure, nullptr);
    const QImage image = Rendered(*figure, size);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), size);
    // COORDGAME_CHART_DIR=folder keeps the pictures, to look at them.
    if (const QString dir = qEnvironmentVariable("COORDGAME_CHART_DIR"); !dir.isEmpty()) {
      image.save(QStringLiteral("%1/%2-%3x%4.png")
                     .arg(dir, QString::fromLatin1(GetParam().name))
                     .arg(size.width())
                     .arg(size.height()));
    }
    GetParam().check(*figure, image, size);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ChartImage, ::testing::ValuesIn(ChartCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The SVG is well-formed XML and draws the series in its colour.
TEST(ChartSvg, ParsesAsXmlWithTheSeriesInIt) {
  EnsureApplication();
  for (const bool sweep : {false, true}) {
    QString error;
    std::unique_ptr<Figure> figure =
        sweep ? BuildSummaryFigure(OneParameterSweep(), error) : BuildRunFigure(DefaultLikeRun(true));
    ASSERT_NE(figure, nullptr);
    QXmlStreamReader xml(figure->Render(DefaultChartSize, ImageFormat::Svg));
    bool seriesStroke = false, svgRoot = false, title = false;
    int strokeDepth = -1, depth = 0;
    while (!xml.atEnd()) {
      xml.readNext();
      if (xml.isStartElement()) {
        ++depth;
        if (xml.name() == QLatin1String("svg")) {
          svgRoot = true;
          EXPECT_EQ(xml.attributes().value(QLatin1String("viewBox")), QLatin1String("0 0 1200 800"));
        }
        if (xml.name() == QLatin1String("g") &&
            xml.attributes().value(QLatin1String("stroke")) == QColor(LoneSeriesColor).name()) {
          strokeDepth = depth;
        }
        if (strokeDepth >= 0 && (xml.name() == QLatin1String("path") || xml.name() == QLatin1String("polyline"))) {
          seriesStroke = true;
        }
      } else if (xml.isEndElement()) {
        if (depth == strokeDepth) strokeDepth = -1;
        --depth;
      } else if (xml.isCharacters() && xml.text().contains(QLatin1String("C share"))) {
        title = true;
      }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_TRUE(svgRoot);
    EXPECT_TRUE(seriesStroke) << "no path stroked in the series colour";
    EXPECT_TRUE(title);
  }
}

// A heat map of 3 x 3 and of 60 x 60 cells, a checkerboard of shares 0 and 1
// with one cell left without runs: as many chart items for both (cost about
// linear in the cells, not one series per cell), and along a row through the
// plot area every pixel is exactly one cell's colour: no seam, no blend
// between neighbours, the grey background where no run is.
TEST(HeatMap, HoldsNoItemPerCellAndPaintsCellsEdgeToEdge) {
  EnsureApplication();
  std::size_t items3 = 0;
  for (const int n : {3, 60}) {
    SCOPED_TRACE(n);
    std::vector<SummaryRow> rows;
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        if (i == 1 && j == 1) continue;
        rows.push_back(Row(static_cast<std::int64_t>(rows.size()), 0.3 + 0.01 * i, -0.6 + 0.01 * j,
                           1.0, (i + j) % 2, std::nullopt));
      }
    }
    QString error;
    std::unique_ptr<Figure> figure = BuildSummaryFigure(rows, error);
    ASSERT_NE(figure, nullptr) << error.toStdString();
    QChart* chart = figure->charts()[0];
    const std::size_t items = static_cast<std::size_t>(chart->childItems().size());
    if (n == 3) items3 = items;
    EXPECT_EQ(items, items3);
    EXPECT_EQ(chart->series().size(), 1);

    const QImage image = Rendered(*figure, DefaultChartSize);
    QAbstractSeries* any = chart->series().front();
    const QPoint missing = PixelOf(*figure, 0, DefaultChartSize, {0.31, -0.59}, any);
    EXPECT_EQ(image.pixelColor(missing), QColor(0xc8, 0xc8, 0xc8));
    const int y = PixelOf(*figure, 0, DefaultChartSize, {0.3, -0.6 + 0.01 * (n - 1)}, any).y();
    const int from = PixelOf(*figure, 0, DefaultChartSize, {0.3, 0.0}, any).x();
    const int to = PixelOf(*figure, 0, DefaultChartSize, {0.3 + 0.01 * (n - 1), 0.0}, any).x();
    for (int x = from; x <= to; ++x) {
      const QColor pixel = image.pixelColor(x, y);
      ASSERT_TRUE(pixel == Viridis(0.0) || pixel == Viridis(1.0)) << "x " << x << ": " << pixel.name().toStdString();
    }
  }
}

// --- charts that cannot be drawn --------------------------------------------

TEST(ChartRefusal, NamesWhatToFixAndTheFormats) {
  EnsureApplication();
  std::vector<SummaryRow> rows = TwoParameterSweep();
  rows[0].parameters.Set(Parameter::Noise, 0.1);
  rows[0].parameters.Set(Parameter::InitialC, 0.05);
  QString error;
  EXPECT_EQ(BuildSummaryFigure(rows, error), nullptr);
  EXPECT_EQ(error.toStdString(),
            "the sweep varies 4 parameters besides the seed (T, S, K and c0); a chart shows two at "
            "most: keep K and c0 at one value");

  ImageFormat format;
  EXPECT_TRUE(ImageFormatForPath(QStringLiteral("a/b.SVG"), format, error));
  EXPECT_EQ(format, ImageFormat::Svg);
  EXPECT_FALSE(ImageFormatForPath(QStringLiteral("chart.jpg"), format, error));
  EXPECT_TRUE(error.contains(QStringLiteral(".png or .svg")));
  QByteArray bytes;
  EXPECT_FALSE(RenderRunChart(DefaultLikeRun(true), QStringLiteral("chart"), DefaultChartSize, bytes, error));
  EXPECT_TRUE(bytes.isEmpty());
}

// --- the live chart ------------------------------------------------------------

// Appending every step of a default run keeps a few thousand points, follows
// with the step axis, and Finish shows the last step.
TEST(RunChartLive, ThinsPointsAndFollowsTheSteps) {
  EnsureApplication();
  RunChart live(ChartParameters::Default(), 500000);
  EXPECT_TRUE(live.logarithmic());
  EXPECT_TRUE(live.chart()->title().contains(QStringLiteral("T = 0.5, S = \u22120.4, K = 0.23, c0 = 0.01, L = 420, seed 2593")));
  for (std::int64_t step = 0; step <= 2345; ++step) live.Append(step, Invasion(step, 1000.0));
  EXPECT_DOUBLE_EQ(live.stepAxis()->property("max").toDouble(), 5000.0);
  for (std::int64_t step = 2346; step <= 499999; ++step) live.Append(step, 0.999);
  live.Finish();
  const QLineSeries* series = live.series();
  EXPECT_LE(series->count(), 5 * 500 + 300);
  EXPECT_DOUBLE_EQ(series->at(series->count() - 1).x(), 499999.0);
  EXPECT_DOUBLE_EQ(series->at(0).x(), 1.0);  // step 0 has no place on a log axis
  EXPECT_DOUBLE_EQ(live.stepAxis()->property("max").toDouble(), 500000.0);

  // A short run gets a linear axis from 0 and keeps every step.
  live.Reset(ChartParameters::Default(), 200);
  EXPECT_FALSE(live.logarithmic());
  for (std::int64_t step = 0; step <= 200; ++step) live.Append(step, 0.01);
  EXPECT_EQ(live.series()->count(), 201);
  EXPECT_DOUBLE_EQ(live.stepAxis()->property("min").toDouble(), 0.0);
}

// A run thinned without a chart (what --plot holds through a run) keeps a few
// thousand points, and its chart draws exactly what the live chart draws from
// every step: on a log axis and on a linear one, the last step included.
TEST(RunChartLive, ThinnedSeriesDrawsWhatTheLiveChartDraws) {
  EnsureApplication();
  for (const std::int64_t last : {std::int64_t{499999}, std::int64_t{777}}) {
    SCOPED_TRACE(last);
    RunChart live(ChartParameters::Default(), last);
    ThinnedRunSeries thinned(last);
    for (std::int64_t step = 0; step <= last; ++step) {
      live.Append(step, Invasion(step, 1000.0));
      thinned.Append(step, Invasion(step, 1000.0));
    }
    live.Finish();
    EXPECT_LE(thinned.size(), 3000u);
    std::unique_ptr<Figure> figure = BuildRunFigure(thinned.Finish(ChartParameters::Default()));
    const auto* drawn = static_cast<const QLineSeries*>(figure->charts()[0]->series().front());
    EXPECT_EQ(drawn->points(), live.series()->points());
    EXPECT_DOUBLE_EQ(drawn->points().back().x(), static_cast<double>(last));
  }
}

// --- tables ---------------------------------------------------------------------

const char SweepRunsHeader[] = "run,side,temptation,sucker,noise,initial_c,seed,step,c_sites,c_fraction\n";
const char ShortSummaryHeader[] =
    "run,side,temptation,sucker,noise,initial_c,seed,steps,c_sites_final,c_fraction_final,half_step,"
    "runs_total\n";

TEST(Tables, ReadsEachKindByItsHeader) {
  Table table;
  QString error;
  ASSERT_TRUE(ReadTable("step,c_sites,c_fraction\r\n0,1721,0.00975624\r\n1,932,0.00528345\r\n", table, error))
      << error.toStdString();
  EXPECT_EQ(table.kind, TableKind::Run);
  ASSERT_EQ(table.runs.size(), 1u);
  EXPECT_EQ(table.runs[0].steps, (std::vector<std::int64_t>{0, 1}));
  EXPECT_EQ(table.runs[0].parameters.Get(Parameter::Side), 420.0);  // from 1721 / 0.00975624

  ASSERT_TRUE(ReadTable(QByteArray(SweepRunsHeader) +
                            "1,420,0.6,-0.4,0.23,0.01,7,0,1721,0.00975624\n"
                            "0,420,0.5,-0.4,0.23,0.01,7,0,1721,0.00975624\n"
                            "0,420,0.5,-0.4,0.23,0.01,7,1,932,0.00528345\n"
                            "1,420,0.6,-0.4,0.23,0.01,7,1,900,0.00510204\n",
                        table, error))
      << error.toStdString();
  EXPECT_EQ(table.kind, TableKind::SweepRuns);
  ASSERT_EQ(table.runs.size(), 2u);
  EXPECT_EQ(table.runs[0].parameters.Get(Parameter::Temptation), 0.5);  // in run order, whatever the row order
  EXPECT_EQ(table.runs[1].cFraction, (std::vector<double>{0.00975624, 0.00510204}));

  ASSERT_TRUE(ReadTable(QByteArray(ShortSummaryHeader) +
                            "0,420,0.5,-0.4,0.23,0.01,1,500000,176371,0.99983560,1189,2\n"
                            "1,420,0.5,-0.4,0.23,0.01,2,500000,0,0.00000000,,2\n",
                        table, error))
      << error.toStdString();
  EXPECT_EQ(table.kind, TableKind::Summary);
  ASSERT_EQ(table.summary.size(), 2u);
  EXPECT_EQ(table.summary[0].halfStep, std::optional<std::int64_t>(1189));
  EXPECT_EQ(table.summary[1].halfStep, std::nullopt);  // never
  EXPECT_EQ(table.summary[1].parameters.Get(Parameter::Seed), 2.0);
}

TEST(Tables, RefusesBadInputInOneSentence) {
  const QByteArray summaryRow = "0,420,0.5,-0.4,0.23,0.01,1,500000,176371,0.99983560,1189,2\n";
  const struct {
    const char* name;
    QByteArray text;
    const char* error;
  } cases[] = {
      {"empty", "", "the table is empty"},
      {"blank lines only", "\n\r\n", "the table is empty"},
      {"not ours", "\x89PNG\r\n\x1a\n", "not a coordgame table"},
      {"other header", "a,b\n1,2\n", "not a coordgame table: its first line is \"a,b\""},
      {"header only", "step,c_sites,c_fraction\n", "the run table has no rows"},
      {"one point", "step,c_sites,c_fraction\n0,1721,0.00975624\n", "one row: a chart needs two steps"},
      {"one run", QByteArray(ShortSummaryHeader) + summaryRow, "one run: a chart needs two runs"},
      {"missing column", "run,side,temptation,sucker,noise,initial_c,seed,step,c_sites\n",
       "not a complete sweep's runs table: the column c_fraction is missing"},
      {"summary without half_step",
       "run,side,temptation,sucker,noise,initial_c,seed,steps,c_sites_final,c_fraction_final\n",
       "the column half_step is missing"},
      {"malformed number", "step,c_sites,c_fraction\n0,1721,0.0097x\n1,932,0.00528345\n",
       "line 2: \"0.0097x\" in column c_fraction is not a number"},
      {"not finite", "step,c_sites,c_fraction\n0,1721,nan\n1,932,0.00528345\n", "\"nan\" in column c_fraction"},
      {"share out of range", "step,c_sites,c_fraction\n0,1721,1.5\n", "line 2: 1.5 in column c_fraction is not a share"},
      {"short row", "step,c_sites,c_fraction\n0,1721\n", "line 2 has 2 fields, the header 3"},
      {"steps out of order", "step,c_sites,c_fraction\n5,1,0.1\n3,1,0.1\n", "line 3: step 3 does not follow step 5"},
      // A logarithmic step axis has no place for it: the chart came out empty.
      {"step below 0", "step,c_sites,c_fraction\n-5,5,0.1\n9000,3,0.3\n", "line 2: -5 in column step is below 0"},
      {"bad half step", QByteArray(ShortSummaryHeader) + summaryRow + "1,420,0.5,-0.4,0.23,0.01,2,500000,0,0,soon,2\n",
       "line 3: \"soon\" in column half_step is not a number"},
      // Quoted with their control characters escaped: the terminal that shows
      // the message keeps its title and its screen.
      {"terminal title in the header", "\x1b]0;owned\x07\n1,2\n",
       R"(its first line is "\x1b]0;owned\x07", not the header)"},
      {"screen clear in a value", "step,c_sites,c_fraction\n0,1721,\x1b[2J\n1,932,0.00528345\n",
       R"(line 2: "\x1b[2J" in column c_fraction is not a number)"},
  };
  for (const auto& c : cases) {
    Table table;
    QString error;
    EXPECT_FALSE(ReadTable(c.text, table, error)) << c.name;
    EXPECT_TRUE(error.contains(QLatin1String(c.error))) << c.name << ": " << error.toStdString();
    EXPECT_FALSE(error.contains(QLatin1Char('\n'))) << c.name;
    EXPECT_FALSE(error.contains(QChar(0x1b))) << c.name;
  }
}

}  // namespace

namespace {

// A measured summary: the header with the measurement's columns, and a row
// whose C share is measured as `mean` +- `error` while its final share is 0,
// so that a chart that drew the final share would show it.
QByteArray MeasuredHeader() {
  QByteArray header = QByteArray(ShortSummaryHeader).trimmed();
  for (const std::string& name : MeasurementColumnNames()) header += "," + QByteArray::fromStdString(name);
  return header + "\n";
}

QByteArray MeasuredLine(int run, double temptation, double noise, int seed, double mean, double error,
                        const char* converged = "true") {
  QByteArray line = QStringLiteral("%1,420,%2,-0.4,%3,0.01,%4,500000,0,0,,2")
                        .arg(run).arg(temptation).arg(noise).arg(seed).toUtf8();
  const std::size_t columns = MeasurementColumnNames().size();
  for (std::size_t i = 0; i + 1 < columns; ++i) {
    // c_mean, c_err; every other column a marker of its position.
    const double value = i == 0 ? mean : i == 1 ? error : 100.0 + static_cast<double>(i);
    line += "," + QByteArray::number(value, 'g', 17);
  }
  return line + "," + converged + "\n";
}

}  // namespace

TEST(MeasuredSummary, ReadsEveryColumnAndRefusesAPartialOne) {
  Table table;
  QString error;
  ASSERT_TRUE(ReadTable(MeasuredHeader() + MeasuredLine(0, 0.5, 0.23, 1, 0.25, 0.01) +
                            MeasuredLine(1, 0.5, 0.23, 2, 0.75, 0.02, "false"),
                        table, error))
      << error.toStdString();
  ASSERT_EQ(table.summary.size(), 2u);
  ASSERT_TRUE(table.summary[1].measured.has_value());
  const Measurement::Summary& s = *table.summary[1].measured;
  const Estimate& c = s.quantity[static_cast<int>(Quantity::C)];
  EXPECT_EQ(c.mean, 0.75);
  EXPECT_EQ(c.error, 0.02);
  EXPECT_EQ(c.tau, 102.0);  // c_tau is the third measurement column
  // Each column lands in its own field: m_mean (column 3) and binder_err (the
  // 24th, index 23), samples the last number.
  EXPECT_EQ(s.quantity[static_cast<int>(Quantity::M)].mean, 103.0);
  EXPECT_EQ(s.binder.error, 100.0 + 24.0);
  EXPECT_EQ(s.independent, 100.0 + static_cast<double>(MeasurementColumnNames().size() - 2));
  EXPECT_FALSE(s.converged);
  EXPECT_FALSE(c.converged);
  EXPECT_TRUE(table.summary[0].measured->converged);

  // Without the measurement's columns a summary's rows are not measured.
  ASSERT_TRUE(ReadTable(QByteArray(ShortSummaryHeader) + "0,420,0.5,-0.4,0.23,0.01,1,9,0,0,,2\n"
                                                    "1,420,0.5,-0.4,0.23,0.01,2,9,0,0,,2\n",
                        table, error));
  EXPECT_FALSE(table.summary[0].measured.has_value());

  const struct {
    const char* name;
    QByteArray text;
    const char* message;
  } bad[] = {
      {"a measurement column alone",
       QByteArray(ShortSummaryHeader).trimmed() + ",c_mean\n0,420,0.5,-0.4,0.23,0.01,1,9,0,0,,2,0.5\n",
       "not a complete summary table: the column c_err is missing"},
      {"converged neither true nor false", MeasuredHeader() + MeasuredLine(0, 0.5, 0.23, 1, 0.5, 0.1, "maybe"),
       "line 2: \"maybe\" in column converged is not true or false"},
  };
  for (const auto& c : bad) {
    EXPECT_FALSE(ReadTable(c.text, table, error)) << c.name;
    EXPECT_TRUE(error.contains(QString::fromLatin1(c.message))) << c.name << ": " << error.toStdString();
  }
}

// The chart of a measured 1-D sweep draws each point's ensemble (CombineRuns
// of its seeds): the dots at the ensemble's mean C share, each bar from mean -
// error to mean + error. At T = 0.5 the seeds settled apart (0.25 and 0.75:
// the spread is the error); at T = 0.6 they agree (their own errors combine).
TEST(MeasuredSummary, OneParameterChartDrawsTheEnsembleWithErrorBars) {
  EnsureApplication();
  Table table;
  QString error;
  ASSERT_TRUE(ReadTable(MeasuredHeader() + MeasuredLine(0, 0.5, 0.23, 1, 0.25, 0.01) +
                            MeasuredLine(1, 0.5, 0.23, 2, 0.75, 0.02) +
                            MeasuredLine(2, 0.6, 0.23, 1, 0.40, 0.03) +
                            MeasuredLine(3, 0.6, 0.23, 2, 0.41, 0.04, "false"),
                        table, error))
      << error.toStdString();
  std::map<double, Estimate> expected;
  for (double t : {0.5, 0.6}) {
    std::vector<Measurement::Summary> seeds;
    for (const SummaryRow& row : table.summary) {
      if (row.parameters.Get(Parameter::Temptation) == t) seeds.push_back(*row.measured);
    }
    expected[t] = CombineRuns(seeds).quantity[static_cast<int>(Quantity::C)];
  }
  ASSERT_NEAR(expected[0.5].error, 0.25, 1e-12);                            // the spread, sd / sqrt(2)
  ASSERT_NEAR(expected[0.6].error, std::sqrt(0.03 * 0.03 + 0.04 * 0.04) / 2, 1e-12);  // the runs' errors

  std::unique_ptr<Figure> figure = BuildSummaryFigure(table.summary, error);
  ASSERT_NE(figure, nullptr) << error.toStdString();
  QChart* shares = figure->charts()[0];
  EXPECT_TRUE(shares->title().contains(QStringLiteral("Measured C share against T")));
  EXPECT_TRUE(shares->title().contains(QStringLiteral("1 of 2 points not converged")));
  EXPECT_EQ(SeriesNamed(shares, QStringLiteral("mean over seeds")), nullptr);  // no final share

  auto* dots = qobject_cast<QScatterSeries*>(SeriesNamed(shares, QStringLiteral("mean over seeds ± standard error")));
  ASSERT_NE(dots, nullptr);
  ASSERT_EQ(dots->count(), 2);
  std::map<double, std::pair<double, double>> bars;  // x -> (low, high)
  for (QAbstractSeries* series : shares->series()) {
    auto* line = qobject_cast<QLineSeries*>(series);
    if (line == nullptr || qobject_cast<QScatterSeries*>(series) || line->count() != 2 ||
        line->at(0).x() != line->at(1).x()) {
      continue;
    }
    bars[line->at(0).x()] = {line->at(0).y(), line->at(1).y()};
  }
  ASSERT_EQ(bars.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const double t = dots->at(i).x();
    const Estimate& e = expected.at(t);
    EXPECT_DOUBLE_EQ(dots->at(i).y(), e.mean) << "T = " << t;
    EXPECT_DOUBLE_EQ(bars.at(t).first, e.mean - e.error) << "T = " << t;
    EXPECT_DOUBLE_EQ(bars.at(t).second, e.mean + e.error) << "T = " << t;
  }

  // The bar at T = 0.5 spans its whole height in the picture.
  const QSize size(1200, 800);
  const QImage image = Rendered(*figure, size);
  for (double y : {0.3, 0.5, 0.7}) {
    EXPECT_TRUE(ColourNear(image, PixelOf(*figure, 0, size, {0.5, y}, dots), Lone)) << y;
  }
}

// A measured 2-D sweep colours each cell by its ensemble's mean C share (the
// final shares are all 0).
TEST(MeasuredSummary, HeatMapColoursEachCellByItsEnsembleMean) {
  EnsureApplication();
  QByteArray text = MeasuredHeader();
  int run = 0;
  for (double t : {0.5, 0.6}) {
    for (double k : {0.2, 0.3}) {
      const double mean = (t == 0.6 ? 0.5 : 0.0) + (k == 0.3 ? 0.25 : 0.0);
      text += MeasuredLine(run++, t, k, 1, mean - 0.1, 0.01);
      text += MeasuredLine(run++, t, k, 2, mean + 0.1, 0.01);
    }
  }
  Table table;
  QString error;
  ASSERT_TRUE(ReadTable(text, table, error)) << error.toStdString();
  std::unique_ptr<Figure> figure = BuildSummaryFigure(table.summary, error);
  ASSERT_NE(figure, nullptr) << error.toStdString();
  QChart* chart = figure->charts()[0];
  EXPECT_TRUE(chart->title().contains(QStringLiteral("Measured mean C share over T and K")));
  EXPECT_TRUE(chart->title().contains(QStringLiteral("errors up to 0.1")));
  const QSize size(1200, 800);
  const QImage image = Rendered(*figure, size);
  QAbstractSeries* any = chart->series().front();
  EXPECT_LE(ColourDistance(image.pixelColor(PixelOf(*figure, 0, size, {0.6, 0.3}, any)), Viridis(0.75)), 6);
  EXPECT_LE(ColourDistance(image.pixelColor(PixelOf(*figure, 0, size, {0.5, 0.3}, any)), Viridis(0.25)), 6);
}
