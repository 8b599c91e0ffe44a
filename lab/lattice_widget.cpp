/*
 * Draws a square picture scaled to fit the widget, with zoom and pan on top. The mouse handlers
 * change only zoom_, pan_ and the drag state, then ask for a repaint; paintEvent works out from
 * these which site lies under each device pixel and copies its colour into a reused frame. Pan is
 * in logical pixels from the centred position, and zoom 1 is the whole lattice.
 */
#include "lab/lattice_widget.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace coordgame {

namespace {
constexpr double MaxSitePixels = 64;  // zoom stops when a site is this wide
const QRgb Background = qRgb(96, 96, 104);
}  // namespace

LatticeWidget::LatticeWidget(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  // Qt no longer clears the background, so paintEvent has to cover the whole widget itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setToolTip(QStringLiteral(
      "The whole lattice: C white, D black.\nWheel: zoom; drag: pan; double click: whole lattice."));
  setAccessibleName(QStringLiteral("Lattice"));
}

void LatticeWidget::SetPicture(const QImage& picture) {
  // Successive pictures of one size keep the user's zoom and pan.
  if (picture.size() != picture_.size()) ResetView();
  picture_ = picture;
  update();
}

void LatticeWidget::ResetView() {
  zoom_ = 1;
  pan_ = {};
  update();
}

// Logical pixels per site at zoom 1: an 800 by 600 widget and a 200-site picture give 600 / 200 =
// 3.
double LatticeWidget::FitScale() const {
  if (picture_.isNull()) return 1;
  return std::min(width(), height()) / static_cast<double>(picture_.width());
}

QPointF LatticeWidget::Origin() const {
  const double size = FitScale() * zoom_ * picture_.width();
  return QPointF((width() - size) / 2, (height() - size) / 2) + pan_;
}

void LatticeWidget::ClampPan() {
  // Some of the lattice always stays in view: its centre no further from the
  // widget's centre than half the lattice's size.
  const double half = FitScale() * zoom_ * picture_.width() / 2;
  pan_.setX(std::clamp(pan_.x(), -half, half));
  pan_.setY(std::clamp(pan_.y(), -half, half));
}

void LatticeWidget::paintEvent(QPaintEvent*) {
  const double ratio = devicePixelRatioF();
  const QSize pixels(static_cast<int>(std::ceil(width() * ratio)),
                     static_cast<int>(std::ceil(height() * ratio)));
  if (frame_.size() != pixels) frame_ = QImage(pixels, QImage::Format_RGB32);
  frame_.fill(Background);

  if (!picture_.isNull()) {
    const int side = picture_.width();
    const double sitePixels = FitScale() * zoom_ * ratio;  // device pixels per site
    const QPointF origin = Origin() * ratio;
    // The site under a pixel's centre, or -1 outside the lattice.
    const auto siteAt = [&](int pixel, double start) {
      // Adding 0.5 samples at the pixel's centre. With start 10 and 3 pixels per site, pixel 12
      // gives floor(2.5 / 3) = 0 and pixel 13 gives 1.
      const double site = std::floor((pixel + 0.5 - start) / sitePixels);
      return site >= 0 && site < side ? static_cast<int>(site) : -1;
    };
    // The column mapping is the same for every row, so it is worked out once per paint.
    columns_.resize(pixels.width());
    for (int px = 0; px < pixels.width(); ++px) columns_[px] = siteAt(px, origin.x());
    const bool indexed = picture_.format() == QImage::Format_Indexed8;
    const QList<QRgb> table = indexed ? picture_.colorTable() : QList<QRgb>();
    for (int py = 0; py < pixels.height(); ++py) {
      const int y = siteAt(py, origin.y());
      if (y < 0) continue;
      auto* out = reinterpret_cast<QRgb*>(frame_.scanLine(py));
      const uchar* in = picture_.constScanLine(y);
      for (int px = 0; px < pixels.width(); ++px) {
        const int x = columns_[px];
        if (x < 0) continue;
        out[px] = indexed ? table[in[x]] : reinterpret_cast<const QRgb*>(in)[x];
      }
    }
  }

  // With the ratio set, the frame is drawn at its logical size, one frame pixel to one device
  // pixel.
  frame_.setDevicePixelRatio(ratio);
  QPainter painter(this);
  painter.drawImage(0, 0, frame_);
  if (hasFocus()) {
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.drawRect(rect().adjusted(1, 1, -1, -1));
  }
}

void LatticeWidget::wheelEvent(QWheelEvent* event) {
  if (picture_.isNull()) return;
  // The outer max keeps the clamp's bounds in order when sites are already wider than
  // MaxSitePixels at zoom 1.
  const double maxZoom =
      std::max(1.0, MaxSitePixels / std::max(FitScale(), 1e-9));
  const double factor = std::pow(1.25, event->angleDelta().y() / 120.0);
  const double zoom = std::clamp(zoom_ * factor, 1.0, maxZoom);
  // Keep the point under the pointer where it is.
  const QPointF pointer = event->position();
  const QPointF centre = QPointF(width(), height()) / 2 + pan_;
  // With the centre at 400, the pointer at 500 and zoom going from 1 to 1.25, the new centre is
  // 500 - 125 = 375, so pan is -25.
  pan_ = pointer - (pointer - centre) * (zoom / zoom_) - QPointF(width(), height()) / 2;
  zoom_ = zoom;
  if (zoom_ == 1) pan_ = {};
  // Must follow the change of zoom_, which sets the limits.
  ClampPan();
  update();
  event->accept();
}

void LatticeWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    dragging_ = true;
    dragFrom_ = event->position();
    setCursor(Qt::ClosedHandCursor);
  }
}

void LatticeWidget::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return;
  pan_ += event->position() - dragFrom_;
  // Each move adds only the distance since the last one.
  dragFrom_ = event->position();
  ClampPan();
  update();
}

void LatticeWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    dragging_ = false;
    unsetCursor();
  }
}

void LatticeWidget::mouseDoubleClickEvent(QMouseEvent*) { ResetView(); }

}  // namespace coordgame
