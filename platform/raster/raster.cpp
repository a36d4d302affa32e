#include "platform/raster/raster.h"

#include <algorithm>
#include <cstring>

namespace plat::raster {

void Bitmap::resize(int w, int h, Color fillColor) {
    width = std::max(w, 0);
    height = std::max(h, 0);
    px.assign(static_cast<size_t>(width) * height, fillColor);
}

void Bitmap::fill(Color c) { std::fill(px.begin(), px.end(), c); }

Rect Blt(Bitmap& dest, int x, int y, int w, int h, const Bitmap& src, int sx, int sy, RasterOp op) {
    // Trim the block on each side until both its source and its destination
    // corners lie inside their bitmaps.
    auto trimLow = [&](int& d, int& s, int& len) {
        int cut = std::max({0, -d, -s});
        d += cut;
        s += cut;
        len -= cut;
    };
    trimLow(x, sx, w);
    trimLow(y, sy, h);
    w = std::min({w, dest.width - x, src.width - sx});
    h = std::min({h, dest.height - y, src.height - sy});
    if (w <= 0 || h <= 0) return {};

    for (int row = 0; row < h; ++row) {
        Color* d = &dest.px[static_cast<size_t>(y + row) * dest.width + x];
        const Color* s = &src.px[static_cast<size_t>(sy + row) * src.width + sx];
        switch (op) {
        case kSrcAnd:
            for (int i = 0; i < w; ++i) d[i] &= s[i];
            break;
        case kSrcPaint:
            for (int i = 0; i < w; ++i) d[i] |= s[i];
            break;
        case kSrcCopy:
            std::memmove(d, s, static_cast<size_t>(w) * sizeof(Color));
            break;
        default:  // the program uses no other operation
            return {};
        }
    }
    return {x, y, w, h};
}

void DirtyRegion::add(const Rect& r) {
    if (all_ || r.empty()) return;
    if (!rects_.empty() && rects_.back() == r) return;  // mask and colour pass hit the same square
    if (rects_.size() >= kMaxRects) {
        addAll();
        return;
    }
    rects_.push_back(r);
}

}  // namespace plat::raster
