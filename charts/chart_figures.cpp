#include "charts/chart_figures.h"

#include <QAreaSeries>
#include <QChart>
#include <QCategoryAxis>
#include <QColorAxis>
#include <QGraphicsItem>
#include <QPainter>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QLogValueAxis>
#include <QScatterSeries>
#include <QStringList>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "charts/chart_style.h"
#include "charts/run_chart.h"
#include "charts/validate_chart.h"

namespace coordgame {

namespace {

// What varies across a sweep's runs.
struct Sweep {
  std::vector<Parameter> varying;  // besides the seed, in column order
  ChartParameters fixed;           // the value of every other parameter
  std::size_t seeds = 0;           // distinct seeds
};

Sweep Analyse(const std::vector<const ChartParameters*>& runs) {
  Sweep sweep;
  for (Parameter p : AllParameters) {
    std::set<double> values;
    for (const ChartParameters* run : runs) {
      if (const std::optional<double> v = run->Get(p)) values.insert(*v);
    }
    if (p == Parameter::Seed) sweep.seeds = values.size();
    if (values.size() == 1) sweep.fixed.Set(p, *values.begin());
    if (values.size() > 1 && p != Parameter::Seed) sweep.varying.push_back(p);
  }
  return sweep;
}

// "S = −0.4, K = 0.23, c0 = 0.01, L = 420; 10 seeds": what a sweep's chart
// holds fixed.
QString DescribeFixed(const Sweep& sweep) {
  QString text = DescribeParameters(sweep.fixed);
  if (sweep.seeds > 1) {
    if (!text.isEmpty()) text += QStringLiteral("; ");
    text += QStringLiteral("%1 seeds").arg(sweep.seeds);
  }
  return text;
}

QString Titled(const QString& what, const QString& fixed) { return ChartTitle(what, fixed); }

// The values in ascending order, and whether they lie on a regular grid.
std::vector<double> Distinct(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}


// An axis over parameter values, labelled at the values themselves (every
// one up to a dozen, else evenly every few) as a reader writes them: exact
// decimals with a true minus sign, where printf-style tick labels would
// show a rounding error like "-0.0".
QCategoryAxis* ParameterAxis(Parameter parameter, const std::vector<double>& values, double low,
                             double high) {
  auto* axis = new QCategoryAxis;
  axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  axis->setStartValue(low);
  const std::size_t every = (values.size() + 11) / 12;
  for (std::size_t i = 0; i < values.size(); i += every) axis->append(FormatValue(values[i]), values[i]);
  axis->setRange(low, high);
  StyleAxis(axis, ParameterAxisTitle(parameter));
  return axis;
}

QScatterSeries* Dots(const QString& name, const QColor& color, double size) {
  auto* dots = new QScatterSeries;
  dots->setName(name);
  dots->setMarkerShape(QScatterSeries::MarkerShapeCircle);
  dots->setMarkerSize(size);
  dots->setColor(color);
  dots->setBorderColor(color);
  return dots;
}

// The line of means over a sweep's dots: thicker, in `color`, its points shown.
void StyleMeanLine(QLineSeries* line, const QString& name, const QColor& color) {
  line->setName(name);
  QPen pen(color);
  pen.setWidthF(2.5);
  line->setPen(pen);
  line->setPointsVisible(true);
}

void Attach(QChart* chart, QAbstractSeries* series, QAbstractAxis* x, QAbstractAxis* y) {
  chart->addSeries(series);
  series->attachAxis(x);
  series->attachAxis(y);
}

// Whether every row carries a measurement: then a sweep's charts draw the
// measured stationary C share instead of the final one.
bool AllMeasured(const std::vector<SummaryRow>& rows) {
  return std::all_of(rows.begin(), rows.end(), [](const SummaryRow& row) { return row.measured.has_value(); });
}

// The measured runs of one point (its seeds) as one ensemble.
Measurement::Summary Ensemble(const std::vector<const SummaryRow*>& group) {
  std::vector<Measurement::Summary> runs;
  for (const SummaryRow* row : group) runs.push_back(*row->measured);
  return CombineRuns(runs);
}

// "; 3 of 12 points not converged (errors are lower bounds)", or empty when
// every point converged: appended to a chart's details.
QString UnconvergedNote(std::size_t unconverged, std::size_t points) {
  if (unconverged == 0) return {};
  return QStringLiteral("; %1 of %2 points not converged (errors are lower bounds)")
      .arg(unconverged)
      .arg(points);
}

// --- one parameter (or seeds only) ---------------------------------------

// The axes of a panel of C shares over a parameter's values, added to
// `chart`: the parameter across, the share up (titled `share`).
std::pair<QCategoryAxis*, QValueAxis*> ShareAxes(QChart* chart, Parameter parameter,
                                                 const std::vector<double>& xs, double low,
                                                 double high, const QString& share) {
  QCategoryAxis* x = ParameterAxis(parameter, xs, low, high);
  auto* y = new QValueAxis;
  // A little room beyond 0 and 1, so that dots on them show whole.
  y->setRange(-0.03, 1.03);
  SetTicks(y, 0.0, 0.2);
  StyleAxis(y, share);
  chart->addAxis(x, Qt::AlignBottom);
  chart->addAxis(y, Qt::AlignLeft);
  return {x, y};
}

// The top panel of a measured sweep: each point's seeds combined into one
// ensemble (CombineRuns), its mean C share with its error bar, joined by a
// line; with more than one seed a point, each run's own mean as a grey dot.
QChart* MeasuredSharesChart(const std::map<double, std::vector<const SummaryRow*>>& groups,
                            Parameter parameter, const std::vector<double>& xs, double low,
                            double high, const QString& fixed) {
  const bool bySeed = parameter == Parameter::Seed;
  auto* chart = new QChart;
  const auto [x, y] = ShareAxes(chart, parameter, xs, low, high, QStringLiteral("measured mean C share"));

  const QColor lone(LoneSeriesColor);
  auto* runs = Dots(QStringLiteral("single runs"), QColor(0x70, 0x70, 0x70, 150), 7.0);
  auto* line = new QLineSeries;
  std::vector<ErrorPoint> points;
  std::size_t largest = 0, unconverged = 0;
  for (const auto& [value, group] : groups) {
    const Measurement::Summary ensemble = Ensemble(group);
    const Estimate& c = ensemble.quantity[static_cast<int>(Quantity::C)];
    points.push_back({value, c.mean, c.error});
    line->append(value, c.mean);
    for (const SummaryRow* row : group) runs->append(value, row->measured->quantity[static_cast<int>(Quantity::C)].mean);
    largest = std::max(largest, group.size());
    if (!ensemble.converged) ++unconverged;
  }
  if (largest > 1) {
    Attach(chart, runs, x, y);
  } else {
    delete runs;
  }
  if (!bySeed) {
    QPen pen(lone);
    pen.setWidthF(1.2);
    line->setPen(pen);
    Attach(chart, line, x, y);
    chart->legend()->markers(line).front()->setVisible(false);
  } else {
    delete line;
  }
  AddErrorBars(chart, x, y, points, lone,
               largest > 1 ? QStringLiteral("mean over seeds ± standard error")
                           : QStringLiteral("mean ± standard error"));
  const QString what = bySeed ? QStringLiteral("Measured C share of each seed")
                              : QStringLiteral("Measured C share against %1").arg(ParameterSymbol(parameter));
  StyleChart(chart, Titled(what, fixed + UnconvergedNote(unconverged, points.size())));
  chart->legend()->setAlignment(Qt::AlignTop);
  return chart;
}

// The top panel of a sweep without measurements: every run's final C share
// as a dot, the mean over each point's seeds as a line, and with more than
// one seed a point a band of one standard deviation.
QChart* FinalSharesChart(const std::map<double, std::vector<const SummaryRow*>>& groups,
                         Parameter parameter, const std::vector<double>& xs, double low,
                         double high, const QString& fixed) {
  const bool bySeed = parameter == Parameter::Seed;
  const QString symbol = ParameterSymbol(parameter);
  const QColor lone(LoneSeriesColor);
  auto* shares = new QChart;
  StyleChart(shares, Titled(bySeed ? QStringLiteral("Final C share of each seed")
                                   : QStringLiteral("Final C share against %1").arg(symbol),
                            fixed));
  const auto [x, y] = ShareAxes(shares, parameter, xs, low, high, QStringLiteral("final C share"));

  auto* runs = Dots(QStringLiteral("single runs"), bySeed ? lone : QColor(0x70, 0x70, 0x70, 150),
                    bySeed ? 10.0 : 7.0);
  auto* mean = new QLineSeries;
  auto* upper = new QLineSeries;
  auto* lower = new QLineSeries;
  std::size_t largest = 0;
  for (const auto& [value, group] : groups) {
    double sum = 0.0;
    for (const SummaryRow* row : group) {
      sum += row->cFractionFinal;
      runs->append(value, row->cFractionFinal);
    }
    const double m = sum / static_cast<double>(group.size());
    double squares = 0.0;
    for (const SummaryRow* row : group) squares += (row->cFractionFinal - m) * (row->cFractionFinal - m);
    const double sd = group.size() > 1 ? std::sqrt(squares / static_cast<double>(group.size() - 1)) : 0.0;
    mean->append(value, m);
    upper->append(value, std::min(1.0, m + sd));
    lower->append(value, std::max(0.0, m - sd));
    largest = std::max(largest, group.size());
  }
  if (!bySeed && largest > 1) {
    auto* band = new QAreaSeries(upper, lower);
    // An area series does not own its lines.
    upper->setParent(band);
    lower->setParent(band);
    band->setName(QStringLiteral("mean ± 1 standard deviation"));
    QColor fill = lone;
    fill.setAlpha(55);
    band->setBrush(fill);
    band->setPen(Qt::NoPen);
    Attach(shares, band, x, y);
  } else {
    delete upper;
    delete lower;
  }
  Attach(shares, runs, x, y);
  if (!bySeed) {
    StyleMeanLine(mean, largest > 1 ? QStringLiteral("mean over seeds")
                                    : QStringLiteral("final C share"), lone);
    Attach(shares, mean, x, y);
    if (largest == 1) shares->legend()->markers(runs).front()->setVisible(false);
  } else {
    delete mean;
    shares->legend()->hide();
  }
  shares->legend()->setAlignment(Qt::AlignTop);
  return shares;
}

// The bottom panel of a one-parameter sweep: each run's half step as a dot,
// the mean over the runs that reached one half as a line; a logarithmic axis
// when the steps span a decade or more.
QChart* HalfStepChart(const std::map<double, std::vector<const SummaryRow*>>& groups,
                      Parameter parameter, const std::vector<double>& xs, double low, double high,
                      std::size_t runs) {
  const bool bySeed = parameter == Parameter::Seed;
  const QColor lone(LoneSeriesColor);
  auto* times = new QChart;
  QCategoryAxis* x2 = ParameterAxis(parameter, xs, low, high);
  times->addAxis(x2, Qt::AlignBottom);
  auto* halves = Dots(QStringLiteral("single runs"), bySeed ? lone : QColor(0x70, 0x70, 0x70, 150),
                      bySeed ? 10.0 : 7.0);
  auto* halfMean = new QLineSeries;
  std::size_t never = 0, largest = 0;
  double minHalf = INFINITY, maxHalf = 0.0;
  for (const auto& [value, group] : groups) {
    largest = std::max(largest, group.size());
    double sum = 0.0;
    std::size_t reached = 0;
    for (const SummaryRow* row : group) {
      if (!row->halfStep) {
        ++never;
        continue;
      }
      const auto h = static_cast<double>(*row->halfStep);
      halves->append(value, h);
      sum += h;
      ++reached;
      minHalf = std::min(minHalf, h);
      maxHalf = std::max(maxHalf, h);
    }
    if (reached > 0) halfMean->append(value, sum / static_cast<double>(reached));
  }
  QString what = QStringLiteral("Step at which the C share first reaches 1/2");
  if (never == runs) {
    what += QStringLiteral(": no run reached it");
  } else if (never > 0) {
    what += QStringLiteral(" (%1 of %2 runs never did)").arg(never).arg(runs);
  }
  StyleChart(times, what);
  QAbstractAxis* y2 = nullptr;
  if (never < runs && minHalf > 0.0 && maxHalf / minHalf >= 10.0) {
    auto* axis = new QLogValueAxis;
    axis->setBase(10.0);
    axis->setLabelFormat(QStringLiteral("%.0f"));
    axis->setMinorTickCount(8);
    axis->setRange(std::pow(10.0, std::floor(std::log10(minHalf))),
                   std::pow(10.0, std::ceil(std::log10(maxHalf))));
    y2 = axis;
    StyleAxis(axis, QStringLiteral("half step (logarithmic)"));
  } else {
    auto* axis = new QValueAxis;
    const double top = maxHalf > 0.0 ? maxHalf * 1.1 : 1.0;
    axis->setRange(0.0, top);
    SetTicks(axis, 0.0, NiceStep(top, 4));
    y2 = axis;
    StyleAxis(axis, QStringLiteral("half step"));
  }
  times->addAxis(y2, Qt::AlignLeft);
  Attach(times, halves, x2, y2);
  if (!bySeed && halfMean->count() > 0) {
    StyleMeanLine(halfMean, largest > 1 ? QStringLiteral("mean over the runs that reached 1/2")
                                        : QStringLiteral("half step"), lone);
    Attach(times, halfMean, x2, y2);
    if (largest == 1) times->legend()->markers(halves).front()->setVisible(false);
    times->legend()->setAlignment(Qt::AlignTop);
  } else {
    delete halfMean;
    times->legend()->hide();
  }
  return times;
}

std::unique_ptr<Figure> OneParameterFigure(const std::vector<SummaryRow>& rows, const Sweep& sweep,
                                           Parameter parameter) {
  std::map<double, std::vector<const SummaryRow*>> groups;
  for (const SummaryRow& row : rows) groups[*row.parameters.Get(parameter)].push_back(&row);
  std::vector<double> xs;
  for (const auto& [x, group] : groups) xs.push_back(x);
  const double pad = 0.04 * (xs.back() - xs.front());
  const double low = xs.front() - pad, high = xs.back() + pad;
  const QString fixed = DescribeFixed(sweep);

  // Top: the measured C share, or else the final one; bottom: the half step.
  QChart* shares = AllMeasured(rows) ? MeasuredSharesChart(groups, parameter, xs, low, high, fixed)
                                     : FinalSharesChart(groups, parameter, xs, low, high, fixed);
  QChart* times = HalfStepChart(groups, parameter, xs, low, high, rows.size());

  auto figure = std::make_unique<Figure>();
  figure->Add(shares, QRectF(0.0, 0.0, 1.0, 0.56));
  figure->Add(times, QRectF(0.0, 0.56, 1.0, 0.44));
  figure->AlignPlotAreas();
  return figure;
}

// --- two parameters ------------------------------------------------------

// The edges of the cells around sorted values: halfway between neighbours,
// and half a gap beyond the first and the last.
std::vector<double> CellEdges(const std::vector<double>& values) {
  std::vector<double> edges;
  edges.push_back(values[0] - (values[1] - values[0]) / 2.0);
  for (std::size_t i = 1; i < values.size(); ++i) edges.push_back((values[i - 1] + values[i]) / 2.0);
  edges.push_back(values.back() + (values.back() - values[values.size() - 2]) / 2.0);
  return edges;
}

// A heat map's cells as one item over the chart's plot area, painted in one
// pass through the chart's axes whenever the chart is drawn. One area series
// per cell made the chart's work grow with the square of the cells; measured
// with coordgame-batch plot (PNG, shared machine): 30 x 30 cells 1.7 s and
// 82 MB before, 0.34 s and 34 MB now; 60 x 60 31 s and 227 MB before, 0.40 s
// and 35 MB now; 120 x 120 0.6 s and 37 MB now (337 s and 806 MB before).
class HeatMapCells : public QGraphicsItem {
 public:
  // Cell (column, row) spans xEdges[column] to xEdges[column + 1] across and
  // yEdges[row] to yEdges[row + 1] up, in the series' values.
  struct Cell {
    std::size_t column;
    std::size_t row;
    QColor color;
  };

