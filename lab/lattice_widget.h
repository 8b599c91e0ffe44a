#pragma once

#include <QImage>
#include <QPointF>
#include <QWidget>
#include <vector>

namespace coordgame {

// Shows the whole lattice, scaled to fit with square sites, each screen
// pixel taking the colour of the site under its centre (nearest neighbour,
// no blending: a site is black or white, never grey). The wheel zooms
// around the pointer, dragging pans, a double click shows the whole lattice
// again.
//
// It only paints what it is given: SetPicture() stores the picture (shared,
// not copied) and asks for one repaint, however many sites changed.
class LatticeWidget : public QWidget {
 public:
  explicit LatticeWidget(QWidget* parent = nullptr);

  // An Indexed8 or RGB32 picture, one pixel per site; a null picture shows
  // the background only.
  void SetPicture(const QImage& picture);
  const QImage& Picture() const { return picture_; }
  // Back to the whole lattice, centred.
  void ResetView();

  QSize sizeHint() const override { return {600, 600}; }
  QSize minimumSizeHint() const override { return {120, 120}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  // Widget pixels per site at zoom 1: the whole lattice fits.
  double FitScale() const;
  // Where site (0, 0)'s corner lies, in widget pixels.
  QPointF Origin() const;
  void ClampPan();

  QImage picture_;
  QImage frame_;  // the widget's pixels, reused between paints
  std::vector<int> columns_;  // site column under each pixel column, or -1
  double zoom_ = 1;
  QPointF pan_;  // offset of the lattice's centre from the widget's, in widget pixels
  QPointF dragFrom_;
  bool dragging_ = false;
};

}  // namespace coordgame
