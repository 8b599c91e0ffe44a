#pragma once

#include <QColor>
#include <QLinearGradient>
#include <QString>

QT_BEGIN_NAMESPACE
class QChart;
class QAbstractAxis;
class QValueAxis;
QT_END_NAMESPACE

namespace coordgame {

// The look every chart of coordgame shares: white background, square
// corners, fonts readable at 100 % on a laptop screen (title 16 pt, axis
// titles 13 pt, labels and legend 12 pt).

// The colour of `t` in [0, 1] on the viridis scale: dark blue through green
// to yellow, its lightness rising steadily, so that it reads in grey and for
// every common colour vision deficiency. t outside [0, 1] is clamped.
QColor Viridis(double t);
// The same scale as a gradient from (0, 0) to (0, 1) in object coordinates:
// bottom is 0 when drawn upward.
QLinearGradient ViridisGradient();

// The colour of a lone series: dark blue of the same scale.
inline constexpr QRgb LoneSeriesColor = 0xff2c5b8c;

void StyleChart(QChart* chart, const QString& title);
// A title of two lines: what the chart shows, and below, smaller, its
// details (the parameters held fixed); one line when there are none.
QString ChartTitle(const QString& what, const QString& details);
void StyleAxis(QAbstractAxis* axis, const QString& title);

// A round step for about `count` ticks over `span`: 1, 2 or 5 × 10^k.
double NiceStep(double span, int count);
// Ticks of a value axis every `interval` from `anchor`, labelled with as
// many decimals as the interval needs.
void SetTicks(QValueAxis* axis, double anchor, double interval);

}  // namespace coordgame
