// The software raster: clipped block transfers and the record of what a
// present must push.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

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

namespace {
// The combination of one pixel, as the raster operations define it.
uint32_t Combined(plat::RasterOp op, uint32_t d, uint32_t s) {
    return op == SRCAND ? d & s : op == SRCPAINT ? d | s : s;
}

uint32_t Mixed(uint32_t seed, int i) {
    uint32_t v = seed ^ (static_cast<uint32_t>(i) * 0x9E3779B9u);
    v ^= v >> 15;
    v *= 0x85EBCA6Bu;
    return (v ^ (v >> 13)) & 0xFFFFFF;
}

Bitmap MixedBitmap(int w, int h, uint32_t seed) {
    Bitmap b;
    b.resize(w, h, 0);
    for (int i = 0; i < w * h; ++i) b.px[static_cast<size_t>(i)] = Mixed(seed, i);
    return b;
}
}  // namespace

// Blocks of every width around the flakes' 16, at every kind of position on
// and across the edges, against a pixel-by-pixel model of the transfer.
TEST(Raster, BltMatchesPixelByPixelModelForAnyWidthAndPlace) {
    const plat::RasterOp ops[] = {SRCAND, SRCPAINT, SRCCOPY};
    const int places[][4] = {
        // x, y, sx, sy
        {3, 2, 0, 0},   {0, 0, 32, 0}, {-5, 4, 8, 0},  {30, -7, 16, 0},
        {37, 20, 0, 3}, {1, 1, -3, 0}, {20, 10, 40, 2}, {-20, -20, 0, 0},
    };
    const Bitmap src = MixedBitmap(48, 16, 7);
    const Bitmap start = MixedBitmap(45, 29, 11);
    for (plat::RasterOp op : ops)
        for (const auto& p : places)
            for (int w = 1; w <= 20; ++w)
                for (int h : {1, 5, 16}) {
                    Bitmap dest = start;
                    const Rect r = Blt(dest, p[0], p[1], w, h, src, p[2], p[3], op);
                    Rect want;  // the block cut to both bitmaps
                    int x0 = std::max({p[0], 0, p[0] - p[2]}), y0 = std::max({p[1], 0, p[1] - p[3]});
                    int x1 = std::min({p[0] + w, start.width, p[0] - p[2] + src.width});
                    int y1 = std::min({p[1] + h, start.height, p[1] - p[3] + src.height});
                    if (x1 > x0 && y1 > y0) want = {x0, y0, x1 - x0, y1 - y0};
                    ASSERT_EQ(r, want) << std::hex << op << std::dec << " w=" << w << " h=" << h << " at " << p[0] << "," << p[1];
                    for (int y = 0; y < start.height; ++y)
                        for (int x = 0; x < start.width; ++x) {
                            const bool in = x >= want.x && x < want.x + want.w && y >= want.y && y < want.y + want.h;
                            const uint32_t expect =
                                in ? Combined(op, start.at(x, y), src.at(x - p[0] + p[2], y - p[1] + p[3])) : start.at(x, y);
                            ASSERT_EQ(dest.at(x, y), expect) << std::hex << op << std::dec << " w=" << w << " h=" << h
                                                             << " at " << p[0] << "," << p[1] << " pixel " << x << "," << y;
                        }
                }
}

