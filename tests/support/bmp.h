// Encodes test pictures as 24-bit uncompressed BMP files (bottom row first,
// blue, green, red), the format every backend's loader reads.
#pragma once

#include <cstdint>
#include <string>

namespace testing_support {

// colorAt(x, y) gives the pixel as 0x00BBGGRR, rows from the top.
template <class ColorAt>
std::string EncodeBmp24(int w, int h, ColorAt colorAt) {
    const size_t stride = (static_cast<size_t>(w) * 3 + 3) & ~size_t{3};
    const size_t imageSize = stride * static_cast<size_t>(h);
    std::string out(54 + imageSize, '\0');
    auto put32 = [&](size_t at, uint32_t v) {
        for (size_t i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    out[0] = 'B';
    out[1] = 'M';
    put32(2, static_cast<uint32_t>(out.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(w));
    put32(22, static_cast<uint32_t>(h));
    out[26] = 1;
    out[28] = 24;
    put32(34, static_cast<uint32_t>(imageSize));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t c = colorAt(x, y);
            char* p = &out[54 + stride * static_cast<size_t>(h - 1 - y) + static_cast<size_t>(x) * 3];
            p[0] = static_cast<char>((c >> 16) & 0xFF);
            p[1] = static_cast<char>((c >> 8) & 0xFF);
            p[2] = static_cast<char>(c & 0xFF);
        }
    return out;
}

}  // namespace testing_support
