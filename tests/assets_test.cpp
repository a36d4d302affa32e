// The built-in pictures: the two sprite strips, the invisible pointer, their
// embedded copies and the generator that writes them.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "platform/platform.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The macro must expand to a string literal, since it is joined to the next literal at compile
// time.
const std::string kAssets = FLURN_SOURCE_DIR "/assets/";

// A file that cannot be opened gives an empty vector and no error, so callers notice it by size or
// contents.
Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads a little-endian number of up to 4 bytes, starting from its highest byte: 42 4D at offset 0
// gives 0x4D, then 0x4D42. An offset past the end throws from at() instead of reading stray
// memory.
uint32_t Le(const Bytes& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b.at(at + static_cast<size_t>(i));
    return v;
}

// Colours below are written RGB as a picture editor shows them; decoded
// pixels are 0x00BBGGRR.
plat::Color FromRgb(uint32_t rgb) { return (rgb & 0xFF) << 16 | (rgb & 0xFF00) | rgb >> 16; }
int Red(plat::Color c) { return static_cast<int>(c & 0xFF); }
int Green(plat::Color c) { return static_cast<int>(c >> 8 & 0xFF); }
int Blue(plat::Color c) { return static_cast<int>(c >> 16 & 0xFF); }

// The three 16x16 cells, row 0 at the top; X is a flake pixel.
const std::array<std::array<const char*, 3>, 16> kShape = {{
    {"................", "................", ".....XXXXXX....."},
    {"................", "................", "...XXXXXXXXXX..."},
    {"................", "......XXXX......", "..XXXXXXXXXXXX.."},
    {"................", "....XXXXXXXX....", ".XXXXXXXXXXXXXX."},
    {"................", "...XXXXXXXXXX...", ".XXXXXXXXXXXXXX."},
    {"......XXXX......", "...XXXXXXXXXX...", "XXXXXXXXXXXXXXXX"},
    {".....XXXXXX.....", "..XXXXXXXXXXXX..", "XXXXXXXXXXXXXXXX"},
    {".....XXXXXX.....", "..XXXXXXXXXXXX..", "XXXXXXXXXXXXXXXX"},
    {".....XXXXXX.....", "..XXXXXXXXXXXX..", "XXXXXXXXXXXXXXXX"},
    {".....XXXXXX.....", "..XXXXXXXXXXXX..", "XXXXXXXXXXXXXXXX"},
    {"......XXXX......", "...XXXXXXXXXX...", "XXXXXXXXXXXXXXXX"},
    {"................", "...XXXXXXXXXX...", ".XXXXXXXXXXXXXX."},
    {"................", "....XXXXXXXX....", ".XXXXXXXXXXXXXX."},
    {"................", "......XXXX......", "..XXXXXXXXXXXX.."},
    {"................", "................", "...XXXXXXXXXX..."},
    {"................", "................", ".....XXXXXX....."},
}};

// Kinds count from 1, rows and columns from 0. The table is indexed by row first, then by kind, so
// one source line shows the same row of all three flakes.
bool IsFlake(int kind, int x, int y) { return kShape[static_cast<size_t>(y)][static_cast<size_t>(kind - 1)][x] == 'X'; }

// Turns a place within one cell into an index into the whole strip, stored row by row from the
// top. For kind 2, x 3, y 1 that is 1 * 48 + 16 + 3 = 67.
plat::Color At(const plat::Picture& pic, int kind, int x, int y) {
    return pic.pixels[static_cast<size_t>(y * pic.width + (kind - 1) * 16 + x)];
}

plat::Picture Decode(const Bytes& file) { return plat::DecodeBmp(file.data(), file.size()); }

class AssetStrips : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so At can rely on both strips being
    // 48 x 16 and never index past their pixels.
    void SetUp() override {
        mask = Decode(ReadFile(kAssets + "flake-mask.bmp"));
        colour = Decode(ReadFile(kAssets + "flake-colour.bmp"));
        ASSERT_EQ(mask.width, 48);
        ASSERT_EQ(mask.height, 16);
        ASSERT_EQ(colour.width, 48);
        ASSERT_EQ(colour.height, 16);
    }
    plat::Picture mask, colour;
};