  // The chart owns the item, drawn over its plot area's background and under
  // its axes.
  HeatMapCells(QChart* chart, QAbstractSeries* series, std::vector<double> xEdges,
               std::vector<double> yEdges, std::vector<Cell> cells)
      : QGraphicsItem(chart),
        chart_(chart),
        series_(series),
        xEdges_(std::move(xEdges)),
        yEdges_(std::move(yEdges)),
        cells_(std::move(cells)) {
    // Between the plot area's background (0) and the grid and axes (2 and up).
    setZValue(0.5);
    QObject::connect(chart, &QChart::plotAreaChanged, chart, [this] { prepareGeometryChange(); });
  }

  QRectF boundingRect() const override { return chart_->plotArea(); }

  void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override {
    // Every edge mapped once and rounded to a pixel, so that neighbouring cells
    // share their edge exactly: no seam, no overlap, no antialiased blur.
    std::vector<double> columns, rows;
    for (double edge : xEdges_) columns.push_back(std::round(chart_->mapToPosition({edge, yEdges_[0]}, series_).x()));
    for (double edge : yEdges_) rows.push_back(std::round(chart_->mapToPosition({xEdges_[0], edge}, series_).y()));
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    for (const Cell& cell : cells_) {
      const double left = columns[cell.column], right = columns[cell.column + 1];
      const double top = rows[cell.row + 1], bottom = rows[cell.row];
      painter->fillRect(QRectF(left, top, right - left, bottom - top), cell.color);
    }
    painter->restore();
  }

