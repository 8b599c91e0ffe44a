#pragma once

#include <QByteArray>
#include <QMargins>
#include <QRectF>
#include <QSize>
#include <QString>
#include <memory>
#include <vector>

QT_BEGIN_NAMESPACE
class QChart;
class QGraphicsScene;
QT_END_NAMESPACE

namespace coordgame {

// The size of a chart file unless asked otherwise.
inline constexpr QSize DefaultChartSize(1200, 800);

enum class ImageFormat { Png, Svg };

// The format a file name asks for by its extension (.png or .svg, in any
// case); false with one sentence in `error` for anything else.
bool ImageFormatForPath(const QString& path, ImageFormat& format, QString& error);

// One picture made of one or more charts (panels), each filling a part of it.
// Rendering needs a QApplication (Qt Charts draws with Qt Widgets' graphics
// view); the offscreen platform will do.
class Figure {
 public:
  Figure();
  ~Figure();
  Figure(const Figure&) = delete;
  Figure& operator=(const Figure&) = delete;

  // Adds a chart that fills `area`, given in fractions of the figure's width
  // and height. The figure owns it.
  void Add(QChart* chart, const QRectF& area);
  const std::vector<QChart*>& charts() const { return charts_; }
  // Panels stacked over a shared x axis: their plot areas get the same left
  // and right edges, so that one value lies at one pixel column in all.
  void AlignPlotAreas() { align_ = true; }
  // Where a chart lies in the figure at `size`, in pixels.
  QRectF ChartRect(std::size_t index, QSize size) const;

  // Lays the charts out at `size` (pixels); afterwards QChart::mapToPosition
  // plus ChartRect(i).topLeft() gives a data point's pixel in the picture.
  void Layout(QSize size);

  // The whole picture at `size` as the bytes of a PNG or SVG file. Nothing
  // is written anywhere: the caller decides where the bytes go, whole.
  QByteArray Render(QSize size, ImageFormat format);

 private:
  void Settle();

  std::unique_ptr<QGraphicsScene> scene_;
  std::vector<QChart*> charts_;
  std::vector<QRectF> areas_;
  std::vector<QMargins> margins_;  // as added, before any alignment
  bool align_ = false;
};

}  // namespace coordgame
