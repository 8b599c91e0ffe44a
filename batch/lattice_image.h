#pragma once

#include <QImage>
#include <QRgb>

#include "batch/batch_options.h"
#include "model/host.h"

// A platform colour (0x00BBGGRR) as Qt's 0xAARRGGBB, fully opaque.
QRgb ToQRgb(PaletteColor color);

// The lattice as it stands, in Palette's colours, x to the right and y
// downward. Region::Corner is the window's picture pixel for pixel: site
// (x, y) of the visible corner covers columns 4x .. 4x+3 and rows 4y .. 4y+3
// of an 800 x 800 image. Region::Full gives one pixel per site, 420 x 420.
QImage RenderLattice(Region region);
