// The software raster: clipped block transfers and the record of what a
// present must push.
#include <gtest/gtest.h>

#include "platform/raster/raster.h"

using plat::raster::Bitmap;
using plat::raster::Blt;
using plat::raster::Rect;

namespace {
Bitmap Numbered(int w, int h, uint32_t base) {
    Bitmap b;
    b.resize(w, h, 0);
    for (int i = 0; i < w * h; ++i) b.px[static_cast<size_t>(i)] = base + static_cast<uint32_t>(i);
    return b;
}
}  // namespace

TEST(Raster, BltOperationsCombineBitByBit) {
    struct Case {
        plat::RasterOp op;
        uint32_t dest, src, expected;
    } cases[] = {
        {SRCCOPY, 0x00123456, 0x00ABCDEF, 0x00ABCDEF},
        {SRCAND, 0x00F0F0F0, 0x00FF00FF, 0x00F000F0},
        {SRCPAINT, 0x00F0F000, 0x000F0F0F, 0x00FFFF0F},
    };
    for (const Case& c : cases) {
        Bitmap d, s;
        d.resize(2, 2, c.dest);
        s.resize(2, 2, c.src);
        Blt(d, 0, 0, 2, 2, s, 0, 0, c.op);
        for (uint32_t v : d.px) EXPECT_EQ(v, c.expected) << std::hex << c.op;
    }
}

// Each case moves a 4x4 block of a numbered 6x5 source onto a 7x6 destination;
// whatever falls outside either bitmap is dropped and leaves the destination
// as it was.
TEST(Raster, BltClipsOnEverySide) {
    struct Case {
        const char* what;
        int x, y, sx, sy;
        Rect written;
    } cases[] = {
        {"inside", 1, 1, 0, 0, {1, 1, 4, 4}},
        {"off the left", -2, 1, 0, 0, {0, 1, 2, 4}},
        {"off the top", 1, -3, 0, 0, {1, 0, 4, 1}},
        {"off the right", 5, 0, 0, 0, {5, 0, 2, 4}},
        {"off the bottom", 0, 4, 0, 0, {0, 4, 4, 2}},
        {"wholly left", -4, 0, 0, 0, {}},
        {"wholly below", 0, 6, 0, 0, {}},
        {"source off its left", 0, 0, -1, 0, {1, 0, 3, 4}},
        {"source off its bottom", 0, 0, 0, 3, {0, 0, 4, 2}},
        {"source wholly outside", 0, 0, 6, 0, {}},
        {"both corners negative", -1, -1, -1, -1, {0, 0, 3, 3}},
    };
    const Bitmap src = Numbered(6, 5, 100);
    for (const Case& c : cases) {
        Bitmap dest;
        dest.resize(7, 6, 1);
        Rect r = Blt(dest, c.x, c.y, 4, 4, src, c.sx, c.sy, SRCCOPY);
        EXPECT_EQ(r, c.written) << c.what;
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 7; ++x) {
                int sx = x - c.x + c.sx, sy = y - c.y + c.sy;
                bool inBlock = x >= c.x && x < c.x + 4 && y >= c.y && y < c.y + 4;
                bool inSource = sx >= 0 && sx < 6 && sy >= 0 && sy < 5;
                uint32_t want = inBlock && inSource ? src.at(sx, sy) : 1;
                ASSERT_EQ(dest.at(x, y), want) << c.what << " at " << x << "," << y;
            }
    }
}

TEST(Raster, DirtyRegionKeepsSquaresAndGivesUpPastItsBound) {
    plat::raster::DirtyRegion d;
    d.add({0, 0, 16, 16});
    d.add({0, 0, 16, 16});  // the colour pass right after the mask pass
    d.add({});
    EXPECT_EQ(d.rects().size(), 1u);
    for (int i = 0; i < static_cast<int>(plat::raster::DirtyRegion::kMaxRects) + 1; ++i) d.add({i, 0, 1, 1});
    EXPECT_TRUE(d.all());
    d.clear();
    EXPECT_TRUE(d.clean());
}
