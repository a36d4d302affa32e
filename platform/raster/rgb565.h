// Holding 32-bit pixels to the precision of a 16-bit screen: 5 bits of red,
// 6 of green, 5 of blue. A screen that stays at 24 bits while the program is
// told it runs at 16 shows the program's output through this, so that the
// picture and the flakes look as they would on a real 16-bit display.
#pragma once

#include <vector>

#include "platform/platform.h"
#include "platform/raster/raster.h"

namespace plat::raster {

// The colour c brought to 5-6-5 and widened back to 8 bits a channel by bit
// replication: a 5-bit value v becomes v << 3 | v >> 2, a 6-bit one
// v << 2 | v >> 4, so 0 stays 0 and the top value becomes 255. Works on the
// 0x00BBGGRR and the 0x00RRGGBB layout alike (the outer channels get 5 bits,
// the middle one 6); the top byte passes unchanged. Quantising a quantised
// colour changes nothing.
constexpr Color To565(Color c) {
    return (c & 0xFFF8FCF8u) | (c & 0x00E000E0u) >> 5 | (c & 0x0000C000u) >> 6;
}

// Applies To565 in place to every pixel of bmp inside the rectangles (all:
// the whole bitmap). Rectangles may overlap and reach outside the bitmap.
void HoldTo565(Bitmap& bmp, const std::vector<Rect>& rects, bool all);

}  // namespace plat::raster
