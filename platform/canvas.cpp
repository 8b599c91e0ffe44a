/*
 * Keeps painted pixels in an image and brings them to a widget at a limited rate. FillRect writes
 * device pixels and reports them to MarkDirty, which either flushes at once or arms a one-shot
 * timer. Flush converts the dirty rectangle to logical coordinates and repaints the widget, whose
 * paint event comes back through Paint. Reshape alone replaces the image, and renews the cached
 * pointer and stride with it.
 */
#include "platform/canvas.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/color.h"

namespace {

constexpr auto FlushInterval = std::chrono::milliseconds(16);

// Live canvases, entered by the constructor and removed by the destructor, for FlushAll to walk.
std::vector<TCanvas*>& Canvases() {
  static std::vector<TCanvas*> canvases;
  return canvases;
}

}  // namespace

std::uint32_t ColorToRgb(TColor color) {
  if (color & SystemColorFlag) {
    const QPalette palette = QGuiApplication::palette();
    switch (color) {
      case clBtnFace:
        return palette.color(QPalette::Button).rgb();
      case clWindowText:
        return palette.color(QPalette::WindowText).rgb();
      // A flagged value without a case here comes out as opaque black.
      default:
        return 0xFF000000u;
    }
  }
  return OpaqueRgbOf(color);
}

TCanvas::TCanvas(QWidget* surface, TColor background)
    : surface_(surface), background_(ColorToRgb(background)) {
  Canvases().push_back(this);
  flushTimer_.setSingleShot(true);
  flushTimer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&flushTimer_, &QTimer::timeout, [this] { Flush(); });
  // Reads the surface's size and pixel ratio; as there is no image yet, a ratio other than 1 is
  // only recorded.
  Resize();
}

TCanvas::~TCanvas() { std::erase(Canvases(), this); }

void TCanvas::FillRect(const TRect& rect) {
  const std::int32_t left = std::max(rect.Left, 0);
  const std::int32_t top = std::max(rect.Top, 0);
  const std::int32_t right = std::min(rect.Right, clientWidth_);
  const std::int32_t bottom = std::min(rect.Bottom, clientHeight_);
  // Comes before the early return, because a fill wholly outside the client area can still cover
  // kept pixels.
  if (rect.Right > clientWidth_ || rect.Bottom > clientHeight_) ForgetHidden(rect);
  if (left >= right || top >= bottom) return;
  // Each dimension grows on its own and neither shrinks: a 100 x 50 image and a fill reaching
  // column 120 and row 30 give 120 x 50.
  if (right > image_.width() || bottom > image_.height()) {
    Reshape(std::max(right, std::int32_t(image_.width())),
            std::max(bottom, std::int32_t(image_.height())), ratio_);
  }
  const std::uint32_t rgb = ColorToRgb(brush_.Color);
  for (std::int32_t row = top; row < bottom; ++row) {
    std::fill(bits_ + row * stride_ + left, bits_ + row * stride_ + right, rgb);
  }
  MarkDirty(left, top, right, bottom);
}

void TCanvas::Reserve(std::int32_t width, std::int32_t height) {
  // Clipped to the client area but never below the present image: asking for 1000 columns of an
  // 800 wide client area gives 800.
  const std::int32_t wide = std::max(std::min(width, clientWidth_), std::int32_t(image_.width()));
  const std::int32_t high = std::max(std::min(height, clientHeight_), std::int32_t(image_.height()));
  if (wide > image_.width() || high > image_.height()) Reshape(wide, high, ratio_);
}

// With a client area of 100 x 80, an image of 200 x 120 and a rectangle of columns 50 to 150, rows
// 60 to 100, rows 60 to 79 are reset from column 100 and rows 80 to 99 from column 50. None of
// this is visible, so nothing is marked dirty.
void TCanvas::ForgetHidden(const TRect& rect) {
  const std::int32_t left = std::max(rect.Left, 0);
  const std::int32_t top = std::max(rect.Top, 0);
  const std::int32_t right = std::min(rect.Right, std::int32_t(image_.width()));
  const std::int32_t bottom = std::min(rect.Bottom, std::int32_t(image_.height()));
  for (std::int32_t row = top; row < bottom; ++row) {
    // Right of the client area in every row; below it, the whole width.
    const std::int32_t from = row < clientHeight_ ? std::max(left, clientWidth_) : left;
    if (from < right) std::fill(bits_ + row * stride_ + from, bits_ + row * stride_ + right, background_);
  }
}

void TCanvas::MarkDirty(std::int32_t left, std::int32_t top, std::int32_t right,
                        std::int32_t bottom) {
  // An empty rectangle is replaced, not joined: its zeros would pull the top-left corner into the
  // next repaint.
  if (dirtyLeft_ >= dirtyRight_) {
    dirtyLeft_ = left;
    dirtyTop_ = top;
    dirtyRight_ = right;
    dirtyBottom_ = bottom;
  } else {
    dirtyLeft_ = std::min(dirtyLeft_, left);
    dirtyTop_ = std::min(dirtyTop_, top);
    dirtyRight_ = std::max(dirtyRight_, right);
    dirtyBottom_ = std::max(dirtyBottom_, bottom);
  }
  // The wait is rounded up to whole milliseconds so that the timer is not set short: 5.3 ms after
  // a flush, 10.7 ms remain and the timer gets 11. A timer already running is left alone, so
  // further fills do not postpone it.
  const auto sinceFlush = std::chrono::steady_clock::now() - lastFlush_;
  if (sinceFlush >= FlushInterval) {
    Flush();
  } else if (!flushTimer_.isActive()) {
    // Once the thread processes messages again, the timer flushes what the
    // clock here has not.
    flushTimer_.start(std::chrono::ceil<std::chrono::milliseconds>(FlushInterval - sinceFlush));
  }
}

