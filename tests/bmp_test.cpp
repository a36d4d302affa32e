// Which BMP files define every pixel they announce: the files whose pixels a
// decoder would otherwise leave to whatever the memory held are no picture,
// on every path that loads pictures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/common/bmp.h"
#include "platform/platform.h"
#include "tests/support/bmp.h"
#include "tests/support/fixture.h"

namespace {
using Bytes = std::vector<unsigned char>;

Bytes FromFile(const std::string& path) {
    const std::string s = testing_support::ReadFile(path);
    return Bytes(s.begin(), s.end());
}

// Writes the low byte first, as BMP fields are stored. The four bytes must already exist, because
// the vector is not grown.
void Put32(Bytes& b, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// A w x h run-length file (RLE8, or RLE4 with fourBits) with a two-colour
// table and the given stream after it.
Bytes RleBmp(int w, int h, bool fourBits, const Bytes& stream) {
    // The pixel data starts at 62: a 14-byte file header, a 40-byte info header and two 4-byte
    // colours. All fields not set below stay zero.
    Bytes b(62 + stream.size(), 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, static_cast<uint32_t>(62 + stream.size()));
    Put32(b, 10, 62);
    Put32(b, 14, 40);
    Put32(b, 18, static_cast<uint32_t>(w));
    Put32(b, 22, static_cast<uint32_t>(h));
    b[26] = 1;
    b[28] = fourBits ? 4 : 8;
    // Compression 2 is RLE4 and 1 is RLE8; it has to agree with the bit count set just before.
    Put32(b, 30, fourBits ? 2 : 1);
    Put32(b, 34, static_cast<uint32_t>(stream.size()));
    Put32(b, 46, 2);
    Put32(b, 58, 0xFFFFFF);  // colour 1 white, colour 0 black
    for (size_t i = 0; i < stream.size(); ++i) b[62 + i] = stream[i];
    return b;
}

// Every pixel gets its own value, x * 40 + y, so a swapped row or column shows up in the decoded
// picture.
Bytes Good24() {
    const std::string s = testing_support::EncodeBmp24(3, 2, [](int x, int y) { return plat::Color(x * 40 + y); });
    return Bytes(s.begin(), s.end());
}

struct Case {
    const char* what;
    Bytes file;
    bool defined;
};
}  // namespace

TEST(Bmp, TheFilesThatLeavePixelsUndefinedAreNoPicture) {
    for (const char* name : {"rle-ends-early.bmp", "offset-zero.bmp", "unknown-header.bmp"}) {
        SCOPED_TRACE(name);
        const std::string path = std::string(FLURN_SOURCE_DIR "/tests/data/bmp/") + name;
        const Bytes file = FromFile(path);
        // An empty result would also be refused by all three checks below, so a missing data file
        // must stop the test here.
        ASSERT_FALSE(file.empty());
        EXPECT_FALSE(plat::BmpDefinesEveryPixel(file.data(), file.size()));
        EXPECT_TRUE(plat::DecodeBmp(file.data(), file.size()).empty());
        EXPECT_TRUE(plat::LoadPictureFile(path).empty());
    }
}

TEST(Bmp, EveryPixelDefinedOrNot) {
    // 4 x 2, RLE8: runs of colour 1, rows ended by end of line (00 00), the
    // bitmap by end of bitmap (00 01).
    const Bytes rows = {4, 1, 0, 0, 4, 1, 0, 1};
    Bytes offsetInTable = RleBmp(4, 2, false, rows);
    // The colour table fills bytes 54 to 61, so 58 points at its second entry.
    Put32(offsetInTable, 10, 58);
    Bytes topDown = RleBmp(4, 2, false, rows);
    // A negative height means rows stored top first, which BMP does not allow together with
    // run-length compression.
    Put32(topDown, 22, static_cast<uint32_t>(-2));
    Bytes header52 = Good24();
    Put32(header52, 14, 52);
    Bytes offsetInHeader = Good24();
    // The two headers take 54 bytes, so 40 lies within them.
    Put32(offsetInHeader, 10, 40);
    Bytes shortRows = Good24();
    // Three pixels take 9 bytes and each row is padded to 12, so the byte removed is only padding.
    // The file is still refused: rows must be there in full.
    shortRows.pop_back();
    Bytes noPlanes = Good24();
    noPlanes[26] = 0;
    Bytes jpegInside = Good24();
    Put32(jpegInside, 30, 4);

    // In RLE8 a pair (n, c) draws n pixels of colour c, while a first byte of 0 starts an escape:
    // 0 ends the line, 1 ends the bitmap, 2 jumps, and 3 or more gives that many single pixels,
    // padded to an even length. So {4, 1, 0, 0, 3, 1, 0, 1} fills the first row but only three of
    // the four pixels in the second, and one stays undefined. In RLE4 a run alternates two
    // colours: {3, 0x10} draws 1, 0, 1.
    const Case cases[] = {
        {"RLE8, every row ended, then the end of bitmap", RleBmp(4, 2, false, rows), true},
        {"RLE8, the stream ends after the last pixel", RleBmp(4, 2, false, {2, 1, 2, 0, 0, 0, 4, 1}), true},
        {"RLE8, pixels one by one (padded) and a jump of nothing",
         RleBmp(4, 2, false, {0, 3, 1, 0, 1, 0, 1, 0, 0, 0, 0, 2, 0, 0, 0, 4, 0, 1, 1, 0, 0, 0, 1}), true},
        {"RLE8, the end of bitmap in the first row", RleBmp(4, 2, false, {4, 1, 0, 1}), false},
        {"RLE8, the end of bitmap inside the last row", RleBmp(4, 2, false, {4, 1, 0, 0, 3, 1, 0, 1}), false},
        {"RLE8, the file ends inside the last row", RleBmp(4, 2, false, {4, 1, 0, 0, 2, 1}), false},
        {"RLE8, a line that ends early", RleBmp(4, 2, false, {3, 1, 0, 0, 4, 1, 4, 1, 0, 1}), false},
        {"RLE8, a jump over pixels", RleBmp(4, 2, false, {1, 1, 0, 2, 2, 0, 1, 1, 0, 0, 4, 1, 0, 1}), false},
        {"RLE8, a jump to the next row", RleBmp(4, 2, false, {4, 1, 0, 2, 0, 1, 4, 1, 0, 1}), false},
        {"RLE8, a run past the row", RleBmp(4, 2, false, {5, 1, 0, 0, 4, 1, 0, 1}), false},
        {"RLE8, pixels one by one cut by the file's end", RleBmp(4, 2, false, {4, 1, 0, 0, 0, 4, 1, 0}), false},
        {"RLE8, nothing but the end of bitmap", RleBmp(4, 2, false, {0, 1}), false},
        {"RLE8, bottom-up only", topDown, false},
        {"RLE4, two rows of colour pairs", RleBmp(3, 2, true, {3, 0x10, 0, 0, 0, 3, 0x01, 0x00, 0, 1}), true},
        {"RLE4, the end of bitmap early", RleBmp(3, 2, true, {3, 0x10, 0, 1}), false},
        {"RLE8, pixel data inside the colour table", offsetInTable, false},
        {"24 bits, complete", Good24(), true},
        {"24 bits, a header size of 52", header52, false},
        {"24 bits, pixel data inside the headers", offsetInHeader, false},
        {"24 bits, the last row one byte short", shortRows, false},
        {"24 bits, no planes", noPlanes, false},
        {"24 bits, a JPEG inside", jpegInside, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(plat::BmpDefinesEveryPixel(c.file.data(), c.file.size()), c.defined);
    }
    // The headless decoder still decodes what it knows.
    const Bytes good = Good24();
    const plat::Picture pic = plat::DecodeBmp(good.data(), good.size());
    ASSERT_EQ(pic.width, 3);
    // Index 5 is x 2 in row 1, as 1 * 3 + 2 = 5, the last pixel of the picture; its value is 81.
    // It comes out right only if the row padding is skipped.
    EXPECT_EQ(pic.pixels[5], plat::Color(2 * 40 + 1));
}
