// The direct present on X11: the dirty rectangles of the visible surface go
// to the window straight from the surface's own pixels, which are already in
// the visual's byte order. With MIT-SHM those pixels live in a segment that
// the server reads (the surface's memory comes from kVisibleStore below), and
// no pixel is copied or converted on our side: a present is one tiled fill
// of the merged rectangles from a pixmap over the segment, or, where the
// server makes no such pixmaps, one put per rectangle. Either way the server
// says with a completion event when it has read the pixels, which the next
// transfer into the surface waits for, and no round trip is made. Without
// shared memory the puts carry the pixels over the wire. Qt's backing store
// never holds a copy of the frame.
#include <algorithm>
#include <utility>

#include "platform/qt/backend.h"
#include "platform/qt/x11.h"
#include "platform/qt/xrandr.h"
#include "platform/raster/rgb565.h"

namespace plat::qt {
namespace {

using raster::Rect;

// The parts of r (window pixels) outside the surface's rectangle: at most
// four bands, above, below, left and right of it.
void Outside(const Rect& r, const Rect& in, std::vector<Rect>& out) {
    const int x1 = r.x + r.w, y1 = r.y + r.h;
    const int ix0 = std::clamp(in.x, r.x, x1), ix1 = std::clamp(in.x + in.w, ix0, x1);
    const int iy0 = std::clamp(in.y, r.y, y1), iy1 = std::clamp(in.y + in.h, iy0, y1);
    if (ix0 == ix1 || iy0 == iy1) {
        out.push_back(r);
        return;
    }
    const Rect parts[] = {{r.x, r.y, r.w, iy0 - r.y},
                          {r.x, iy1, r.w, y1 - iy1},
                          {r.x, iy0, ix0 - r.x, iy1 - iy0},
                          {ix1, iy0, x1 - ix1, iy1 - iy0}};
    for (const Rect& p : parts)
        if (!p.empty()) out.push_back(p);
}

}  // namespace

// The one place where the visible surface's pixels are looked at right
// before they go to the screen: rects are the rectangles about to be put,
// merged and clipped, in the surface's own pixels. In an emulated 16-bit
// mode the surface itself takes 16-bit colours where it is about to be
// shown, as the program's drawing would on a 16-bit screen; a pixel already
// held stays as it is, so repaints and presents alike may pass over it.
void BeforeScreen(Surface& s, const std::vector<Rect>& rects) {
    if (ScreenHeldTo565()) raster::HoldTo565(s.bmp, rects, false);
}

bool StartDirect(unsigned long window) { return x11::OpenDirect(backend.direct, X11Display(), window); }

void DirectPut(Surface* s, int width, int height) {
    x11::Direct& d = backend.direct;
    if (s) raster::Settle(*s);  // a repaint shows what was drawn since the last present
    std::vector<Rect>& rects = backend.putRects;
    raster::ClipAll(rects, width, height);
    if (rects.empty()) return;
    raster::Merge(rects);
    std::vector<Rect>& inside = backend.insideRects;
    std::vector<Rect> around;
    inside.clear();
    if (!s) {
        around = rects;  // nothing presented yet: white, as Qt would paint
    } else {
        const raster::Bitmap& bmp = s->bmp;
        const Rect area{s->left, s->top, bmp.width, bmp.height};
        for (const Rect& r : rects) {
            const int x0 = std::max(r.x, area.x), y0 = std::max(r.y, area.y);
            const int x1 = std::min(r.x + r.w, area.x + area.w), y1 = std::min(r.y + r.h, area.y + area.h);
            if (x0 < x1 && y0 < y1) inside.push_back({x0 - area.x, y0 - area.y, x1 - x0, y1 - y0});
            if (x0 >= x1 || y0 >= y1 || x1 - x0 < r.w || y1 - y0 < r.h) Outside(r, area, around);
        }
    }
    for (const Rect& r : around) x11::Fill(d, s ? s->back : 0xFFFFFFu, r.x, r.y, r.w, r.h);
    if (inside.empty()) {
        x11::Flush(d);
        return;
    }
    BeforeScreen(*s, inside);
    s->bmp.px.materialize();
    // The server reads a segment's pixels only when it handles the request:
    // until it has (raster::Settle, at the next access to the pixels, by
    // when it long has), transfers into the surface wait.
    if (x11::Show(d, std::as_const(s->bmp.px).data(), s->bmp.px.token(), s->bmp.width, s->bmp.height, s->left,
                  s->top, inside))
        s->reading = true;
}

}  // namespace plat::qt

namespace plat {

void raster::BackendSettle(Surface&) { qt::x11::Wait(qt::backend.direct); }

// The visible surface's pixels: a segment shared with the server while
// frames go straight to the window and the server shares memory, else the
// heap.
const raster::StoreSource raster::kVisibleStore = {
    [](size_t n, void** token) -> Color* {
        *token = nullptr;
        if (!qt::backend.direct.display) return nullptr;
        return static_cast<Color*>(qt::x11::MakeShared(qt::backend.direct, n * sizeof(Color), token));
    },
    [](Color*, size_t, void* token) { qt::x11::DropShared(qt::backend.direct, token); },
};

}  // namespace plat
