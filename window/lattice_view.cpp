#include "window/lattice_view.h"

#include "platform/canvas.h"
#include "window/unit1.h"
#include "window_model/host.h"

void DrawSite(std::int32_t x, std::int32_t y, std::int32_t strategy) {
  TCanvas* canvas = Form1->Canvas();
  canvas->Brush->Color = Palette[strategy];
  canvas->FillRect(TRect{SquareSide * x, SquareSide * y, SquareSide * x + SquareSide,
                         SquareSide * y + SquareSide});
}
