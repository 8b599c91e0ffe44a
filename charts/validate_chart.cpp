/*
 * Draws a validation's results as a figure of two panels and returns the image's bytes. Each panel
 * starts with Axes, and Line, AddErrorBars and Mark then place their series on the axes it
 * returns. That order matters, since series attach to axes already on the chart and Mark reads the
 * y range when it is called. Both charts go into one Figure, which renders them together.
 */
#include "charts/validate_chart.h"

#include <QChart>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPen>
#include <QScatterSeries>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

#include "charts/chart_style.h"
#include "model/exact_ising.h"

namespace coordgame {

namespace {

// The series has to be in the chart before it can be attached to an axis. addSeries also gives the
// chart ownership, so callers never delete a series.
void Attach(QChart* chart, QAbstractSeries* series, QValueAxis* x, QValueAxis* y) {
  chart->addSeries(series);
  series->attachAxis(x);
  series->attachAxis(y);
}

// A line through `points`, kept out of the legend unless named.
QLineSeries* Line(QChart* chart, QValueAxis* x, QValueAxis* y, const QList<QPointF>& points,
                  const QPen& pen, const QString& name) {
  auto* line = new QLineSeries;
  line->append(points);
  line->setPen(pen);
  line->setName(name);
  Attach(chart, line, x, y);
  // The legend marker exists only once the series is in the chart, so it is hidden after Attach. A
  // line series has a single marker, hence front().
  if (name.isEmpty()) chart->legend()->markers(line).front()->setVisible(false);
  return line;
}

// A vertical dashed line at `at` over the whole y axis, named in the legend.
void Mark(QChart* chart, QValueAxis* x, QValueAxis* y, double at, const QColor& color,
          const QString& name) {
  QPen pen(color, 1.5, Qt::DashLine);
  // The line's ends are fixed at the range the y axis has now; changing the range later would
  // leave the line too short or too long.
  Line(chart, x, y, {QPointF(at, y->min()), QPointF(at, y->max())}, pen, name);
}

std::pair<QValueAxis*, QValueAxis*> Axes(QChart* chart, double xMin, double xMax, double yMin,
                                         double yMax, const QString& xTitle, const QString& yTitle) {
  auto* x = new QValueAxis;
  auto* y = new QValueAxis;
  x->setRange(xMin, xMax);
  y->setRange(yMin, yMax);
  StyleAxis(x, xTitle);
  StyleAxis(y, yTitle);
  SetTicks(x, 0.0, NiceStep(xMax - xMin, 6));
  SetTicks(y, 0.0, NiceStep(yMax - yMin, 5));
  // The chart owns both axes from here on; the returned pointers are only for attaching series.
  chart->addAxis(x, Qt::AlignBottom);
  chart->addAxis(y, Qt::AlignLeft);
  return {x, y};
}

}  // namespace

void AddErrorBars(QChart* chart, QValueAxis* x, QValueAxis* y, const std::vector<ErrorPoint>& points,
                  const QColor& color, const QString& name) {
  auto* dots = new QScatterSeries;
  dots->setName(name);
  dots->setColor(color);
  // The border takes the fill's colour, so that a dot has no contrasting rim.
  dots->setBorderColor(color);
  dots->setMarkerSize(7.0);
  for (const ErrorPoint& p : points) {
    dots->append(p.x, p.y);
    // Each bar is a series of its own, because points of one line series would be joined to each
    // other. The empty name keeps it out of the legend.
    Line(chart, x, y, {QPointF(p.x, p.y - p.error), QPointF(p.x, p.y + p.error)}, QPen(color, 1.5),
         QString());
  }
  Attach(chart, dots, x, y);
}

QByteArray RenderValidationChart(const ValidationPlan& plan, const ValidationRuns& runs,
                                 const ValidationVerdict& verdict, QSize size, ImageFormat format) {
  const double kc = verdict.criticalNoise;
  // On the square lattice the exact critical point is K_c = 2J / ln(1 + √2); this is that relation
  // solved for the coupling J. K_c = 1 gives about 0.4407.
  const double coupling = kc * 0.5 * std::log(1.0 + std::sqrt(2.0));
  const QColor exactColor(0xd0, 0x40, 0x30);
  Figure figure;

  // |m| against K, from below the first point to just above K_c.
  auto* order = new QChart;
  StyleChart(order, ChartTitle(QStringLiteral("Spontaneous order |m| against the exact curve"),
                               QStringLiteral("T = %1, S = %2, L = %3, from all C")
                                   .arg(plan.temptation)
                                   .arg(plan.sucker)
                                   .arg(plan.magnetisationSide)));
  // With K_c = 1 and a lowest point at 0.5, the axis runs from 0.45 to 1.05. The lower end is held
  // at 0, as noise is not negative.
  double low = kc;
  for (const ValidationPoint& p : runs.magnetisation) low = std::min(low, p.noise);
  low = std::max(0.0, low - 0.05 * kc);
  const double high = 1.05 * kc;
  const auto [ox, oy] = Axes(order, low, high, 0.0, 1.05, QStringLiteral("noise K"),
                             QStringLiteral("|m| = |2c − 1|"));
  QList<QPointF> curve;
  // 400 equal intervals need 401 points, so both ends of the axis are on the curve. When low is 0,
  // the first call is made at k = 0.
  for (int i = 0; i <= 400; ++i) {
    const double k = low + (high - low) * i / 400.0;
    curve.append(QPointF(k, OnsagerMagnetisation(coupling, k)));
  }
  Line(order, ox, oy, curve, QPen(exactColor, 2.0), QStringLiteral("exact (Onsager, Yang)"));
  std::vector<ErrorPoint> measured;
  for (const ValidationVerdict::Row& row : verdict.magnetisation) {
    measured.push_back({row.noise, row.measured, row.error});
  }
  AddErrorBars(order, ox, oy, measured, QColor(LoneSeriesColor), QStringLiteral("measured"));
  Mark(order, ox, oy, kc, exactColor, QStringLiteral("exact K_c = %1").arg(kc, 0, 'f', 5));
  order->legend()->setAlignment(Qt::AlignRight);
  figure.Add(order, QRectF(0.0, 0.0, 1.0, 0.5));

  // U against K for every side.
  auto* binder = new QChart;
  StyleChart(binder, ChartTitle(QStringLiteral("Binder cumulant U = 1 − ⟨m⁴⟩ / (3 ⟨m²⟩²)"),
                                QStringLiteral("crossing of the two largest sides estimates K_c")));
  // In a fully ordered lattice ⟨m⁴⟩ equals ⟨m²⟩², so U = 1 − 1/3 = 2/3. Starting there keeps that
  // value in view, and starting the noise range at K_c keeps its mark inside.
  double uLow = 2.0 / 3.0, bLow = kc, bHigh = kc;
  for (const ValidationPoint& p : runs.binder) {
    uLow = std::min(uLow, p.summary.binder.mean - p.summary.binder.error);
    bLow = std::min(bLow, p.noise);
    bHigh = std::max(bHigh, p.noise);
  }
  const double margin = 0.05 * (bHigh - bLow);
  // The lower end is rounded down to a multiple of 0.05: a lowest bar end of 0.43 starts the axis
  // at 0.40.
  const auto [bx, by] = Axes(binder, bLow - margin, bHigh + margin, std::floor(uLow * 20.0) / 20.0,
                             0.7, QStringLiteral("noise K"), QStringLiteral("U"));
  const std::size_t count = plan.binderRatios.size();
  for (std::size_t s = 0; s < plan.binderSides.size(); ++s) {
    // Three sides get 0, 0.425 and 0.85 on the colour scale, which stops short of its pale yellow
    // end. A single side is handled apart, as it would divide by zero.
    const QColor color = Viridis(plan.binderSides.size() == 1
                                     ? 0.0
                                     : 0.85 * static_cast<double>(s) / (plan.binderSides.size() - 1));
    std::vector<ErrorPoint> points;
    QList<QPointF> joined;
    for (std::size_t k = 0; k < count; ++k) {
      // The points lie side after side, each side with one point per ratio. With five ratios, the
      // second side's third point is at 1 * 5 + 2 = 7.
      const ValidationPoint& p = runs.binder[s * count + k];
      points.push_back({p.noise, p.summary.binder.mean, p.summary.binder.error});
      joined.append(QPointF(p.noise, p.summary.binder.mean));
    }
    // The joining line has no name, so each side appears in the legend once, through its dots.
    Line(binder, bx, by, joined, QPen(color, 1.0), QString());
    AddErrorBars(binder, bx, by, points, color, QStringLiteral("L = %1").arg(plan.binderSides[s]));
  }
  Mark(binder, bx, by, kc, exactColor, QStringLiteral("exact K_c"));
  if (verdict.estimate.found) {
    Mark(binder, bx, by, verdict.estimate.noise, Qt::black,
         QStringLiteral("crossing %1 ± %2")
             .arg(verdict.estimate.noise, 0, 'f', 4)
             .arg(verdict.estimate.error, 0, 'f', 4));
  }
  binder->legend()->setAlignment(Qt::AlignRight);
  figure.Add(binder, QRectF(0.0, 0.5, 1.0, 0.5));
  return figure.Render(size, format);
}

}  // namespace coordgame