// Within one bitmap the rows go from the top and each row from the left, a
// copied row as a whole; overlapping blocks come out that way.
TEST(Raster, BltWithinOneBitmapWorksRowByRowFromTheTop) {
    const plat::RasterOp ops[] = {SRCAND, SRCPAINT, SRCCOPY};
    const int shifts[][2] = {{0, 1}, {0, -1}, {1, 0}, {-1, 0}, {3, 2}, {-2, -3}, {0, 0}};
    for (plat::RasterOp op : ops)
        for (const auto& d : shifts)
            for (int w : {5, 16, 17}) {
                Bitmap b = MixedBitmap(24, 20, 3);
                Bitmap model = b;
                const int sx = 4, sy = 3, x = sx + d[0], y = sy + d[1], h = 12;
                Blt(b, x, y, w, h, b, sx, sy, op);
                for (int row = 0; row < h; ++row) {
                    std::vector<uint32_t> line(model.px.begin() + (sy + row) * 24 + sx,
                                               model.px.begin() + (sy + row) * 24 + sx + w);
                    for (int i = 0; i < w; ++i) {
                        uint32_t& px = model.px[static_cast<size_t>((y + row) * 24 + x + i)];
                        const uint32_t s = op == SRCCOPY ? line[i] : model.at(sx + i, sy + row);
                        px = Combined(op, px, s);
                    }
                }
                EXPECT_TRUE(b.px == model.px) << std::hex << op << std::dec << " shift " << d[0] << "," << d[1] << " w=" << w;
            }
}

// Pixel stores small (from the heap) and large (a mapping of their own)
// behave like a vector of colours.
TEST(Raster, PixelBufferBehavesLikeAVectorAtAnySize) {
    for (size_t n : {size_t{0}, size_t{1}, size_t{1000}, size_t{3} << 19, size_t{1} << 21}) {
        plat::raster::PixelBuffer b;
        b.assign(n, 0x123456);
        ASSERT_EQ(b.size(), n);
        EXPECT_EQ(std::count(b.begin(), b.end(), 0x123456u), static_cast<ptrdiff_t>(n)) << n;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b.data()) % 64, 0u) << n;
        for (size_t i = 0; i < n; i += 4099) b[i] = static_cast<uint32_t>(i);

        plat::raster::PixelBuffer copy = b;
        EXPECT_TRUE(copy == b) << n;
        const std::vector<uint32_t> asVector = b;
        ASSERT_EQ(asVector.size(), n);
        EXPECT_TRUE(std::equal(asVector.begin(), asVector.end(), b.begin())) << n;

        b.resize(n + 5000, 0xABCDEF);  // grows, keeping what was there
        ASSERT_EQ(b.size(), n + 5000);
        EXPECT_TRUE(std::equal(copy.begin(), copy.end(), b.begin())) << n;
        EXPECT_EQ(std::count(b.begin() + static_cast<ptrdiff_t>(n), b.end(), 0xABCDEFu), 5000) << n;
        EXPECT_FALSE(copy == b) << n;

        plat::raster::PixelBuffer moved = std::move(b);
        EXPECT_EQ(moved.size(), n + 5000);
        b = asVector;  // a moved-from store takes new values
        EXPECT_TRUE(b == copy) << n;
        b.resize(n / 2);
        EXPECT_TRUE(std::equal(b.begin(), b.end(), copy.begin())) << n;
    }
}

// The put list of a present: joined where the bounding box costs no more
// pixels than the parts, so never more pixels and never a pixel lost.
TEST(Raster, MergeJoinsOnlyWhereItSavesRequests) {
    struct Case {
        const char* what;
        std::vector<Rect> in;
        size_t count;
    } cases[] = {
        {"a flake's old and new square", {{10, 10, 16, 16}, {12, 11, 16, 16}}, 1},
        {"side by side, touching", {{0, 0, 16, 16}, {16, 0, 16, 16}}, 1},
        {"one above the other, touching", {{5, 0, 16, 16}, {5, 16, 16, 16}}, 1},
        {"apart by a pixel", {{0, 0, 16, 16}, {17, 0, 16, 16}}, 2},
        {"diagonal neighbours", {{0, 0, 16, 16}, {16, 16, 16, 16}}, 2},
        {"same square twice", {{3, 3, 16, 16}, {3, 3, 16, 16}}, 1},
        {"far apart, in any order", {{500, 900, 16, 16}, {0, 0, 16, 16}, {501, 901, 16, 16}}, 2},
        {"a chain in a row", {{0, 0, 16, 16}, {16, 0, 16, 16}, {32, 0, 16, 16}, {48, 0, 16, 16}}, 1},
        {"a tall one reaching a lower square", {{0, 0, 16, 200}, {0, 40, 16, 16}, {100, 20, 16, 16}}, 2},
    };
    for (const Case& c : cases) {
        std::vector<Rect> out = c.in;
        plat::raster::Merge(out);
        EXPECT_EQ(out.size(), c.count) << c.what;
        long before = 0, after = 0;
        for (const Rect& r : c.in) before += static_cast<long>(r.w) * r.h;
        for (const Rect& r : out) after += static_cast<long>(r.w) * r.h;
        EXPECT_LE(after, before) << c.what;
        for (const Rect& r : c.in)
            for (int y = r.y; y < r.y + r.h; ++y)
                for (int x = r.x; x < r.x + r.w; ++x)
                    EXPECT_TRUE(std::any_of(out.begin(), out.end(), [&](const Rect& o) {
                        return x >= o.x && x < o.x + o.w && y >= o.y && y < o.y + o.h;
                    })) << c.what << " loses (" << x << "," << y << ")";
    }
}

