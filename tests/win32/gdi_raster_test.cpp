// Block transfers on real GDI against our software raster: the same blocks
// moved between 32-bit DIB sections by gdi32's BitBlt and between raster
// bitmaps by plat::raster::Blt must leave the same pixels, clipping and all.
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/raster/raster.h"

namespace {
using plat::raster::Bitmap;

constexpr int kSrcW = 6, kSrcH = 5;    // the source bitmap
constexpr int kDestW = 9, kDestH = 7;  // the destination bitmap

// Pixel values with every bit pattern about, so that AND and OR show.
uint32_t Mixed(uint32_t seed, int i) {
    // Unsigned arithmetic wraps by definition, so a seed and an index give the same pixel on every
    // run and a failure can be repeated.
    uint32_t z = seed * 0x9E3779B9u + static_cast<uint32_t>(i) * 0x85EBCA6Bu;
    z ^= z >> 15;
    z *= 0x2C1B3C6Du;
    z ^= z >> 12;
    // The top byte must stay zero: Compare masks GDI's pixels to 24 bits but compares the raster's
    // whole word.
    return z & 0xFFFFFF;
}

// A memory DC with a top-down 32-bit DIB section selected into it.
struct Dib {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
    // Points into memory that belongs to bitmap, so it is valid only until the destructor deletes
    // that. It stays null when CreateDIBSection fails, which the tests rule out before they call
    // Load.
    uint32_t* bits = nullptr;
    int w = 0, h = 0;
    Dib(int width, int height) : w(width), h(height) {
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = w;
        // A negative height puts the top row first, so pixel (x, y) is bits[y * w + x], the index
        // Compare uses for both sides. Rows of 32-bit pixels need no padding, which lets Load and
        // Pixels treat the section as one run of w * h words.
        bi.bmiHeader.biHeight = -h;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        dc = CreateCompatibleDC(nullptr);
        void* p = nullptr;
        bitmap = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &p, nullptr, 0);
        bits = static_cast<uint32_t*>(p);
        old = SelectObject(dc, bitmap);
    }
    ~Dib() {
        // The bitmap has to leave the DC before it is deleted, so the one that SelectObject handed
        // back in the constructor goes in again first.
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    // A copy would release the same DC and bitmap a second time.
    Dib(const Dib&) = delete;
    Dib& operator=(const Dib&) = delete;
    void Load(const Bitmap& b) {
        // GDI may still hold batched drawing; it has to finish before the pixels are written
        // directly. The loop is bounded by b alone, so b must have this section's dimensions.
        GdiFlush();
        for (size_t i = 0; i < b.px.size(); ++i) bits[i] = b.px[i];
    }
    std::vector<uint32_t> Pixels() const {
        GdiFlush();
        return std::vector<uint32_t>(bits, bits + static_cast<size_t>(w) * h);
    }
};

Bitmap Filled(int w, int h, uint32_t seed) {
    Bitmap b;
    b.resize(w, h, 0);
    for (int i = 0; i < w * h; ++i) b.px[static_cast<size_t>(i)] = Mixed(seed, i);
    return b;
}

struct Block {
    // Destination corner, size, then source corner, in BitBlt's order: {2, 2, 4, 3, 1, 1} moves
    // 4x3 pixels from (1,1) to (2,2).
    int x, y, w, h, sx, sy;
};

std::string Describe(const Block& b, plat::RasterOp op) {
    const char* name = op == SRCCOPY ? "SRCCOPY" : op == SRCAND ? "SRCAND" : "SRCPAINT";
    return std::string(name) + " " + std::to_string(b.w) + "x" + std::to_string(b.h) + " from (" +
           std::to_string(b.sx) + "," + std::to_string(b.sy) + ") to (" + std::to_string(b.x) + "," +
           std::to_string(b.y) + ")";
}

// Runs one block on both and returns the first pixel where they part, or an
// empty string.
std::string Compare(Dib& gdiDest, Dib& gdiSrc, const Bitmap& dest0, const Bitmap& src, const Block& b,
                    plat::RasterOp op) {
    // Both sides start again from dest0, so no transfer builds on the one before and the tests can
    // reuse two DIBs throughout.
    gdiDest.Load(dest0);
    gdiSrc.Load(src);
    BitBlt(gdiDest.dc, b.x, b.y, b.w, b.h, gdiSrc.dc, b.sx, b.sy, op);
    const std::vector<uint32_t> gdi = gdiDest.Pixels();

    Bitmap ours = dest0;
    plat::raster::Blt(ours, b.x, b.y, b.w, b.h, src, b.sx, b.sy, op);
    // The whole destination is compared, not just the block, so a pixel written outside the
    // clipped area shows up too.
    for (int y = 0; y < kDestH; ++y)
        for (int x = 0; x < kDestW; ++x) {
            const size_t i = static_cast<size_t>(y) * kDestW + x;
            // The high byte of a 32-bit BI_RGB pixel carries no colour, so GDI's is left out of
            // the comparison.
            if ((gdi[i] & 0xFFFFFF) != ours.px[i]) {
                char text[96];
                snprintf(text, sizeof text, " at (%d,%d): gdi32 %06X, raster %06X", x, y,
                         static_cast<unsigned>(gdi[i] & 0xFFFFFF), static_cast<unsigned>(ours.px[i]));
                return Describe(b, op) + text;
            }
        }
    return {};
}

constexpr plat::RasterOp kOps[] = {SRCCOPY, SRCAND, SRCPAINT};

// A 4x3 block of the 6x5 source onto the 9x7 destination.
TEST(GdiVersusRaster, NamedCases) {
    // Clipping moves the source corner along with the destination. For {-3, -2, 4, 3, 1, 1} only
    // the block's column 3 and row 2 land on the destination, so pixel (0,0) takes source pixel
    // (4,3).
    struct Case {
        const char* what;
        Block b;
    } cases[] = {
        {"inside", {2, 2, 4, 3, 1, 1}},
        {"at the origin", {0, 0, 4, 3, 0, 0}},
        {"partly off the left edge", {-2, 2, 4, 3, 0, 0}},
        {"partly off the top edge", {2, -1, 4, 3, 0, 0}},
        {"partly off the right edge", {7, 2, 4, 3, 0, 0}},
        {"partly off the bottom edge", {2, 5, 4, 3, 0, 0}},
        {"partly off a corner", {-3, -2, 4, 3, 1, 1}},
        {"wholly off the left edge", {-4, 2, 4, 3, 0, 0}},
        {"wholly off the top edge", {2, -3, 4, 3, 0, 0}},
        {"wholly off the right edge", {9, 2, 4, 3, 0, 0}},
        {"wholly off the bottom edge", {2, 7, 4, 3, 0, 0}},
        {"far off, negative", {-100, -100, 4, 3, 0, 0}},
        {"source partly off its left", {2, 2, 4, 3, -2, 1}},
        {"source partly off its top", {2, 2, 4, 3, 1, -2}},
        {"source partly off its right", {2, 2, 4, 3, 4, 1}},
        {"source partly off its bottom", {2, 2, 4, 3, 1, 3}},
        {"source wholly outside", {2, 2, 4, 3, 6, 0}},
        {"source and destination both negative", {-1, -1, 4, 3, -1, -1}},
        {"destination negative, source off the far side", {-1, 0, 4, 3, 4, 3}},
        {"block larger than both bitmaps", {-2, -2, 16, 16, -1, -1}},
        {"one pixel", {8, 6, 1, 1, 5, 4}},
        {"empty block", {2, 2, 0, 3, 0, 0}},
    };
    Dib gdiDest(kDestW, kDestH), gdiSrc(kSrcW, kSrcH);
    ASSERT_TRUE(gdiDest.bits && gdiSrc.bits);
    const Bitmap src = Filled(kSrcW, kSrcH, 1), dest0 = Filled(kDestW, kDestH, 2);
    for (const Case& c : cases)
        for (plat::RasterOp op : kOps) EXPECT_EQ(Compare(gdiDest, gdiSrc, dest0, src, c.b, op), "") << c.what;
}

// Every placement of a few block sizes around and across both bitmaps.
TEST(GdiVersusRaster, EveryPlacementNearTheEdges) {
    Dib gdiDest(kDestW, kDestH), gdiSrc(kSrcW, kSrcH);
    ASSERT_TRUE(gdiDest.bits && gdiSrc.bits);
    const Bitmap src = Filled(kSrcW, kSrcH, 3), dest0 = Filled(kDestW, kDestH, 4);
    // The last size is larger than the 6x5 source both ways yet fits the 9x7 destination, so some
    // of its pixels never have a source.
    const int sizes[][2] = {{1, 1}, {4, 3}, {7, 6}};
    int failures = 0, runs = 0;
    // At x = -7 even the 7 wide block ends at column -1, and at x = 9 it starts past the last
    // column, so the sweep runs from wholly outside to wholly outside.
    for (const auto& size : sizes)
        for (int y = -7; y <= kDestH; ++y)
            for (int x = -7; x <= kDestW; ++x)
                for (int sy = -3; sy <= kSrcH; sy += 2)
                    for (int sx = -3; sx <= kSrcW; sx += 3)
                        for (plat::RasterOp op : kOps) {
                            ++runs;
                            const std::string diff =
                                Compare(gdiDest, gdiSrc, dest0, src, {x, y, size[0], size[1], sx, sy}, op);
                            // Every mismatch is counted, but only the first 20 are printed.
                            if (!diff.empty() && ++failures <= 20) ADD_FAILURE() << diff;
                        }
    EXPECT_EQ(failures, 0) << "of " << runs << " transfers";
    // The loops make 3 sizes x 15 rows x 17 columns x 5 sy x 4 sx x 3 operations = 45900 runs;
    // this catches a sweep that was cut down by mistake.
    EXPECT_GT(runs, 10000);
}

}  // namespace
