// Writes the built-in pictures: the 48x16 mask and colour strips of the three
// flake sprites and the invisible 32x32 pointer.
//
//   gen_assets <assets folder>
//
// The shapes and the fixed colours below are the reference; the remaining
// colours of the two larger flakes come from a small shading model: white over
// a central disc, a smooth fall-off towards a light-blue rim, darker on the
// side away from the light. Plain C++20, no dependencies, so that
// scripts/gen-assets can rebuild the files anywhere.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int kCell = 16;
constexpr int kKinds = 3;
constexpr int kStripWidth = kCell * kKinds;

// Row 0 at the top; X is a flake pixel.
constexpr std::array<std::array<const char*, kCell>, kKinds> kShapes = {{
    {
        "................",
        "................",
        "................",
        "................",
        "................",
        "......XXXX......",
        ".....XXXXXX.....",
        ".....XXXXXX.....",
        ".....XXXXXX.....",
        ".....XXXXXX.....",
        "......XXXX......",
        "................",
        "................",
        "................",
        "................",
        "................",
    },
    {
        "................",
        "................",
        "......XXXX......",
        "....XXXXXXXX....",
        "...XXXXXXXXXX...",
        "...XXXXXXXXXX...",
        "..XXXXXXXXXXXX..",
        "..XXXXXXXXXXXX..",
        "..XXXXXXXXXXXX..",
        "..XXXXXXXXXXXX..",
        "...XXXXXXXXXX...",
        "...XXXXXXXXXX...",
        "....XXXXXXXX....",
        "......XXXX......",
        "................",
        "................",
    },
    {
        ".....XXXXXX.....",
        "...XXXXXXXXXX...",
        "..XXXXXXXXXXXX..",
        ".XXXXXXXXXXXXXX.",
        ".XXXXXXXXXXXXXX.",
        "XXXXXXXXXXXXXXXX",
        "XXXXXXXXXXXXXXXX",
        "XXXXXXXXXXXXXXXX",
        "XXXXXXXXXXXXXXXX",
        "XXXXXXXXXXXXXXXX",
        "XXXXXXXXXXXXXXXX",
        ".XXXXXXXXXXXXXX.",
        ".XXXXXXXXXXXXXX.",
        "..XXXXXXXXXXXX..",
        "...XXXXXXXXXX...",
        ".....XXXXXX.....",
    },
}};

// Fixed colours (RGB), left to right from the first column given.
struct ColourRow {
    int kind;
    int row;
    int firstColumn;
    std::vector<uint32_t> rgb;
};

const std::vector<ColourRow> kFixedColours = {
    // The small flake, every row.
    {1, 5, 6, {0xE2F0F9, 0xF5FAFD, 0xF0F8FC, 0xD6EAF8}},
    {1, 6, 5, {0xD1E7F6, 0xFBFEFE, 0xFFFFFF, 0xFEFFFF, 0xF5FAFD, 0xD1E7F6}},
    {1, 7, 5, {0xDAECF8, 0xFEFEFF, 0xFFFFFF, 0xFFFFFF, 0xFBFDFE, 0xDAECF8}},
    {1, 8, 5, {0xD1E7F6, 0xF8FBFE, 0xFEFFFF, 0xFEFEFF, 0xF5FAFD, 0xD1E7F6}},
    {1, 9, 5, {0xB6D9F1, 0xD7EAF7, 0xEBF5FB, 0xEAF4FB, 0xD6EAF8, 0xB6D9F1}},
    {1, 10, 6, {0xACD4EF, 0xACD4EF, 0xACD4EF, 0xACD4EF}},
    // The medium and large flakes: top, middle and bottom rows.
    {2, 2, 6, {0xD5E9F7, 0xDAECF8, 0xDAEBF7, 0xD4E8F6}},
    {2, 7, 2, {0xDDECF8, 0xF4F9FD, 0xFEFEFE, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF,
               0xF1F7FC, 0xC6E0F3}},
    {2, 13, 6, {0xC6E0F3, 0xC8E1F4, 0xC7E1F3, 0xC5E0F3}},
    {3, 0, 5, {0xD3EBF4, 0xD6ECF5, 0xD9EDF5, 0xD9EDF6, 0xDAEDF6, 0xD8EDF5}},
    {3, 7, 0, {0xD6ECF5, 0xDFEFF8, 0xF3FAFC, 0xFDFEFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF,
               0xFFFFFF, 0xFFFFFF, 0xFDFEFE, 0xF4FAFC, 0xE4F2F8, 0xD7ECF5}},
    {3, 15, 5, {0xD3EAF4, 0xD3EAF4, 0xD3EAF4, 0xD3EAF4, 0xD3EAF4, 0xD3EAF4}},
};