 private:
  QChart* chart_;
  QAbstractSeries* series_;
  std::vector<double> xEdges_, yEdges_;
  std::vector<Cell> cells_;
};

std::unique_ptr<Figure> HeatMapFigure(const std::vector<SummaryRow>& rows, const Sweep& sweep) {
  const Parameter across = sweep.varying[0], up = sweep.varying[1];
  std::map<std::pair<double, double>, std::vector<const SummaryRow*>> cells;
  std::vector<double> xs, ys;
  for (const SummaryRow& row : rows) {
    const double x = *row.parameters.Get(across), y = *row.parameters.Get(up);
    cells[{x, y}].push_back(&row);
    xs.push_back(x);
    ys.push_back(y);
  }
  xs = Distinct(std::move(xs));
  ys = Distinct(std::move(ys));
  const std::vector<double> xEdges = CellEdges(xs), yEdges = CellEdges(ys);

  // Each cell's colour: the mean final C share over its runs, or, measured,
  // the mean C share of their ensemble.
  const bool measured = AllMeasured(rows);
  std::map<std::pair<double, double>, double> means;
  double largestError = 0.0;
  std::size_t unconverged = 0;
  for (const auto& [key, group] : cells) {
    if (measured) {
      const Measurement::Summary ensemble = Ensemble(group);
      const Estimate& c = ensemble.quantity[static_cast<int>(Quantity::C)];
      means[key] = c.mean;
      largestError = std::max(largestError, c.error);
      if (!ensemble.converged) ++unconverged;
    } else {
      double sum = 0.0;
      for (const SummaryRow* row : group) sum += row->cFractionFinal;
      means[key] = sum / static_cast<double>(group.size());
    }
  }

  auto* chart = new QChart;
  const std::size_t missing = xs.size() * ys.size() - cells.size();
  QString what = (measured ? QStringLiteral("Measured mean C share over %1 and %2")
                           : QStringLiteral("Mean final C share over %1 and %2"))
                     .arg(ParameterSymbol(across), ParameterSymbol(up));
  QString details = DescribeFixed(sweep);
  if (measured) {
    details += QStringLiteral("; errors up to %1").arg(largestError, 0, 'g', 2) +
               UnconvergedNote(unconverged, cells.size());
  }
  StyleChart(chart, Titled(what, details +
                                   (missing > 0 ? QStringLiteral(" (%1 cells without runs: grey)").arg(missing)
                                                : QString())));
  chart->legend()->hide();
  // Cells without runs show the plot area's grey.
  chart->setPlotAreaBackgroundBrush(QColor(0xc8, 0xc8, 0xc8));
  chart->setPlotAreaBackgroundVisible(true);
  QCategoryAxis* x = ParameterAxis(across, xs, xEdges.front(), xEdges.back());
  QCategoryAxis* y = ParameterAxis(up, ys, yEdges.front(), yEdges.back());
  x->setGridLineVisible(false);
  y->setGridLineVisible(false);
  chart->addAxis(x, Qt::AlignBottom);
  chart->addAxis(y, Qt::AlignLeft);

  // The axes need a series to map through; the cells are one item over it.
  auto* frame = new QLineSeries;
  Attach(chart, frame, x, y);
  std::vector<HeatMapCells::Cell> painted;
  painted.reserve(cells.size());
  for (const auto& [key, mean] : means) {
    const std::size_t i = std::lower_bound(xs.begin(), xs.end(), key.first) - xs.begin();
    const std::size_t j = std::lower_bound(ys.begin(), ys.end(), key.second) - ys.begin();
    painted.push_back({i, j, Viridis(mean)});
  }
  new HeatMapCells(chart, frame, xEdges, yEdges, std::move(painted));

  auto* scale = new QColorAxis;
  QLinearGradient gradient = ViridisGradient();
  scale->setGradient(gradient);
  scale->setRange(0.0, 1.0);
  scale->setTickCount(6);
  scale->setSize(24);
  StyleAxis(scale, measured ? QStringLiteral("measured mean C share") : QStringLiteral("mean final C share"));
  chart->addAxis(scale, Qt::AlignRight);
  frame->attachAxis(scale);

  auto figure = std::make_unique<Figure>();
  figure->Add(chart, QRectF(0.0, 0.0, 1.0, 1.0));
  return figure;
}

QString NameList(const std::vector<Parameter>& parameters) {
  QStringList names;
  for (Parameter p : parameters) names << ParameterSymbol(p);
  if (names.size() <= 1) return names.join(QString());
  const QString last = names.takeLast();
  return names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

}  // namespace

std::unique_ptr<Figure> BuildRunFigure(const RunSeries& run) {
  RunChart chart(run.parameters, run.steps.empty() ? 1 : run.steps.back());
  for (std::size_t i = 0; i < run.steps.size(); ++i) chart.Append(run.steps[i], run.cFraction[i]);
  chart.Finish();
  // A finished run states where it ended: a run that never invades lies on
  // the step axis, and its final share is worth reading as a number.
  if (!run.steps.empty()) {
    QString details = DescribeParameters(run.parameters);
    if (!details.isEmpty()) details += QStringLiteral("; ");
    details += QStringLiteral("final C share %1").arg(run.cFraction.back(), 0, 'g', 4);
    chart.SetTitle(ChartTitle(QStringLiteral("C share over time"), details));
  }
  auto figure = std::make_unique<Figure>();
  figure->Add(chart.chart(), QRectF(0.0, 0.0, 1.0, 1.0));
  return figure;
}

std::unique_ptr<Figure> BuildSummaryFigure(const std::vector<SummaryRow>& rows, QString& error) {
  if (rows.size() < 2) {
    error = QStringLiteral("a chart of a sweep needs two runs or more");
    return nullptr;
  }
  std::vector<const ChartParameters*> parameters;
  for (const SummaryRow& row : rows) parameters.push_back(&row.parameters);
  const Sweep sweep = Analyse(parameters);
  switch (sweep.varying.size()) {
    case 0:
      return OneParameterFigure(rows, sweep, Parameter::Seed);
    case 1:
      return OneParameterFigure(rows, sweep, sweep.varying[0]);
    case 2:
      return HeatMapFigure(rows, sweep);
    default:
      error = SummaryChartRefusal(sweep.varying);
      return nullptr;
  }
}

QString SummaryChartRefusal(const std::vector<Parameter>& varying) {
  if (varying.size() <= 2) return {};
  const std::vector<Parameter> rest(varying.begin() + 2, varying.end());
  return QStringLiteral(
             "the sweep varies %1 parameters besides the seed (%2); a chart shows two at most: "
             "keep %3 at one value")
      .arg(varying.size())
      .arg(NameList(varying), NameList(rest));
}

std::unique_ptr<Figure> BuildRunsFigure(const std::vector<RunSeries>& runs, QString& error) {
  if (runs.empty()) {
    error = QStringLiteral("a chart of a sweep's runs needs a run");
    return nullptr;
  }
  std::vector<const ChartParameters*> parameters;
  std::int64_t lastStep = 1;
  for (const RunSeries& run : runs) {
    parameters.push_back(&run.parameters);
    if (!run.steps.empty()) lastStep = std::max(lastStep, run.steps.back());
  }
  const Sweep sweep = Analyse(parameters);

  // One colour per combination of the varying parameters; seeds share it.
  std::map<std::vector<double>, std::size_t> groups;
  for (const RunSeries& run : runs) {
    std::vector<double> key;
    for (Parameter p : sweep.varying) key.push_back(*run.parameters.Get(p));
    groups.emplace(key, 0);
  }
  std::size_t index = 0;
  for (auto& [key, group] : groups) group = index++;
  const bool legend = !sweep.varying.empty() && groups.size() <= 12;

  RunChart chart(sweep.fixed, lastStep);
  QString what = QStringLiteral("C share over time");
  if (!sweep.varying.empty()) what += QStringLiteral(" by ") + NameList(sweep.varying);
  if (!sweep.varying.empty() && !legend) {
    what += QStringLiteral(" (colour: run order from dark to light)");
  }
  chart.SetTitle(Titled(what, DescribeFixed(sweep)));

  std::vector<bool> named(groups.size(), false);
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const RunSeries& run = runs[r];
    std::vector<double> key;
    QStringList label;
    for (Parameter p : sweep.varying) {
      key.push_back(*run.parameters.Get(p));
      label << QStringLiteral("%1 = %2").arg(ParameterSymbol(p), FormatValue(key.back()));
    }
    const std::size_t group = groups[key];
    QColor color = groups.size() > 1 ? Viridis(0.85 * static_cast<double>(group) / static_cast<double>(groups.size() - 1))
                                     : QColor(LoneSeriesColor);
    const QString name = legend && !named[group] ? label.join(QStringLiteral(", ")) : QString();
    named[group] = true;
    std::size_t line = 0;
    if (r == 0) {
      QPen pen = chart.series(0)->pen();
      pen.setColor(color);
      if (runs.size() > 1) pen.setWidthF(1.8);
      chart.series(0)->setPen(pen);
      chart.series(0)->setName(name);
      if (!name.isEmpty()) chart.chart()->legend()->show();
    } else {
      line = chart.AddLine(name, color);
    }
    for (std::size_t i = 0; i < run.steps.size(); ++i) chart.Append(line, run.steps[i], run.cFraction[i]);
  }
  chart.Finish();
  if (chart.chart()->legend()->isVisible()) {
    chart.chart()->legend()->setAlignment(Qt::AlignRight);
    for (QLegendMarker* marker : chart.chart()->legend()->markers(chart.series(0))) {
      marker->setVisible(!chart.series(0)->name().isEmpty());
    }
  }
  auto figure = std::make_unique<Figure>();
  figure->Add(chart.chart(), QRectF(0.0, 0.0, 1.0, 1.0));
  return figure;
}

std::unique_ptr<Figure> BuildTableFigure(const Table& table, QString& error) {
  switch (table.kind) {
    case TableKind::Run:
      if (table.runs.empty()) {
        error = QStringLiteral("the run table has no rows");
        return nullptr;
      }
      return BuildRunFigure(table.runs.front());
    case TableKind::SweepRuns:
      return BuildRunsFigure(table.runs, error);
    case TableKind::Summary:
      return BuildSummaryFigure(table.summary, error);
  }
  return nullptr;
}

namespace {

bool Render(const std::unique_ptr<Figure>& figure, ImageFormat format, QSize size, QByteArray& bytes,
            QString& error) {
  if (figure == nullptr) return false;
  bytes = figure->Render(size, format);
  if (bytes.isEmpty()) {
    error = QStringLiteral("the chart could not be drawn");
    return false;
  }
  return true;
}

}  // namespace

bool RenderTableChart(const Table& table, const QString& path, QSize size, QByteArray& bytes,
                      QString& error) {
  ImageFormat format;
  if (!ImageFormatForPath(path, format, error)) return false;
  return Render(BuildTableFigure(table, error), format, size, bytes, error);
}

bool RenderRunChart(const RunSeries& run, const QString& path, QSize size, QByteArray& bytes,
                    QString& error) {
  ImageFormat format;
  if (!ImageFormatForPath(path, format, error)) return false;
  if (run.steps.size() < 2) {
    error = QStringLiteral("a chart of a run needs two steps or more");
    return false;
  }
  return Render(BuildRunFigure(run), format, size, bytes, error);
}

bool RenderSummaryChart(const std::vector<SummaryRow>& rows, const QString& path, QSize size,
                        QByteArray& bytes, QString& error) {
  ImageFormat format;
  if (!ImageFormatForPath(path, format, error)) return false;
  return Render(BuildSummaryFigure(rows, error), format, size, bytes, error);
}

}  // namespace coordgame