TEST(AssetFiles, SizesAndStripHeaders) {
    const struct {
        const char* name;
        size_t size;
    } files[] = {{"flake-mask.bmp", 2358}, {"flake-colour.bmp", 2358}, {"invisible.cur", 326}};
    // A strip is 54 bytes of headers plus 16 rows of 48 * 3 = 144 bytes, 2358 in all; 144 is a
    // multiple of 4, so the rows need no padding.
    for (const auto& f : files) EXPECT_EQ(ReadFile(kAssets + f.name).size(), f.size) << f.name;

    // BITMAPFILEHEADER and BITMAPINFOHEADER: offset, width in bytes, value.
    const struct {
        size_t at;
        int bytes;
        uint32_t value;
    } fields[] = {
        {0, 2, 0x4D42}, {2, 4, 2358}, {6, 4, 0},  {10, 4, 54}, {14, 4, 40}, {18, 4, 48}, {22, 4, 16}, {26, 2, 1},
        {28, 2, 24},    {30, 4, 0},   {34, 4, 2304}, {38, 4, 0}, {42, 4, 0},  {46, 4, 0},  {50, 4, 0},
    };
    for (const char* name : {"flake-mask.bmp", "flake-colour.bmp"}) {
        const Bytes b = ReadFile(kAssets + name);
        // Stops before the field checks when the size is wrong; otherwise Le could throw on a
        // short file and hide the plainer message.
        ASSERT_EQ(b.size(), 2358u) << name;
        for (const auto& f : fields) EXPECT_EQ(Le(b, f.at, f.bytes), f.value) << name << " at byte " << f.at;
    }
}

TEST_F(AssetStrips, ShapesAndMaskColours) {
    // Counted from kShape, these guard the table itself against a slip. Kind 1 has rows of 4, 6,
    // 6, 6, 6 and 4 flake pixels, which makes 32.
    const int expectedCount[] = {32, 112, 208};
    for (int kind = 1; kind <= 3; ++kind) {
        int count = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                count += IsFlake(kind, x, y);
                EXPECT_EQ(At(mask, kind, x, y), IsFlake(kind, x, y) ? 0x000000u : 0xFFFFFFu)
                    << "kind " << kind << " x " << x << " y " << y;
            }
        EXPECT_EQ(count, expectedCount[kind - 1]) << "kind " << kind;
    }
}

// The colour strip fills exactly the mask's hole, with light blue-white
// colours: a SRCAND with the mask and a SRCPAINT with the strip must give the
// flake's colours on any background and leave every other pixel alone.
TEST_F(AssetStrips, ColourStripFillsExactlyTheMaskHole) {
    // One lower bound per kind, applied to each channel on its own.
    const uint32_t darkestRgb[] = {0xACD4EF, 0xBEDCF2, 0xD1E9F4};
    for (int kind = 1; kind <= 3; ++kind) {
        const plat::Color darkest = FromRgb(darkestRgb[kind - 1]);
        bool darkestSeen = false;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const plat::Color c = At(colour, kind, x, y);
                SCOPED_TRACE("kind " + std::to_string(kind) + " x " + std::to_string(x) + " y " + std::to_string(y));
                // Outside the hole the strip must be black, because SRCPAINT is an OR and only
                // zero bits leave the background as it was.
                if (At(mask, kind, x, y) == 0xFFFFFFu) {
                    EXPECT_EQ(c, 0u);
                    continue;
                }
                EXPECT_NE(c, 0u);
                // Blue at least green and green at least red is what keeps the colours between
                // light blue and white.
                EXPECT_GE(Blue(c), Green(c));
                EXPECT_GE(Green(c), Red(c));
                EXPECT_GE(Red(c), Red(darkest));
                EXPECT_GE(Green(c), Green(darkest));
                EXPECT_GE(Blue(c), Blue(darkest));
                // Remembers whether the bound itself occurs. Without this, a bound set too low
                // would still pass every comparison above.
                darkestSeen |= c == darkest;
            }
        EXPECT_TRUE(darkestSeen) << "kind " << kind;
        // White in the middle of every flake.
        EXPECT_EQ(At(colour, kind, 7, 7), 0xFFFFFFu) << "kind " << kind;
        EXPECT_EQ(At(colour, kind, 8, 7), 0xFFFFFFu) << "kind " << kind;
    }
    // Byte order: ACD4EF (red AC) decodes to 0x00EFD4AC.
    EXPECT_EQ(At(colour, 1, 6, 10), 0x00EFD4ACu);
}

