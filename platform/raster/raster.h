// The software raster behind every surface that does not sit on GDI: plain
// 32-bit bitmaps in the platform's colour layout (0x00BBGGRR), a clipped
// block transfer with the three raster operations, and a record of the
// rectangles drawn since the last present.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/platform.h"

namespace plat::raster {

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool empty() const { return w <= 0 || h <= 0; }
    bool operator==(const Rect&) const = default;
};

struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<Color> px;  // row by row from the top, width * height values
    void resize(int w, int h, Color fill);
    void fill(Color c);
    Color at(int x, int y) const { return px[static_cast<size_t>(y) * width + x]; }
};

// Clips the w x h block at (sx, sy) of src against both bitmaps, moving both
// corners together, and combines what is left into dest at (x, y). Returns the
// destination rectangle that was written (empty when nothing was).
Rect Blt(Bitmap& dest, int x, int y, int w, int h, const Bitmap& src, int sx, int sy, RasterOp op);

// The rectangles of a surface drawn since its last present. A frame adds a
// few hundred small squares; past a bound the record gives up and stands for
// the whole surface, which keeps the cost of a present bounded either way.
class DirtyRegion {
public:
    static constexpr size_t kMaxRects = 1024;
    void add(const Rect& r);
    void addAll() { all_ = true; rects_.clear(); }
    bool all() const { return all_; }
    const std::vector<Rect>& rects() const { return rects_; }
    bool clean() const { return !all_ && rects_.empty(); }
    void clear() { all_ = false; rects_.clear(); }
private:
    bool all_ = false;
    std::vector<Rect> rects_;
};

}  // namespace plat::raster

namespace plat {

// The surface of the raster backends (headless and Qt). The Win32 backend has
// its own, on a DIB section.
struct Surface {
    int left = 0;
    int top = 0;
    raster::Bitmap bmp;
    Color back = 0xFFFFFF;
    bool hasPicture = false;
    bool visible = false;
    raster::DirtyRegion dirty;
};

}  // namespace plat

namespace plat::raster {
// Supplied by each raster backend: put these rectangles of a visible surface
// on screen now. Called by Present with the surface's dirty rectangles,
// already clipped to the surface; all == true stands for the whole surface.
void BackendPresent(Surface& s, const std::vector<Rect>& rects, bool all);
}  // namespace plat::raster
