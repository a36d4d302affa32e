// The surface services of platform.h over the software raster, shared by
// every backend. Only Present and the memory of the visible surface reach
// the backend.
#include <cstring>

#include "platform/common/color.h"
#include "platform/raster/raster.h"

namespace plat {
namespace {
Surface* visibleSurface = nullptr;

// Transfers wait at most this many before the surface is settled anyway:
// a frame makes a few hundred.
constexpr size_t kMaxDeferred = 4096;

// Before a surface's pixels change. A hidden surface may be the source of
// a transfer that waits in the visible one: those are made first.
void BeforeWrite(Surface* s) {
    if (visibleSurface && visibleSurface->reading) raster::Settle(*visibleSurface);
    if (s->reading) raster::Settle(*s);
}
}  // namespace

Surface* raster::VisibleSurface() { return visibleSurface; }

std::vector<raster::Rect> raster::PresentRects(const Surface& s, const std::vector<Rect>& given, bool all) {
    std::vector<Rect> rects;
    if (all)
        rects.push_back({0, 0, s.bmp.width, s.bmp.height});
    else
        rects = given;
    raster::Merge(rects);
    return rects;
}

void raster::Settle(Surface& s) {
    if (!s.reading) return;
    BackendSettle(s);
    s.reading = false;
    for (const Surface::Transfer& t : s.deferred) Blt(s.bmp, t.x, t.y, t.w, t.h, t.src->bmp, t.sx, t.sy, t.op);
    s.deferred.clear();
}

Surface* CreateSurface(bool visible) {
    auto* s = new Surface;  // owned by the window, which lives as long as the process
    s->visible = visible;
    if (visible) visibleSurface = s;
    // The visible surface's pixels live where the screen reads them, and
    // keep their memory while plain: a present always reads them.
    if (visible) s->bmp.px.setSource(&raster::kVisibleStore, true);
    return s;
}

void MoveSurface(Surface* s, int x, int y, int w, int h) {
    BeforeWrite(s);
    s->left = x;
    s->top = y;
    if (w != s->bmp.width || h != s->bmp.height) {
        s->bmp.resize(w, h, s->back);
        s->hasPicture = false;
        s->dirty.addAll();
    }
}

int SurfaceLeft(const Surface* s) { return s->left; }
int SurfaceTop(const Surface* s) { return s->top; }
int SurfaceWidth(const Surface* s) { return s->bmp.width; }
int SurfaceHeight(const Surface* s) { return s->bmp.height; }
void SetBackColor(Surface* s, Color c) { s->back = color::ToPixel(c & 0xFFFFFF); }
Color BackColor(const Surface* s) { return color::ToColor(s->back); }

void SetPicture(Surface* s, Picture&& pic) {
    BeforeWrite(s);
    if (pic.empty()) {
        s->bmp.fill(s->back);
        s->hasPicture = false;
    } else {
        // The surface sizes itself to the picture, so the picture's pixels
        // become the bitmap as they are: taken over where the surface keeps
        // its pixels on the heap, copied where they live for the screen.
        const size_t n = static_cast<size_t>(pic.width) * pic.height;
        if (pic.pixels.size() != n) pic.pixels.resize(n, color::ToColor(s->back));
        color::SwapRedBlue(pic.pixels.data(), n);
        s->bmp.width = pic.width;
        s->bmp.height = pic.height;
        if (s->visible) {
            s->bmp.px.makeUniform(n, s->back);
            std::memcpy(s->bmp.px.data(), pic.pixels.data(), n * sizeof(Color));
        } else {
            s->bmp.px.adopt(std::move(pic.pixels));
        }
        s->hasPicture = true;
    }
    s->dirty.addAll();
}

bool HasPicture(const Surface* s) { return s->hasPicture; }

Color GetPixel(const Surface* s, int x, int y) {
    if (x < 0 || y < 0 || x >= s->bmp.width || y >= s->bmp.height) return BackColor(s);
    if (s->reading) raster::Settle(*const_cast<Surface*>(s));
    return color::ToColor(s->bmp.at(x, y));
}

void BitBlt(Surface* dest, int x, int y, int w, int h, const Surface* src, int sx, int sy, RasterOp op) {
    if (dest->reading && src != dest && !src->reading && dest->deferred.size() < kMaxDeferred) {
        // The screen may still read the last present: the transfer waits
        // until the pixels are next needed, and is due on screen already.
        const raster::Rect r = raster::ClipBlock(dest->bmp, x, y, w, h, src->bmp, sx, sy);
        if (r.empty() || (op != kSrcCopy && op != kSrcAnd && op != kSrcPaint)) return;
        dest->deferred.push_back({x, y, w, h, src, sx, sy, op});
        dest->dirty.add(r);
        return;
    }
    BeforeWrite(dest);
    if (src->reading) raster::Settle(*const_cast<Surface*>(src));
    raster::Rect r = raster::Blt(dest->bmp, x, y, w, h, src->bmp, sx, sy, op);
    if (dest->visible) dest->dirty.add(r);
}

void Present(Surface* s) {
    raster::Settle(*s);
    if (!s->visible || s->dirty.clean()) return;
    s->bmp.px.materialize();  // the screen reads the pixels themselves
    raster::BackendPresent(*s, s->dirty.rects(), s->dirty.all());
    s->dirty.clear();
}

}  // namespace plat