TEST_F(AssetStrips, FixedColours) {
    // Columns count within the flake's own 16-pixel cell, not along the strip; At adds the cell's
    // offset.
    const struct {
        int kind, row, firstColumn;
        std::vector<uint32_t> rgb;
    } rows[] = {
        {1, 5, 6, {0xE2F0F9, 0xF5FAFD, 0xF0F8FC, 0xD6EAF8}},
        {1, 6, 5, {0xD1E7F6, 0xFBFEFE, 0xFFFFFF, 0xFEFFFF, 0xF5FAFD, 0xD1E7F6}},
        {1, 7, 5, {0xDAECF8, 0xFEFEFF, 0xFFFFFF, 0xFFFFFF, 0xFBFDFE, 0xDAECF8}},
        {1, 8, 5, {0xD1E7F6, 0xF8FBFE, 0xFEFFFF, 0xFEFEFF, 0xF5FAFD, 0xD1E7F6}},
        {1, 9, 5, {0xB6D9F1, 0xD7EAF7, 0xEBF5FB, 0xEAF4FB, 0xD6EAF8, 0xB6D9F1}},
        {1, 10, 6, {0xACD4EF, 0xACD4EF, 0xACD4EF, 0xACD4EF}},
        {2, 2, 6, {0xD5E9F7, 0xDAECF8, 0xDAEBF7, 0xD4E8F6}},
        {2, 7, 2, {0xDDECF8, 0xF4F9FD, 0xFEFEFE, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF,
                   0xF1F7FC, 0xC6E0F3}},
        {2, 13, 6, {0xC6E0F3, 0xC8E1F4, 0xC7E1F3, 0xC5E0F3}},
        {3, 0, 5, {0xD3EBF4, 0xD6ECF5, 0xD9EDF5, 0xD9EDF6, 0xDAEDF6, 0xD8EDF5}},
        {3, 7, 0, {0xD6ECF5, 0xDFEFF8, 0xF3FAFC, 0xFDFEFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF,
                   0xFFFFFF, 0xFFFFFF, 0xFDFEFE, 0xF4FAFC, 0xE4F2F8, 0xD7ECF5}},
        {3, 15, 5, {0xD3EAF4, 0xD3EAF4, 0xD3EAF4, 0xD3EAF4, 0xD3EAF4, 0xD3EAF4}},
    };
    // The two scans below end only because each listed row has at least one X in kShape. For kind
    // 1, row 5 they stop at 6 and 9, so 9 - 6 + 1 = 4 colours must be listed. A row added here
    // needs a flake pixel too.
    for (const auto& r : rows) {
        // Each listed row covers the whole row of its flake.
        int first = 0, last = 15;
        while (!IsFlake(r.kind, first, r.row)) ++first;
        while (!IsFlake(r.kind, last, r.row)) --last;
        EXPECT_EQ(first, r.firstColumn) << "kind " << r.kind << " row " << r.row;
        EXPECT_EQ(last - first + 1, static_cast<int>(r.rgb.size())) << "kind " << r.kind << " row " << r.row;
        for (size_t i = 0; i < r.rgb.size(); ++i)
            EXPECT_EQ(At(colour, r.kind, r.firstColumn + static_cast<int>(i), r.row), FromRgb(r.rgb[i]))
                << "kind " << r.kind << " row " << r.row << " column " << r.firstColumn + static_cast<int>(i);
    }
}

