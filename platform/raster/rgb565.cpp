/*
 * Clips each requested rectangle to the bitmap and rewrites its pixels in place; overlaps do no
 * harm, as To565 returns an already reduced pixel unchanged.
 */
#include "platform/raster/rgb565.h"

#include <algorithm>
#include <cstddef>

namespace plat::raster {
namespace {

void HoldRect(Bitmap& bmp, const Rect& r) {
    const int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
    // The ends are exclusive: x = -3 with w = 10 covers columns 0 to 6.
    const int x1 = std::min(r.x + r.w, bmp.width), y1 = std::min(r.y + r.h, bmp.height);
    if (x0 >= x1 || y0 >= y1) return;
    for (int y = y0; y < y1; ++y) {
        Color* row = bmp.px.data() + static_cast<size_t>(y) * bmp.width;
        for (int x = x0; x < x1; ++x) row[x] = To565(row[x]);
    }
}

}  // namespace

void HoldTo565(Bitmap& bmp, const std::vector<Rect>& rects, bool all) {
    // HoldRect clips to width and height only, so a shorter pixel store must be turned away here.
    if (bmp.px.size() < static_cast<size_t>(bmp.width) * bmp.height) return;
    if (all) return HoldRect(bmp, {0, 0, bmp.width, bmp.height});
    for (const Rect& r : rects) HoldRect(bmp, r);
}

}  // namespace plat::raster
