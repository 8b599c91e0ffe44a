#pragma once

#include <QByteArray>
#include <QColor>
#include <QSize>
#include <vector>

#include "charts/figure.h"
#include "model/validation.h"

QT_BEGIN_NAMESPACE
class QChart;
class QValueAxis;
QT_END_NAMESPACE

namespace coordgame {

// A measured value with its error bar, at x.
struct ErrorPoint {
  double x = 0.0, y = 0.0, error = 0.0;
};

// Draws `points` on `chart` as dots in `color`, each with a vertical bar from
// y - error to y + error, on the given axes (already added to the chart). The
// dots' series carries `name` into the legend; the bars stay out of it.
void AddErrorBars(QChart* chart, QValueAxis* x, QValueAxis* y, const std::vector<ErrorPoint>& points,
                  const QColor& color, const QString& name);

// The validation's chart, two panels over K: on top the measured |m| with
// error bars over the exact curve of Onsager and Yang; below the Binder
// cumulant of every side with error bars, the exact K_c and the crossing's
// estimate marked. The bytes of a PNG or SVG file of `size` pixels.
QByteArray RenderValidationChart(const ValidationPlan& plan, const ValidationRuns& runs,
                                 const ValidationVerdict& verdict, QSize size, ImageFormat format);

}  // namespace coordgame