TEST(AssetCursor, InvisibleMonochromeLayout) {
    const Bytes b = ReadFile(kAssets + "invisible.cur");
    // Must be fatal, as the mask loops below index up to byte 325 without a bounds check. The size
    // is 22 bytes of directory, 40 of header, 8 of palette and two masks of 32 rows * 4 bytes =
    // 128 each.
    ASSERT_EQ(b.size(), 326u);
    // The bitmap height is 64 for a 32-pixel pointer because the XOR and AND masks are stacked in
    // one image. The image bytes, 304, are the header, the palette and both masks: 40 + 8 + 256.
    const struct {
        size_t at;
        int bytes;
        uint32_t value;
        const char* what;
    } fields[] = {
        {0, 2, 0, "reserved"},          {2, 2, 2, "type: cursor"},       {4, 2, 1, "image count"},
        {6, 1, 32, "width"},            {7, 1, 32, "height"},            {8, 1, 2, "colour count"},
        {9, 1, 0, "entry reserved"},    {10, 2, 0, "hot spot x"},        {12, 2, 0, "hot spot y"},
        {14, 4, 304, "image bytes"},    {18, 4, 22, "image offset"},     {22, 4, 40, "header size"},
        {26, 4, 32, "bitmap width"},    {30, 4, 64, "bitmap height"},    {34, 2, 1, "planes"},
        {36, 2, 1, "bits per pixel"},   {38, 4, 0, "compression"},       {42, 4, 256, "image size"},
        {46, 4, 0, "x resolution"},     {50, 4, 0, "y resolution"},      {54, 4, 0, "colours used"},
        {58, 4, 0, "colours important"}, {62, 4, 0x000000, "palette 0: black"}, {66, 4, 0xFFFFFF, "palette 1: white"},
    };
    for (const auto& f : fields) EXPECT_EQ(Le(b, f.at, f.bytes), f.value) << f.what;
    // An AND bit of 1 keeps the screen pixel and an XOR bit of 0 does not invert it, so these two
    // fills together make the pointer invisible.
    for (size_t i = 70; i < 198; ++i) EXPECT_EQ(b[i], 0x00) << "XOR mask byte " << i - 70;
    for (size_t i = 198; i < 326; ++i) EXPECT_EQ(b[i], 0xFF) << "AND mask byte " << i - 198;
}

TEST(AssetEmbedded, CopiesEqualTheFiles) {
    const struct {
        const char* name;
        const unsigned char* data;
        size_t size;
    } copies[] = {
        {"flake-mask.bmp", kMaskStripBmp, kMaskStripBmpSize},
        {"flake-colour.bmp", kColorStripBmp, kColorStripBmpSize},
        {"invisible.cur", kInvisibleCursor, kInvisibleCursorSize},
    };
    // Comparing vectors checks length as well as contents, so an embedded copy that is cut short
    // or has extra bytes fails too.
    for (const auto& c : copies) EXPECT_EQ(Bytes(c.data, c.data + c.size), ReadFile(kAssets + c.name)) << c.name;
}

// The committed files are exactly what scripts/gen-assets writes.
TEST(AssetGenerator, RewritesTheCommittedFiles) {
    // Looks for the compiler named by CXX, or g++ when that is unset or empty. A machine without
    // one skips the test instead of failing it.
    if (std::system("command -v \"${CXX:-g++}\" >/dev/null 2>&1") != 0) GTEST_SKIP() << "no C++ compiler on PATH";
    // The random suffix keeps runs going on at the same time from writing into one another's
    // directory.
    const std::filesystem::path out = std::filesystem::temp_directory_path() / ("flurn-assets-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(out);
    // The single quotes keep each path one shell argument even when it contains spaces.
    const std::string command = "bash '" FLURN_SOURCE_DIR "/scripts/gen-assets' '" + out.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    for (const char* name : {"flake-mask.bmp", "flake-colour.bmp", "invisible.cur"}) {
        const Bytes written = ReadFile((out / name).string());
        // Needed beside the comparison: ReadFile returns nothing for a missing file, so two
        // missing files would count as equal.
        EXPECT_FALSE(written.empty()) << name;
        EXPECT_EQ(written, ReadFile(kAssets + name)) << name;
    }
    // Reached even after a mismatch, since the checks above are EXPECT and not ASSERT; the
    // temporary directory does not stay behind.
    std::filesystem::remove_all(out);
}

}  // namespace
