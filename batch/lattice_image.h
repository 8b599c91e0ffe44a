#pragma once

#include <QImage>
#include <QRgb>

#include "batch/batch_options.h"
#include "model/host.h"
#include "model/simulation.h"

// A palette colour (0x00BBGGRR) as Qt's 0xAARRGGBB, fully opaque.
QRgb ToQRgb(PaletteColor color);

// The simulation's lattice as it stands, D black and C white as in the
// window, x to the right and y downward. Region::Corner is the window's
// picture pixel for pixel: site (x, y) of the top-left min(L, 200) square
// covers columns 4x .. 4x+3 and rows 4y .. 4y+3 (800 x 800 pixels for the
// window's 420). Region::Full gives one pixel per site, L x L.
QImage RenderLattice(const coordgame::Simulation& simulation, Region region);
