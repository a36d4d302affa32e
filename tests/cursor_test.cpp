// The built-in pointer's cursor file, as every backend reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "platform/common/cursor.h"

namespace {
// A 16 x 2 cursor file with the hot spot at (5, 1): the top row's AND mask
// is 0xF0 0x0F, the bottom row's 0x00 0xFF; XOR is 0x81 0x18 on the top row.
std::vector<unsigned char> SmallCursor() {
    // 22 bytes of directory, 40 of header, 8 of palette and two masks of 2 rows * 4 bytes make 86
    // in all.
    std::vector<unsigned char> f(22 + 40 + 8 + 2 * 2 * 4, 0);
    auto put16 = [&](size_t at, unsigned v) {
        f[at] = static_cast<unsigned char>(v);
        f[at + 1] = static_cast<unsigned char>(v >> 8);
    };
    auto put32 = [&](size_t at, unsigned v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    put16(2, 2);
    put16(4, 1);
    f[6] = 16;
    f[7] = 2;
    put16(10, 5);
    put16(12, 1);
    // The image is everything after the directory: 86 - 22 = 64 bytes.
    put32(14, static_cast<unsigned>(f.size() - 22));
    put32(18, 22);
    put32(22, 40);
    put32(26, 16);
    put32(30, 4);  // both masks
    put16(34, 1);
    put16(36, 1);
    // The XOR mask starts at 70 and the AND mask, right behind its two rows, at 78. With the
    // bottom row first, offset 4 in either mask is the top row.
    const size_t xorAt = 22 + 40 + 8, andAt = xorAt + 2 * 4;
    // Rows bottom first, 4 bytes a row.
    f[xorAt + 4] = 0x81;
    f[xorAt + 5] = 0x18;
    f[andAt + 0] = 0x00;
    f[andAt + 1] = 0xFF;
    f[andAt + 4] = 0xF0;
    f[andAt + 5] = 0x0F;
    return f;
}
}  // namespace

TEST(Cursor, BuiltInPointerLeavesEveryPixelAlone) {
    plat::cursor::Image image;
    ASSERT_TRUE(plat::cursor::Parse(kInvisibleCursor, kInvisibleCursorSize, image));
    EXPECT_EQ(image.width, 32);
    EXPECT_EQ(image.height, 32);
    EXPECT_EQ(image.hotX, 0);
    EXPECT_EQ(image.hotY, 0);
    EXPECT_EQ(image.size, 304u);
    EXPECT_TRUE(std::all_of(image.andMask.begin(), image.andMask.end(), [](unsigned char b) { return b == 0xFF; }));
    EXPECT_TRUE(std::all_of(image.xorMask.begin(), image.xorMask.end(), [](unsigned char b) { return b == 0; }));
    // all_of is true for an empty range, so the size check is what proves that there was a mask to
    // look at.
    EXPECT_EQ(image.andMask.size(), 32u * 4);
}

TEST(Cursor, MasksComeOutTopRowFirstWithTheHotSpot) {
    const std::vector<unsigned char> f = SmallCursor();
    plat::cursor::Image image;
    ASSERT_TRUE(plat::cursor::Parse(f.data(), f.size(), image));
    EXPECT_EQ(image.hotX, 5);
    EXPECT_EQ(image.hotY, 1);
    // Sixteen pixels need 2 bytes, but the file stores 4 a row. Parse drops the padding and turns
    // the rows over, leaving 2 bytes for each of the two rows.
    EXPECT_EQ(image.andMask, (std::vector<unsigned char>{0xF0, 0x0F, 0x00, 0xFF}));
    EXPECT_EQ(image.xorMask, (std::vector<unsigned char>{0x81, 0x18, 0x00, 0x00}));
}

TEST(Cursor, WhatIsNoWholeCursorFileIsRefused) {
    const std::vector<unsigned char> good = SmallCursor();
    // Apart from the bitmap, each case is the good file with a single change, so a refusal can be
    // traced to one rule. The height drops from 4 to 2, which no longer covers both masks of a
    // pointer 2 high, and the image offset becomes 255 in a file of 86 bytes.
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"a bitmap", std::vector<unsigned char>(kMaskStripBmp, kMaskStripBmp + kMaskStripBmpSize)},
        {"cut in its masks", std::vector<unsigned char>(good.begin(), good.end() - 1)},
        {"cut in its directory", std::vector<unsigned char>(good.begin(), good.begin() + 12)},
        {"an icon, not a cursor", [&] { auto b = good; b[2] = 1; return b; }()},
        {"two bits a pixel", [&] { auto b = good; b[22 + 14] = 2; return b; }()},
        {"masks not twice the height", [&] { auto b = good; b[22 + 8] = 2; return b; }()},
        {"image offset past the end", [&] { auto b = good; b[18] = 0xFF; return b; }()},
    };
    for (const Case& c : cases) {
        plat::cursor::Image image;
        EXPECT_FALSE(plat::cursor::Parse(c.bytes.data(), c.bytes.size(), image)) << c.what;
    }
}
