// Surfaces on GDI: each one a memory device context holding a 32-bit
// top-down DIB section of the surface's size, which stays selected for the
// surface's whole life. Block transfers are gdi32's own; pixel reads go
// straight to the section's bits.
#include <algorithm>

#include "platform/win32/win32.h"

namespace plat {

// The rectangles drawn into a visible surface since its last present. A
// frame adds a few hundred small squares; past a bound the record stands for
// the whole surface, which keeps the cost of a present bounded either way.
struct DirtyRect {
    int x, y, w, h;
};
struct Dirty {
    static constexpr size_t kMaxRects = 1024;
    bool all = false;
    std::vector<DirtyRect> rects;
};

struct Surface {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    Color back = 0xFFFFFF;
    bool hasPicture = false;
    bool visible = false;
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;     // the DIB section, or none while 0 x 0
    HGDIOBJ firstBitmap = nullptr;  // what the DC held when it was made
    uint32_t* bits = nullptr;     // width * height pixels, 0x00RRGGBB, rows from the top
    Dirty dirty;
};

namespace {
// The DIB section stores blue, green, red: the other byte order of a colour.
uint32_t Swap(uint32_t c) { return (c & 0x0000FF00u) | (c & 0xFFu) << 16 | (c >> 16 & 0xFFu); }

void MarkAll(Surface* s) {
    s->dirty.all = true;
    s->dirty.rects.clear();
}

void MarkRect(Surface* s, const DirtyRect& r) {
    Dirty& d = s->dirty;
    if (d.all || r.w <= 0 || r.h <= 0) return;
    if (!d.rects.empty()) {
        const DirtyRect& last = d.rects.back();
        if (last.x == r.x && last.y == r.y && last.w == r.w && last.h == r.h) return;  // mask, then colour pass
    }
    if (d.rects.size() >= Dirty::kMaxRects) {
        MarkAll(s);
        return;
    }
    d.rects.push_back(r);
}

void Fill(Surface* s, Color c) {
    GdiFlush();
    std::fill(s->bits, s->bits + static_cast<size_t>(s->width) * s->height, Swap(c));
}

// A new bitmap of w x h pixels, filled with the back colour. A 0 x 0
// surface holds no bitmap at all.
void Reallocate(Surface* s, int w, int h) {
    SelectObject(s->dc, s->firstBitmap);
    if (s->bitmap) DeleteObject(s->bitmap);
    s->bitmap = nullptr;
    s->bits = nullptr;
    s->width = std::max(w, 0);
    s->height = std::max(h, 0);
    if (s->width == 0 || s->height == 0) {
        s->width = s->height = 0;
        return;
    }
    void* bits = nullptr;
    s->bitmap = win32::CreateTopDownDib(s->dc, s->width, s->height, &bits);
    if (!s->bitmap) {
        s->width = s->height = 0;
        return;
    }
    s->bits = static_cast<uint32_t*>(bits);
    SelectObject(s->dc, s->bitmap);
    Fill(s, s->back);
}

// The part of a w x h block at (x, y) of dest, read from (sx, sy) of src,
// that lies inside both bitmaps: what the transfer writes.
DirtyRect Clipped(const Surface* dest, int x, int y, int w, int h, const Surface* src, int sx, int sy) {
    const int cutX = std::max({0, -x, -sx});
    const int cutY = std::max({0, -y, -sy});
    x += cutX;
    sx += cutX;
    w -= cutX;
    y += cutY;
    sy += cutY;
    h -= cutY;
    w = std::min({w, dest->width - x, src->width - sx});
    h = std::min({h, dest->height - y, src->height - sy});
    return {x, y, w, h};
}
}  // namespace

Surface* CreateSurface(bool visible) {
    auto* s = new Surface;  // owned by the window, which lives as long as the process
    s->visible = visible;
    s->dc = CreateCompatibleDC(nullptr);
    s->firstBitmap = GetCurrentObject(s->dc, OBJ_BITMAP);
    if (visible) win32::Get().visible = s;
    return s;
}

void MoveSurface(Surface* s, int x, int y, int w, int h) {
    s->left = x;
    s->top = y;
    if (std::max(w, 0) != s->width || std::max(h, 0) != s->height) {
        Reallocate(s, w, h);
        s->hasPicture = false;
        MarkAll(s);
    }
}

int SurfaceLeft(const Surface* s) { return s->left; }
int SurfaceTop(const Surface* s) { return s->top; }
int SurfaceWidth(const Surface* s) { return s->width; }
int SurfaceHeight(const Surface* s) { return s->height; }
void SetBackColor(Surface* s, Color c) { s->back = c & 0xFFFFFF; }
Color BackColor(const Surface* s) { return s->back; }

void SetPicture(Surface* s, Picture&& pic) {
    if (pic.empty()) {
        Fill(s, s->back);
        s->hasPicture = false;
    } else {
        if (pic.width != s->width || pic.height != s->height) Reallocate(s, pic.width, pic.height);
        else Fill(s, s->back);
        const size_t n = std::min(pic.pixels.size(), static_cast<size_t>(s->width) * s->height);
        for (size_t i = 0; i < n; ++i) s->bits[i] = Swap(pic.pixels[i]);
        s->hasPicture = s->bits != nullptr;
    }
    MarkAll(s);
}

bool HasPicture(const Surface* s) { return s->hasPicture; }

Color GetPixel(const Surface* s, int x, int y) {
    if (x < 0 || y < 0 || x >= s->width || y >= s->height) return s->back;
    GdiFlush();
    return Swap(s->bits[static_cast<size_t>(y) * s->width + x]);
}

void BitBlt(Surface* dest, int x, int y, int w, int h, const Surface* src, int sx, int sy, RasterOp op) {
    // A surface without a bitmap has nothing to give or take.
    if (!dest->bitmap || !src->bitmap) return;
    ::BitBlt(dest->dc, x, y, w, h, src->dc, sx, sy, op);
    if (dest->visible) MarkRect(dest, Clipped(dest, x, y, w, h, src, sx, sy));
}

void Present(Surface* s) {
    win32::State& st = win32::Get();
    if (!s->visible || (!s->dirty.all && s->dirty.rects.empty())) return;
    if (st.window && s->bitmap) {
        HDC screen = GetDC(st.window);
        if (s->dirty.all)
            ::BitBlt(screen, s->left, s->top, s->width, s->height, s->dc, 0, 0, SRCCOPY);
        else
            for (const DirtyRect& r : s->dirty.rects)
                ::BitBlt(screen, s->left + r.x, s->top + r.y, r.w, r.h, s->dc, r.x, r.y, SRCCOPY);
        ReleaseDC(st.window, screen);
        GdiFlush();
    }
    s->dirty.all = false;
    s->dirty.rects.clear();
}

void* SurfaceHandle(const Surface*) { return win32::Get().window; }

namespace win32 {

HBITMAP CreateTopDownDib(HDC dc, int w, int h, void** bits) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;  // top-down
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    return CreateDIBSection(dc, &bi, DIB_RGB_COLORS, bits, nullptr, 0);
}
// The window's repaint: the visible surface's bitmap, where the system asks.
void PaintVisible(HDC screen, const RECT& area) {
    const Surface* s = Get().visible;
    if (!s || !s->bitmap) return;
    ::BitBlt(screen, area.left, area.top, area.right - area.left, area.bottom - area.top, s->dc, area.left - s->left,
             area.top - s->top, SRCCOPY);
}
}  // namespace win32

}  // namespace plat
