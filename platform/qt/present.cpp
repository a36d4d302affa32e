// The direct present on X11: the dirty rectangles of the visible surface go
// to the window through a small staging image, converted on the way from the
// surface's 0x00BBGGRR to the visual's 0x00RRGGBB, one put per rectangle.
// Qt's backing store never holds a copy of the frame.
//
// The staging image is as wide as the window and a few dozen rows high.
// With shared memory the server reads a put's pixels only when it comes to
// that request, some time after we queued it, so a block of the staging
// image must not be written again before then. Blocks are therefore packed
// shelf by shelf, left to right, frame after frame, each into space that no
// put queued since the last settle reads; once the image is full, a round
// trip proves the server has read them all and packing starts over at the
// top. That is one round trip every few frames and no copy of the screen.
// A rectangle higher than the image goes in bands.
#include <algorithm>

#include "platform/qt/backend.h"
#include "platform/qt/x11.h"

namespace plat::qt {
namespace {

using raster::Rect;

// About half a MiB: a few frames' worth of flake squares at any screen
// width, so the round trip that frees it comes every few frames.
constexpr size_t kStagingBytes = size_t{512} << 10;
constexpr int kMinStagingRows = 32;

uint32_t ToVisual(Color c) { return 0xFF000000u | (c & 0xFF00u) | (c & 0xFFu) << 16 | (c >> 16 & 0xFFu); }

void Fill(uint32_t* out, int n, uint32_t c) { std::fill(out, out + n, c); }

// Window pixels [x0, x1) of row y: the surface where it lies, its back
// colour around it (white before the first present, as Qt would paint).
void ConvertRow(uint32_t* out, const Surface* s, int y, int x0, int x1) {
    if (!s) return Fill(out, x1 - x0, 0xFFFFFFFFu);
    const raster::Bitmap& bmp = s->bmp;
    const int sy = y - s->top;
    const bool valid = bmp.px.size() >= static_cast<size_t>(bmp.width) * bmp.height;
    const int in0 = std::clamp(s->left, x0, x1), in1 = std::clamp(s->left + bmp.width, in0, x1);
    if (!valid || sy < 0 || sy >= bmp.height || in0 == in1) return Fill(out, x1 - x0, ToVisual(s->back));
    Fill(out, in0 - x0, ToVisual(s->back));
    const Color* in = bmp.px.data() + static_cast<size_t>(sy) * bmp.width + (in0 - s->left);
    uint32_t* o = out + (in0 - x0);
    for (int i = 0, n = in1 - in0; i < n; ++i) o[i] = ToVisual(in[i]);
    Fill(out + (in1 - x0), x1 - in1, ToVisual(s->back));
}

long Area(const Rect& r) { return static_cast<long>(r.w) * r.h; }

Rect Bounds(const Rect& a, const Rect& b) {
    const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const int x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
    return {x0, y0, x1 - x0, y1 - y0};
}

// Joins rectangles whose bounding box costs no more pixels than the two do
// apart: a flake's old and new square, overlapping or touching squares of
// neighbours. Fewer, larger puts, never more pixels. The list is bounded
// (the dirty record gives up past a thousand), and so is the work.
void Merge(std::vector<Rect>& rects) {
    size_t kept = 0;
    for (const Rect& r : rects) {
        bool joined = false;
        for (size_t i = 0; i < kept && !joined; ++i) {
            const Rect u = Bounds(rects[i], r);
            if (Area(u) <= Area(rects[i]) + Area(r)) {
                rects[i] = u;
                joined = true;
            }
        }
        if (!joined) rects[kept++] = r;
    }
    rects.resize(kept);
}

// Room for a w x h block in the staging image (w no wider than the image, h
// no higher): its top-left corner.
void Reserve(int w, int h, int& sx, int& sy) {
    Backend& b = backend;
    if (b.shelfX + w > b.direct.width) {
        b.shelfY += b.shelfH;
        b.shelfX = b.shelfH = 0;
    }
    if (b.shelfY + h > b.direct.rows) {
        x11::Settle(b.direct);
        b.shelfX = b.shelfY = b.shelfH = 0;
    }
    sx = b.shelfX;
    sy = b.shelfY;
    b.shelfX += w;
    b.shelfH = std::max(b.shelfH, h);
}

void PutRect(const Surface* s, const Rect& r) {
    x11::Direct& d = backend.direct;
    for (int top = r.y; top < r.y + r.h; top += d.rows) {
        const int h = std::min(d.rows, r.y + r.h - top);
        int sx = 0, sy = 0;
        Reserve(r.w, h, sx, sy);
        for (int y = 0; y < h; ++y)
            ConvertRow(d.pixels + static_cast<size_t>(sy + y) * d.stride + sx, s, top + y, r.x, r.x + r.w);
        x11::Put(d, sx, sy, r.x, top, r.w, h);
    }
}

// Makes the staging image as wide as the window.
bool FitStaging(int width) {
    x11::Direct& d = backend.direct;
    if (d.image && d.width == width) return true;
    const int rows = std::max(kMinStagingRows, static_cast<int>(kStagingBytes / (4 * static_cast<size_t>(width))));
    backend.shelfX = backend.shelfY = backend.shelfH = 0;
    return x11::MakeStaging(d, width, rows);
}

}  // namespace

bool StartDirect(unsigned long window, int width) {
    if (!x11::OpenDirect(backend.direct, X11Display(), window)) return false;
    if (FitStaging(std::max(width, 1))) return true;
    x11::CloseDirect(backend.direct);
    return false;
}

void DirectPut(const Surface* s, int width, int height) {
    std::vector<Rect>& rects = backend.putRects;
    for (Rect& r : rects) {
        const int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
        const int x1 = std::min(r.x + r.w, width), y1 = std::min(r.y + r.h, height);
        r = {x0, y0, x1 - x0, y1 - y0};
    }
    std::erase_if(rects, [](const Rect& r) { return r.empty(); });
    if (rects.empty()) return;
    if (!FitStaging(width)) {
        StopDirect();
        return;
    }
    Merge(rects);
    for (const Rect& r : rects) PutRect(s, r);
    x11::Flush(backend.direct);
}

}  // namespace plat::qt
