#include "lattice_view.h"

#include "canvas.h"
#include "host.h"
#include "unit1.h"

void DrawSite(std::int32_t x, std::int32_t y, std::int32_t strategy) {
  TCanvas* canvas = Form1->Canvas();
  canvas->Brush->Color = Palette[strategy];
  canvas->FillRect(TRect{SquareSide * x, SquareSide * y, SquareSide * x + SquareSide,
                         SquareSide * y + SquareSide});
}