// A bitmap of one colour keeps no pixels until something of another colour
// lands in it, and reads the same as one that keeps them all along.
TEST(Raster, PlainBitmapsKeepNoPixelsAndReadTheSame) {
    struct Case {
        const char* what;
        uint32_t dest, src;
        plat::RasterOp op;
        Rect block;  // x, y, w, h from (0, 0) of the source
        bool stillPlain;
    } cases[] = {
        {"copy of its own colour", 0xFFFFFF, 0xFFFFFF, SRCCOPY, {2, 1, 3, 3}, true},
        {"AND with white", 0x123456, 0xFFFFFF, SRCAND, {0, 0, 4, 4}, true},
        {"OR with black", 0x123456, 0x000000, SRCPAINT, {1, 1, 2, 2}, true},
        {"copy of another colour over the whole", 0xFFFFFF, 0x000000, SRCCOPY, {0, 0, 6, 5}, true},
        {"copy of another colour over a part", 0xFFFFFF, 0x000000, SRCCOPY, {1, 1, 2, 2}, false},
        {"AND with another colour over a part", 0xFFFFFF, 0x0F0F0F, SRCAND, {3, 2, 4, 4}, false},
        {"OR partly off the edge", 0x000000, 0x808080, SRCPAINT, {-2, -2, 4, 4}, false},
    };
    for (const Case& c : cases) {
        Bitmap plain, kept, src;
        plain.resize(6, 5, c.dest);
        kept.resize(6, 5, c.dest);
        kept.px.materialize();
        src.resize(8, 8, c.src);
        EXPECT_TRUE(plain.px.uniform() && src.px.uniform()) << c.what;
        Blt(plain, c.block.x, c.block.y, c.block.w, c.block.h, src, 0, 0, c.op);
        Bitmap srcKept = src;
        srcKept.px.materialize();
        Blt(kept, c.block.x, c.block.y, c.block.w, c.block.h, srcKept, 0, 0, c.op);
        EXPECT_EQ(plain.px.uniform(), c.stillPlain) << c.what;
        EXPECT_TRUE(plain.px == kept.px) << c.what;
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x) ASSERT_EQ(plain.at(x, y), kept.at(x, y)) << c.what << " at " << x << "," << y;
    }
    // A plain source copied into a bitmap that keeps its pixels fills the block.
    Bitmap dest = Numbered(6, 5, 100), src;
    src.resize(3, 3, 0xABCDEF);
    Blt(dest, 1, 1, 3, 3, src, 0, 0, SRCCOPY);
    EXPECT_EQ(dest.at(0, 0), 100u);
    EXPECT_EQ(dest.at(1, 1), 0xABCDEFu);
    EXPECT_EQ(dest.at(3, 3), 0xABCDEFu);
    EXPECT_EQ(dest.at(4, 3), 100u + 3 * 6 + 4);
}
