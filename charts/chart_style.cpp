/*
 * Gives charts their shared look and does the arithmetic behind their colours and ticks.
 * ChartTitle builds text that StyleChart can take, and NiceStep picks an interval that SetTicks
 * can apply. Viridis and ViridisGradient read one table of stops, so single colours and a drawn
 * colour scale agree.
 */
#include "chart_style.h"

#include <QAbstractAxis>
#include <QChart>
#include <QValueAxis>
#include <algorithm>
#include <array>
#include <cmath>

namespace coordgame {

namespace {

// Viridis at 0, 0.1, ..., 1 (the scale of matplotlib, by Smith and van der
// Walt); linear between these stops it stays within a shade of the original.
constexpr std::array<QRgb, 11> ViridisStops = {0x440154, 0x482475, 0x414487, 0x355f8d,
                                               0x2a788e, 0x21918c, 0x22a884, 0x44bf70,
                                               0x7ad151, 0xbddf26, 0xfde725};

QFont SizedFont(QFont font, double points) {
  font.setPointSizeF(points);
  return font;
}

}  // namespace

QColor Viridis(double t) {
  // NaN and both infinities count as 0, so the cast to an index below always gets a number in
  // range.
  t = std::clamp(std::isfinite(t) ? t : 0.0, 0.0, 1.0);
  const double position = t * (ViridisStops.size() - 1);
  // Stopping at the last stop but one keeps low + 1 inside the table: t = 1 gives position 10, low
  // 9 and f = 1, the final colour. t = 0.25 gives position 2.5, halfway between stops 2 and 3.
  const std::size_t low = std::min(static_cast<std::size_t>(position), ViridisStops.size() - 2);
  const double f = position - static_cast<double>(low);
  const QColor a(ViridisStops[low]), b(ViridisStops[low + 1]);
  return QColor::fromRgbF(static_cast<float>(a.redF() + f * (b.redF() - a.redF())),
                          static_cast<float>(a.greenF() + f * (b.greenF() - a.greenF())),
                          static_cast<float>(a.blueF() + f * (b.blueF() - a.blueF())));
}

QLinearGradient ViridisGradient() {
  QLinearGradient gradient(0.0, 0.0, 0.0, 1.0);
  gradient.setCoordinateMode(QGradient::ObjectBoundingMode);
  for (std::size_t i = 0; i < ViridisStops.size(); ++i) {
    gradient.setColorAt(static_cast<double>(i) / (ViridisStops.size() - 1), QColor(ViridisStops[i]));
  }
  return gradient;
}

void StyleChart(QChart* chart, const QString& title) {
  chart->setTitle(title);
  chart->setTitleFont(SizedFont(chart->titleFont(), 16));
  chart->setBackgroundRoundness(0);
  chart->setBackgroundBrush(Qt::white);
  chart->setDropShadowEnabled(false);
  chart->legend()->setFont(SizedFont(chart->legend()->font(), 12));
  // A picture may be rendered right after its data is set, and an animation could still be midway
  // then.
  chart->setAnimationOptions(QChart::NoAnimation);
}

QString ChartTitle(const QString& what, const QString& details) {
  // Both branches escape the text because a chart title is read as HTML; a "<" in it would
  // otherwise start a tag.
  if (details.isEmpty()) return what.toHtmlEscaped();
  return QStringLiteral("<div align=\"center\">%1<br><span style=\"font-size:13pt\">%2</span></div>")
      .arg(what.toHtmlEscaped(), details.toHtmlEscaped());
}

void StyleAxis(QAbstractAxis* axis, const QString& title) {
  axis->setTitleText(title);
  axis->setTitleFont(SizedFont(axis->titleFont(), 13));
  axis->setLabelsFont(SizedFont(axis->labelsFont(), 12));
  axis->setLabelsColor(QColor(0x30, 0x30, 0x30));
  axis->setGridLineColor(QColor(0xdd, 0xdd, 0xdd));
}

double NiceStep(double span, int count) {
  // Written as a negation so that a NaN span also returns 1; the logarithm below then gets a
  // number above zero.
  if (!(span > 0.0) || count < 1) return 1.0;
  const double raw = span / count;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  const double mantissa = raw / power;
  // A span of 420 over 5 ticks gives raw 84, power 10 and mantissa 8.4, so the step is 100.
  return (mantissa < 1.5 ? 1.0 : mantissa < 3.5 ? 2.0 : mantissa < 7.5 ? 5.0 : 10.0) * power;
}

void SetTicks(QValueAxis* axis, double anchor, double interval) {
  axis->setTickType(QValueAxis::TicksDynamic);
  axis->setTickAnchor(anchor);
  axis->setTickInterval(interval);
  // As many decimals as the interval and the anchor need, at most six.
  const auto whole = [](double v) { return std::abs(v - std::round(v)) <= 1e-9 * std::max(1.0, std::abs(v)); };
  int decimals = 0;
  // An interval of 0.25 from 0 is not whole at 0 or 1 decimals but is at 2 (25), so labels get
  // two. The tolerance absorbs the rounding of binary fractions.
  while (decimals < 6 && !(whole(interval * std::pow(10.0, decimals)) && whole(anchor * std::pow(10.0, decimals)))) {
    ++decimals;
  }
  axis->setLabelFormat(QStringLiteral("%.%1f").arg(decimals));
}

}  // namespace coordgame
