// Holding pixels to 16-bit precision (5-6-5) and widening them again, as the
// Qt backend does in an emulated 16-bit display mode.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "platform/raster/rgb565.h"

using plat::raster::Bitmap;
using plat::raster::HoldTo565;
using plat::raster::Rect;
using plat::raster::To565;

namespace {

// Bit replication, one channel of `bits` bits at a time.
uint32_t Widen(uint32_t v8, int bits) {
    // Drops the low bits the 16-bit format cannot hold: 0x80 becomes 16 at 5 bits and 32 at 6
    // bits.
    const uint32_t v = v8 >> (8 - bits);
    // The top bits of v fill the freed low bits, so 0 stays 0 and the largest v reaches 0xFF. For
    // 0x80, 5 bits give 16 << 3 | 16 >> 2 = 0x84 and 6 bits give 32 << 2 | 32 >> 4 = 0x82. The
    // width must be 4 to 8, or a shift count turns negative.
    return (v << (8 - bits) | v >> (2 * bits - 8)) & 0xFFu;
}

uint32_t Reference(uint32_t c) {
    return (c & 0xFF000000u) | Widen(c >> 16 & 0xFF, 5) << 16 | Widen(c >> 8 & 0xFF, 6) << 8 | Widen(c & 0xFF, 5);
}

}  // namespace

TEST(Rgb565, KnownColours) {
    struct Case {
        uint32_t in, out;
    } cases[] = {
        {0x000000, 0x000000},     {0xFFFFFF, 0xFFFFFF},     {0x070307, 0x000000},  // below one step: black
        {0x080408, 0x080408},     {0x808080, 0x848284},     {0x7F7F7F, 0x7B7D7B},
        {0x0000FF, 0x0000FF},     {0x00FF00, 0x00FF00},     {0xFF0000, 0xFF0000},
        {0xFF123456, 0xFF103452}, {0x12ABCDEF, 0x12ADCFEF},  // the top byte passes as it is
    };
    for (const Case& c : cases) EXPECT_EQ(To565(c.in), c.out) << std::hex << c.in;
}

TEST(Rgb565, EveryChannelValueWidensByBitReplicationAndStaysPut) {
    std::set<uint32_t> reds, greens, blues;
    for (uint32_t v = 0; v < 256; ++v) {
        for (int shift : {0, 8, 16}) {
            const uint32_t c = v << shift;
            const uint32_t q = To565(c);
            ASSERT_EQ(q, Reference(c)) << std::hex << c;
            // The other channels and the top byte of c are zero, so a bit outside this channel can
            // only come from the conversion.
            ASSERT_EQ(q & ~(0xFFu << shift), 0u) << "a channel leaks into another: " << std::hex << c;
            ASSERT_EQ(To565(q), q) << "not stable: " << std::hex << c;
        }
        reds.insert(To565(v) & 0xFF);
        greens.insert(To565(v << 8) >> 8 & 0xFF);
        blues.insert(To565(v << 16) >> 16 & 0xFF);
    }
    // Eight neighbouring inputs share one 5-bit step (256 / 8 = 32), four share one 6-bit step
    // (256 / 4 = 64).
    EXPECT_EQ(reds.size(), 32u);
    EXPECT_EQ(greens.size(), 64u);
    EXPECT_EQ(blues.size(), 32u);
    // Mixed colours: the channels are held independently.
    uint32_t c = 12345;
    for (int i = 0; i < 100000; ++i) {
        // Unsigned arithmetic wraps, so the sequence is the same on every run and also varies the
        // top byte.
        c = c * 1664525u + 1013904223u;
        ASSERT_EQ(To565(c), Reference(c)) << std::hex << c;
    }
}

TEST(Rgb565, HoldChangesOnlyThePixelsOfTheRectangles) {
    const int w = 23, h = 17;
    auto make = [&] {
        Bitmap b;
        b.resize(w, h, 0);
        // Counting from 1 keeps the first pixel from being zero, and no two pixels get the same
        // value.
        for (int i = 0; i < w * h; ++i) b.px[static_cast<size_t>(i)] = 0x00010307u * static_cast<uint32_t>(i + 1);
        return b;
    };
    struct Case {
        const char* what;
        std::vector<Rect> rects;
        bool all;
    } cases[] = {
        {"one square", {{3, 4, 5, 6}}, false},
        {"overlapping squares", {{2, 2, 8, 8}, {5, 5, 8, 8}}, false},
        {"reaching outside", {{-4, -3, 9, 7}, {20, 14, 10, 10}, {-50, 5, 200, 1}}, false},
        {"nothing", {}, false},
        {"empty and outside", {{4, 4, 0, 3}, {30, 2, 4, 4}}, false},
        {"the whole bitmap", {{1, 1, 1, 1}}, true},
    };
    for (const Case& c : cases) {
        const Bitmap before = make();
        Bitmap b = make();
        HoldTo565(b, c.rects, c.all);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                bool inside = c.all;
                // Right and bottom edges are exclusive: {3, 4, 5, 6} covers x 3 to 7 and y 4 to 9.
                // Zero width covers nothing, and overlaps count once.
                for (const Rect& r : c.rects) inside = inside || (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h);
                const uint32_t want = inside ? To565(before.at(x, y)) : before.at(x, y);
                ASSERT_EQ(b.at(x, y), want) << c.what << " at " << x << "," << y;
            }
    }
}
