// Surfaces on Windows: the shared raster (platform/raster), whose pixels are
// already in the byte order of GDI's 32-bit DIB sections. The visible
// surface's pixels are the bits of a top-down DIB section, selected into a
// memory device context for its whole life, so that a present is one
// gdi32 BitBlt per merged dirty rectangle straight from the surface. The
// hidden surfaces are plain memory; their transfers are the raster's.
#include "platform/win32/win32.h"

#include "platform/raster/raster.h"

namespace plat {
namespace {

// A DIB section with its memory DC: the store of the visible surface.
struct Section {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ first = nullptr;  // what the DC held when it was made
};

Color* AllocateSection(size_t n, void** token) {
    *token = nullptr;
    const Surface* s = raster::VisibleSurface();
    // The section must have the bitmap's own width and height, which the
    // surface takes before it asks for memory.
    if (!s || s->bmp.width <= 0 || static_cast<size_t>(s->bmp.width) * s->bmp.height != n) return nullptr;
    auto* section = new Section;
    section->dc = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    section->bitmap = section->dc ? win32::CreateTopDownDib(section->dc, s->bmp.width, s->bmp.height, &bits) : nullptr;
    if (!section->bitmap || !bits) {
        if (section->bitmap) DeleteObject(section->bitmap);
        if (section->dc) DeleteDC(section->dc);
        delete section;
        return nullptr;
    }
    section->first = SelectObject(section->dc, section->bitmap);
    *token = section;
    return static_cast<Color*>(bits);
}

void ReleaseSection(Color*, size_t, void* token) {
    auto* section = static_cast<Section*>(token);
    if (!section) return;
    GdiFlush();
    SelectObject(section->dc, section->first);
    DeleteObject(section->bitmap);
    DeleteDC(section->dc);
    delete section;
}

HDC SectionDC(const Surface& s) {
    const auto* section = static_cast<const Section*>(s.bmp.px.token());
    return section ? section->dc : nullptr;
}

}  // namespace

const raster::StoreSource raster::kVisibleStore = {AllocateSection, ReleaseSection};

void raster::BackendSettle(Surface&) {}  // GdiFlush at the end of a present has seen it done

void raster::BackendPresent(Surface& s, const std::vector<Rect>& given, bool all) {
    win32::State& st = win32::Get();
    HDC source = SectionDC(s);
    if (!st.window || !source) return;
    const std::vector<Rect> rects = raster::PresentRects(s, given, all);
    HDC screen = GetDC(st.window);
    for (const Rect& r : rects) ::BitBlt(screen, s.left + r.x, s.top + r.y, r.w, r.h, source, r.x, r.y, SRCCOPY);
    ReleaseDC(st.window, screen);
    // The section's bits are written again right after this returns.
    GdiFlush();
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
    Surface* s = raster::VisibleSurface();
    if (!s) return;
    s->bmp.px.materialize();
    HDC source = SectionDC(*s);
    if (!source) return;
    ::BitBlt(screen, area.left, area.top, area.right - area.left, area.bottom - area.top, source, area.left - s->left,
             area.top - s->top, SRCCOPY);
}

}  // namespace win32

}  // namespace plat
