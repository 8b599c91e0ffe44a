#pragma once

#include <QImage>
#include <QRgb>
#include <string>
#include <string_view>

#include "model/simulation.h"
#include "window_model/host.h"

// The lattice as a picture and the one way pictures reach files, shared by
// coordgame-batch and coordgame-lab.

namespace coordgame {

enum class Region {
  Corner,  // the window's picture: the top-left min(L, 200) squared sites, 4 x 4 pixels each
  Full,    // all L x L sites, one pixel each
};

// A palette colour (0x00BBGGRR) as Qt's 0xAARRGGBB, fully opaque.
QRgb ToQRgb(PaletteColor color);

// The simulation's lattice as it stands, D black and C white as in the
// window, x to the right and y downward. Region::Corner is the window's
// picture pixel for pixel: site (x, y) of the top-left min(L, 200) square
// covers columns 4x .. 4x+3 and rows 4y .. 4y+3 (800 x 800 pixels for the
// window's 420). Region::Full gives one pixel per site, L x L.
QImage RenderLattice(const coordgame::Simulation& simulation, Region region);

// Region::Full drawn into `picture` as an Indexed8 picture: index 0 (D) and
// 1 (C) in RenderLattice's colours, so that converted to RGB32 it is
// RenderLattice's picture. `picture` is drawn over in place when it is such
// a picture of the lattice's side (one this function drew) and no other
// QImage shares it; otherwise it is allocated anew, and another holder of
// the old one keeps it as it was. The lab redraws its picture up to 60 times
// a second: drawing in place spares an allocation and the copy that writing
// to a shared QImage would make first. A picture that cannot be allocated is
// left null.
void RenderLatticeInto(const coordgame::Simulation& simulation, QImage& picture);

// Writes `image` as a PNG file through WriteFileWhole. False with one
// sentence in `error` naming the file when the picture cannot be encoded or
// written.
bool WritePicture(std::string_view path, const QImage& image, std::string& error);

}  // namespace coordgame