void TCanvas::Flush() {
  flushTimer_.stop();
  if (dirtyLeft_ >= dirtyRight_) return;
  const qreal ratio = ratio_;
  // Rounded outward so that partly covered logical pixels are repainted too: at ratio 1.5, device
  // columns 10 to 20 become logical 6 to 14.
  const int left = int(std::floor(dirtyLeft_ / ratio));
  const int top = int(std::floor(dirtyTop_ / ratio));
  const int right = int(std::ceil(dirtyRight_ / ratio));
  const int bottom = int(std::ceil(dirtyBottom_ / ratio));
  // Cleared before the repaint, which calls Paint before it returns.
  dirtyLeft_ = dirtyTop_ = dirtyRight_ = dirtyBottom_ = 0;
  lastFlush_ = std::chrono::steady_clock::now();
  // A hidden surface loses nothing: the pixels stay in the image and are drawn when the window is
  // next exposed.
  if (surface_->isVisible()) surface_->repaint(QRect(left, top, right - left, bottom - top));
}

void TCanvas::FlushAll() {
  // No canvas may be created or destroyed during the loop, since that changes the vector being
  // walked.
  for (TCanvas* canvas : Canvases()) canvas->Flush();
}

void TCanvas::Paint(QPainter& painter, const QRect& exposed) const {
  const QRectF area(exposed);
  // The image's extent in logical units: 400 x 300 device pixels at ratio 2 cover 200 x 150. The
  // source rectangle below goes back to device pixels.
  const QRectF kept = area & QRectF(0, 0, image_.width() / ratio_, image_.height() / ratio_);
  if (!kept.isEmpty()) {
    const QRectF source(kept.x() * ratio_, kept.y() * ratio_, kept.width() * ratio_,
                        kept.height() * ratio_);
    painter.drawImage(kept, image_, source);
  }
  // The background right of and below the kept image.
  const QColor background = QColor::fromRgb(background_);
  // When no kept pixel is exposed, the right strip starts at the area's left edge and fills it
  // all, and the bottom strip is skipped.
  const qreal keptRight = kept.isEmpty() ? area.left() : kept.right();
  const qreal keptBottom = kept.isEmpty() ? area.top() : kept.bottom();
  if (keptRight < area.right()) {
    painter.fillRect(QRectF(keptRight, area.top(), area.right() - keptRight, area.height()),
                     background);
  }
  if (keptBottom < area.bottom() && keptRight > area.left()) {
    painter.fillRect(
        QRectF(area.left(), keptBottom, keptRight - area.left(), area.bottom() - keptBottom),
        background);
  }
}

QImage TCanvas::Image() const {
  // At least 1 x 1, since a QImage without width or height is null.
  QImage shown(std::max(clientWidth_, 1), std::max(clientHeight_, 1), QImage::Format_RGB32);
  shown.fill(background_);
  const int width = std::min<int>(image_.width(), shown.width());
  for (int row = 0; row < std::min<int>(image_.height(), shown.height()); ++row) {
    const auto* from = reinterpret_cast<const std::uint32_t*>(image_.constScanLine(row));
    std::copy(from, from + width, reinterpret_cast<std::uint32_t*>(shown.scanLine(row)));
  }
  shown.setDevicePixelRatio(ratio_);
  return shown;
}

void TCanvas::Resize() {
  const qreal ratio = surface_->devicePixelRatioF();
  // Rounded up so that a partly covered last pixel counts: 101 logical pixels at ratio 1.5 are
  // 151.5, kept as 152.
  clientWidth_ = std::int32_t(std::ceil(surface_->width() * ratio));
  clientHeight_ = std::int32_t(std::ceil(surface_->height() * ratio));
  // The kept image follows painting, not the client area's size.
  if (ratio != ratio_) Reshape(image_.width(), image_.height(), ratio);
}

void TCanvas::Reshape(std::int32_t width, std::int32_t height, qreal ratio) {
  ratio_ = ratio;
  if (width <= 0 || height <= 0) {
    image_ = QImage();
    bits_ = nullptr;
    stride_ = 0;
    return;
  }
  QImage reshaped(width, height, QImage::Format_RGB32);
  reshaped.fill(background_);
  // Pixels are copied one to one even when the ratio changes; the old picture is not scaled.
  const int common = std::min<int>(image_.width(), width);
  for (int row = 0; row < std::min<int>(image_.height(), height); ++row) {
    const auto* from = reinterpret_cast<const std::uint32_t*>(image_.constScanLine(row));
    std::copy(from, from + common, reinterpret_cast<std::uint32_t*>(reshaped.scanLine(row)));
  }
  reshaped.setDevicePixelRatio(ratio);
  image_ = std::move(reshaped);
  // Taken after the move, from the image that stays; the stride is in pixels because RGB32 uses
  // four bytes for each.
  bits_ = reinterpret_cast<std::uint32_t*>(image_.bits());
  stride_ = std::int32_t(image_.bytesPerLine() / 4);
}
