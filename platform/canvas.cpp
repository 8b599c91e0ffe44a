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
  Resize();
}

TCanvas::~TCanvas() { std::erase(Canvases(), this); }

void TCanvas::FillRect(const TRect& rect) {
  const std::int32_t left = std::max(rect.Left, 0);
  const std::int32_t top = std::max(rect.Top, 0);
  const std::int32_t right = std::min(rect.Right, clientWidth_);
  const std::int32_t bottom = std::min(rect.Bottom, clientHeight_);
  if (left >= right || top >= bottom) return;
  const std::uint32_t rgb = ColorToRgb(brush_.Color);
  for (std::int32_t row = top; row < bottom; ++row) {
    std::fill(bits_ + row * stride_ + left, bits_ + row * stride_ + right, rgb);
  }
  MarkDirty(left, top, right, bottom);
}

void TCanvas::MarkDirty(std::int32_t left, std::int32_t top, std::int32_t right,
                        std::int32_t bottom) {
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
  const qreal ratio = image_.devicePixelRatio();
  const int left = int(std::floor(dirtyLeft_ / ratio));
  const int top = int(std::floor(dirtyTop_ / ratio));
  const int right = int(std::ceil(dirtyRight_ / ratio));
  const int bottom = int(std::ceil(dirtyBottom_ / ratio));
  dirtyLeft_ = dirtyTop_ = dirtyRight_ = dirtyBottom_ = 0;
  lastFlush_ = std::chrono::steady_clock::now();
  if (surface_->isVisible()) surface_->repaint(QRect(left, top, right - left, bottom - top));
}

void TCanvas::FlushAll() {
  for (TCanvas* canvas : Canvases()) canvas->Flush();
}

void TCanvas::Paint(QPainter& painter, const QRect& exposed) const {
  const qreal ratio = image_.devicePixelRatio();
  const QRectF source(exposed.x() * ratio, exposed.y() * ratio, exposed.width() * ratio,
                      exposed.height() * ratio);
  painter.drawImage(QRectF(exposed), image_, source);
}

void TCanvas::Resize() {
  const qreal ratio = surface_->devicePixelRatioF();
  clientWidth_ = std::int32_t(std::ceil(surface_->width() * ratio));
  clientHeight_ = std::int32_t(std::ceil(surface_->height() * ratio));
  if (!image_.isNull() && image_.devicePixelRatio() == ratio && clientWidth_ <= image_.width() &&
      clientHeight_ <= image_.height()) {
    return;
  }
  // The image only grows, so that what was painted survives the window being
  // made smaller and larger again.
  const int width = std::max(clientWidth_, image_.isNull() ? 0 : image_.width());
  const int height = std::max(clientHeight_, image_.isNull() ? 0 : image_.height());
  QImage grown(std::max(width, 1), std::max(height, 1), QImage::Format_RGB32);
  grown.fill(background_);
  if (!image_.isNull()) {
    for (int row = 0; row < image_.height(); ++row) {
      const auto* from = reinterpret_cast<const std::uint32_t*>(image_.constScanLine(row));
      std::copy(from, from + image_.width(), reinterpret_cast<std::uint32_t*>(grown.scanLine(row)));
    }
  }
  grown.setDevicePixelRatio(ratio);
  image_ = std::move(grown);
  bits_ = reinterpret_cast<std::uint32_t*>(image_.bits());
  stride_ = std::int32_t(image_.bytesPerLine() / 4);
}
