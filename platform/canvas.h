#pragma once

#include <QImage>
#include <QTimer>
#include <chrono>
#include <cstdint>

class QPainter;
class QRect;
class QWidget;

// A colour as 0x00BBGGRR. Values with the top bit set name a colour of the
// system's palette instead (clBtnFace, clWindowText).
using TColor = std::uint32_t;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor SystemColorFlag = 0x80000000;
inline constexpr TColor clBtnFace = SystemColorFlag | 1;     // face of push buttons
inline constexpr TColor clWindowText = SystemColorFlag | 2;  // text in windows

// The screen colour of `color` as 0xAARRGGBB with full alpha; system colours
// come from the application's palette.
std::uint32_t ColorToRgb(TColor color);

// A rectangle of pixels: Left and Top included, Right and Bottom excluded.
struct TRect {
  std::int32_t Left;
  std::int32_t Top;
  std::int32_t Right;
  std::int32_t Bottom;
};

struct TBrush {
  TColor Color = clWhite;
};

// The drawing surface of a window's client area, in device pixels from its
// top-left corner, clipped to the client area as it is when a fill is made.
//
// The canvas keeps what was painted, as a compositing window system does: the
// pixels live in an image that the window draws whenever it is exposed, so
// covering and uncovering the window shows the last picture, never a blank
// area. The kept image covers only the painted part of the client area (from
// its top-left corner to the furthest pixel painted), so its memory follows
// what is painted, not the window's size; the rest of the client area shows
// the background. A fill clipped off by a window made smaller resets the
// kept pixels it would have covered to the background, so that enlarging the
// window again shows, for every pixel, either the last fill or the
// background, never a picture that a later fill replaced. A fill is a few memory writes into that image plus growing a
// dirty rectangle; the screen is brought up to date by Flush, which runs at
// most about 60 times a second: from FillRect once 16 ms have passed since the
// last flush, from Sleep while the thread waits, and from a timer, due 16 ms
// after the last flush, once the thread processes messages. Flushing at every
// message processing instead would cost a repaint of the whole picture per
// step of a run. So what is painted is
// on the screen within a few frames whether or not the program is handling
// input, and painting never costs more than a small share of the work that
// causes it.
class TCanvas {
 public:
  // `surface` is the widget whose client area this is; it calls Paint from
  // its paintEvent and Resize from its resizeEvent.
  TCanvas(QWidget* surface, TColor background);
  ~TCanvas();
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  // Fills every pixel with Left <= column < Right and Top <= row < Bottom
  // with Brush->Color: no outline, right and bottom edges excluded.
  void FillRect(const TRect& rect);

  TBrush* const Brush = &brush_;

  // Makes the kept image cover width x height device pixels from the top-left
  // corner, as far as the client area reaches, in one allocation; the pixels
  // it adds show the background. For a painter that knows how far its picture
  // will reach: grown by its fills alone, the image is copied whole at every
  // fill that passes its right or bottom edge.
  void Reserve(std::int32_t width, std::int32_t height);

  // Shows on the screen, at once, what was painted since the last flush.
  void Flush();
  // Flushes every canvas that has painting the screen does not show yet.
  static void FlushAll();

  // For the surface: draws the part `exposed` (in the widget's logical
  // coordinates), and follows the client area's size and pixel ratio.
  void Paint(QPainter& painter, const QRect& exposed) const;
  void Resize();

  // What the client area shows, in device pixels: the kept image on the
  // background (for tests and diagnostics; a copy made on each call).
  QImage Image() const;
  // The kept image: the painted part of the client area, in device pixels.
  const QImage& Kept() const { return image_; }

 private:
  void MarkDirty(std::int32_t left, std::int32_t top, std::int32_t right,
                 std::int32_t bottom);
  // Resets to the background the kept pixels of `rect` outside the client
  // area.
  void ForgetHidden(const TRect& rect);
  // Replaces the kept image with one of width x height device pixels at
  // `ratio`, keeping the pixels both have in common, background elsewhere.
  void Reshape(std::int32_t width, std::int32_t height, qreal ratio);

  QWidget* surface_;
  TBrush brush_;
  std::uint32_t background_;
  QImage image_;
  qreal ratio_ = 1.0;  // device pixels per logical pixel of the surface
  // image_'s pixels, cached so that a fill does not go through QImage's
  // detach check; image_ is never shared, so the pointer stays valid until
  // Reshape replaces the image.
  std::uint32_t* bits_ = nullptr;
  std::int32_t stride_ = 0;  // in pixels
  std::int32_t clientWidth_ = 0;
  std::int32_t clientHeight_ = 0;
  // Device pixels painted since the last flush; empty when right <= left.
  std::int32_t dirtyLeft_ = 0, dirtyTop_ = 0, dirtyRight_ = 0, dirtyBottom_ = 0;
  QTimer flushTimer_;
  std::chrono::steady_clock::time_point lastFlush_{};
};