// Shading of the flakes whose colours are not all fixed. Along a ray from the
// cell's centre the darkening rises smoothly from 0 (white) at whiteRadius to
// its full value at rimRadius (a smoothstep raised to the given power). The
// full value is 1 (the rim colour) towards darkAngle (degrees, 0 = right,
// 90 = down) and falls off by lightContrast towards the opposite, lit side.
struct Shading {
    uint32_t rimRgb;  // the darkest colour of the flake
    double whiteRadius;
    double rimRadius;
    double exponent;
    double darkAngle;
    double lightContrast;
};

const std::array<Shading, kKinds> kShading = {{
    {0xACD4EF, 0, 1, 1, 90, 0},  // unused: every colour of the small flake is fixed
    {0xBEDCF2, 3.2, 5.9, 1.6, 25, 0.45},
    {0xD1E9F4, 4.2, 7.7, 1.0, 100, 0.15},
}};

struct Rgb {
    int r, g, b;
};

Rgb Unpack(uint32_t rgb) {
    return {static_cast<int>(rgb >> 16 & 0xFF), static_cast<int>(rgb >> 8 & 0xFF), static_cast<int>(rgb & 0xFF)};
}

bool IsFlake(int kind, int x, int y) { return kShapes[kind - 1][y][x] == 'X'; }

// Darkening from 0 (white) to 1 (rim colour) at one pixel of the cell.
double Darkening(const Shading& s, int x, int y) {
    const double dx = x - 7.5, dy = y - 7.5;
    const double u = std::clamp((std::hypot(dx, dy) - s.whiteRadius) / (s.rimRadius - s.whiteRadius), 0.0, 1.0);
    const double radial = std::pow(u * u * (3 - 2 * u), s.exponent);
    const double facing = std::cos(std::atan2(dy, dx) - s.darkAngle * std::numbers::pi / 180);  // 1 on the dark side
    return radial * (1 - s.lightContrast * (1 - facing) / 2);
}

Rgb Shade(const Shading& s, double t) {
    Rgb rim = Unpack(s.rimRgb);
    auto mix = [t](int c) { return static_cast<int>(std::lround(255 - t * (255 - c))); };
    return {mix(rim.r), mix(rim.g), mix(rim.b)};
}

// The colour of every pixel of the colour strip, row 0 at the top. The
// darkening of each flake is scaled so that its darkest pixel takes exactly the
// rim colour; then the fixed colours go in.
std::vector<Rgb> ColourStrip() {
    std::vector<Rgb> px(static_cast<size_t>(kStripWidth * kCell), Rgb{0, 0, 0});
    for (int kind = 1; kind <= kKinds; ++kind) {
        const Shading& s = kShading[kind - 1];
        double darkest = 0;
        for (int y = 0; y < kCell; ++y)
            for (int x = 0; x < kCell; ++x)
                if (IsFlake(kind, x, y)) darkest = std::max(darkest, Darkening(s, x, y));
        for (int y = 0; y < kCell; ++y)
            for (int x = 0; x < kCell; ++x)
                if (IsFlake(kind, x, y))
                    px[static_cast<size_t>(y * kStripWidth + (kind - 1) * kCell + x)] =
                        Shade(s, Darkening(s, x, y) / darkest);
    }
    for (const ColourRow& row : kFixedColours)
        for (size_t i = 0; i < row.rgb.size(); ++i)
            px[static_cast<size_t>(row.row * kStripWidth + (row.kind - 1) * kCell + row.firstColumn) + i] =
                Unpack(row.rgb[i]);
    return px;
}

