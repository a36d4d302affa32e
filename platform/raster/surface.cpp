// The surface services of platform.h over the software raster, shared by
// every backend. Only Present and the memory of the visible surface reach
// the backend.
#include <cstring>

#include "platform/common/color.h"
#include "platform/raster/raster.h"

namespace plat {
namespace {
Surface* visibleSurface = nullptr;
}

Surface* raster::VisibleSurface() { return visibleSurface; }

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
    return color::ToColor(s->bmp.at(x, y));
}

void BitBlt(Surface* dest, int x, int y, int w, int h, const Surface* src, int sx, int sy, RasterOp op) {
    raster::Rect r = raster::Blt(dest->bmp, x, y, w, h, src->bmp, sx, sy, op);
    if (dest->visible) dest->dirty.add(r);
}

void Present(Surface* s) {
    if (!s->visible || s->dirty.clean()) return;
    s->bmp.px.materialize();  // the screen reads the pixels themselves
    raster::BackendPresent(*s, s->dirty.rects(), s->dirty.all());
    s->dirty.clear();
}

}  // namespace plat
