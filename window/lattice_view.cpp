#include "window/lattice_view.h"

#include "model/geometry.h"
#include "platform/canvas.h"
#include "window/unit1.h"
#include "window_model/host.h"

void DrawSite(std::int32_t x, std::int32_t y, std::int32_t strategy) {
  TCanvas* canvas = Form1->Canvas();
  // The kept image is sized once for the whole visible corner (as far as the
  // window shows it): grown by the squares alone, the initial picture copied
  // it whole at every new column, about 240 MB, and its fills took 228 ms
  // instead of 25 ms (window_bench, BM_InitialPictureOnANewCanvas). Two
  // comparisons once it is that large.
  canvas->Reserve(SquareSide * VisibleSide, SquareSide * VisibleSide);
  canvas->Brush->Color = Palette[strategy];
  canvas->FillRect(TRect{SquareSide * x, SquareSide * y, SquareSide * x + SquareSide,
                         SquareSide * y + SquareSide});
}