std::vector<Rgb> MaskStrip() {
    std::vector<Rgb> px(static_cast<size_t>(kStripWidth * kCell), Rgb{255, 255, 255});
    for (int kind = 1; kind <= kKinds; ++kind)
        for (int y = 0; y < kCell; ++y)
            for (int x = 0; x < kCell; ++x)
                if (IsFlake(kind, x, y)) px[static_cast<size_t>(y * kStripWidth + (kind - 1) * kCell + x)] = {0, 0, 0};
    return px;
}

void Put16(std::vector<unsigned char>& out, unsigned v) {
    out.push_back(static_cast<unsigned char>(v & 0xFF));
    out.push_back(static_cast<unsigned char>(v >> 8 & 0xFF));
}
void Put32(std::vector<unsigned char>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// BITMAPINFOHEADER, 40 bytes.
void PutInfoHeader(std::vector<unsigned char>& out, int width, int height, unsigned bpp, uint32_t imageSize) {
    Put32(out, 40);
    Put32(out, static_cast<uint32_t>(width));
    Put32(out, static_cast<uint32_t>(height));
    Put16(out, 1);  // planes
    Put16(out, bpp);
    Put32(out, 0);  // no compression
    Put32(out, imageSize);
    Put32(out, 0);  // horizontal resolution
    Put32(out, 0);  // vertical resolution
    Put32(out, 0);  // colours used
    Put32(out, 0);  // colours important
}

// A 24-bit bottom-up BMP; width * 3 is a multiple of 4 here, so rows have no padding.
std::vector<unsigned char> Bmp(const std::vector<Rgb>& px, int width, int height) {
    const uint32_t imageSize = static_cast<uint32_t>(width * 3 * height);
    std::vector<unsigned char> out;
    out.push_back('B');
    out.push_back('M');
    Put32(out, 54 + imageSize);  // file size
    Put32(out, 0);               // reserved
    Put32(out, 54);              // offset of the pixels
    PutInfoHeader(out, width, height, 24, imageSize);
    for (int y = height - 1; y >= 0; --y)
        for (int x = 0; x < width; ++x) {
            const Rgb& p = px[static_cast<size_t>(y * width + x)];
            out.push_back(static_cast<unsigned char>(p.b));
            out.push_back(static_cast<unsigned char>(p.g));
            out.push_back(static_cast<unsigned char>(p.r));
        }
    return out;
}

// A 32x32 monochrome cursor, hot spot (0, 0), that leaves the screen as it is:
// AND mask all ones, XOR mask all zeros.
std::vector<unsigned char> InvisibleCursor() {
    constexpr uint32_t kMaskBytes = 32 * 32 / 8;
    constexpr uint32_t kImageBytes = 40 + 2 * 4 + 2 * kMaskBytes;
    std::vector<unsigned char> out;
    Put16(out, 0);  // reserved
    Put16(out, 2);  // type: cursor
    Put16(out, 1);  // one image
    out.push_back(32);  // width
    out.push_back(32);  // height
    out.push_back(2);   // colours in the palette
    out.push_back(0);   // reserved
    Put16(out, 0);      // hot spot x
    Put16(out, 0);      // hot spot y
    Put32(out, kImageBytes);
    Put32(out, 6 + 16);  // offset of the image
    PutInfoHeader(out, 32, 64, 1, 2 * kMaskBytes);  // height counts both masks
    Put32(out, 0x000000);  // palette: black
    Put32(out, 0xFFFFFF);  // white
    out.insert(out.end(), kMaskBytes, 0x00);  // XOR mask
    out.insert(out.end(), kMaskBytes, 0xFF);  // AND mask
    return out;
}

bool Write(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <assets folder>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = Write(dir + "/flake-mask.bmp", Bmp(MaskStrip(), kStripWidth, kCell)) &&
              Write(dir + "/flake-colour.bmp", Bmp(ColourStrip(), kStripWidth, kCell)) &&
              Write(dir + "/invisible.cur", InvisibleCursor());
    if (!ok) {
        std::fprintf(stderr, "%s: cannot write into %s\n", argv[0], dir.c_str());
        return 1;
    }
    return 0;
}
