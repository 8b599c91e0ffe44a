/*
 * Composes charts into one picture and turns it into PNG or SVG bytes. Add places each chart in a
 * scene, Layout converts the fractional areas to pixels and can line up the plot areas, and Render
 * calls Layout before painting the scene into a memory buffer. The vectors of charts, areas and
 * margins run in parallel: one index means the same chart in all three.
 */
#include "figure.h"

#include <QBuffer>
#include <QChart>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QImage>
#include <QPainter>
#include <QSvgGenerator>
#include <QTextDocumentFragment>
#include <algorithm>
#include <cmath>

namespace coordgame {

bool ImageFormatForPath(const QString& path, ImageFormat& format, QString& error) {
  // Only the text after the last dot counts, in lower case: "run.2.PNG" gives "png".
  const QString suffix = QFileInfo(path).suffix().toLower();
  if (suffix == QLatin1String("png")) {
    format = ImageFormat::Png;
    return true;
  }
  if (suffix == QLatin1String("svg")) {
    format = ImageFormat::Svg;
    return true;
  }
  error = QStringLiteral("%1: a chart is written as .png or .svg, not as '%2'")
              .arg(path, suffix.isEmpty() ? QStringLiteral("a name without extension") : QLatin1Char('.') + suffix);
  return false;
}

Figure::Figure() : scene_(std::make_unique<QGraphicsScene>()) {}

// The scene deletes the charts it holds.
Figure::~Figure() = default;

void Figure::Add(QChart* chart, const QRectF& area) {
  scene_->addItem(chart);
  charts_.push_back(chart);
  areas_.push_back(area);
  margins_.push_back(chart->margins());
}

QRectF Figure::ChartRect(std::size_t index, QSize size) const {
  // An area of (0, 0.5, 1, 0.5) at 1200 × 800 becomes the lower half, (0, 400, 1200, 400). An
  // index out of range throws.
  const QRectF& a = areas_.at(index);
  return QRectF(a.x() * size.width(), a.y() * size.height(), a.width() * size.width(),
                a.height() * size.height());
}

void Figure::Layout(QSize size) {
  scene_->setSceneRect(0, 0, size.width(), size.height());
  for (std::size_t i = 0; i < charts_.size(); ++i) {
    // Start again from the margins as added; an earlier aligned layout has widened them, and its
    // extra would otherwise pile up with each call.
    charts_[i]->setMargins(margins_[i]);
    charts_[i]->setGeometry(ChartRect(i, size));
  }
  Settle();
  if (!align_ || charts_.size() < 2) return;
  // The widest axis labels decide the left edge for every panel: the others
  // get that much more margin and lay themselves out again.
  double left = 0.0, right = size.width();
  for (QChart* chart : charts_) {
    // Plot areas are measured in each chart's own coordinates, so comparing them suits panels with
    // the same left edge and width.
    left = std::max(left, chart->plotArea().left());
    right = std::min(right, chart->plotArea().right());
  }
  for (std::size_t i = 0; i < charts_.size(); ++i) {
    const QRectF area = charts_[i]->plotArea();
    // With left edges at 60 and 75, the first chart gets 15 more pixels on the left and the second
    // none; the right side works the same way.
    charts_[i]->setMargins(margins_[i] + QMargins(static_cast<int>(std::lround(left - area.left())), 0,
                                                 static_cast<int>(std::lround(area.right() - right)), 0));
  }
  Settle();
}

void Figure::Settle() {
  // The charts lay out their plot areas and axes on posted events.
  QCoreApplication::sendPostedEvents();
  for (QChart* chart : charts_) {
    if (chart->layout() != nullptr) chart->layout()->activate();
  }
  // Activating the layouts can post further events; they are delivered here so that plotArea() is
  // up to date on return.
  QCoreApplication::sendPostedEvents();
}

QByteArray Figure::Render(QSize size, ImageFormat format) {
  Layout(size);
  const QRectF whole(0, 0, size.width(), size.height());
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (format == ImageFormat::Png) {
    QImage image(size, QImage::Format_RGB32);
    // A new QImage holds uninitialised pixels, so it is filled before painting.
    image.fill(Qt::white);
    {
      // The inner block ends the painter before the image is saved.
      QPainter painter(&image);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setRenderHint(QPainter::TextAntialiasing);
      scene_->render(&painter, whole, whole);
    }
    image.save(&buffer, "PNG");
  } else {
    QSvgGenerator svg;
    svg.setOutputDevice(&buffer);
    svg.setSize(size);
    // At the web's 96 pixels an inch, a browser shows the SVG at `size`.
    svg.setResolution(96);
    svg.setViewBox(whole);
    // A chart title can hold the markup of ChartTitle; the SVG's own title takes plain text.
    if (!charts_.empty()) svg.setTitle(QTextDocumentFragment::fromHtml(charts_.front()->title()).toPlainText());
    svg.setDescription(QStringLiteral("coordgame chart"));
    // Declared after the generator, the painter is destroyed first, which completes the SVG in the
    // buffer before the bytes are returned.
    QPainter painter(&svg);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(whole, Qt::white);
    scene_->render(&painter, whole, whole);
  }
  return bytes;
}

}  // namespace coordgame
