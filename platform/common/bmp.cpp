// A small decoder for uncompressed Windows bitmaps (24 and 32 bits per
// pixel, bottom-up or top-down). It reads the embedded sprite strips on every
// backend and the pictures of the headless backend.
#include <cstring>

#include "platform/platform.h"

namespace plat {
namespace {
uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
}  // namespace

Picture DecodeBmp(const unsigned char* data, size_t size) {
    Picture pic;
    if (size < 54 || data[0] != 'B' || data[1] != 'M') return pic;
    uint32_t offset = le32(data + 10);
    uint32_t headerSize = le32(data + 14);
    if (headerSize < 40) return pic;
    int32_t width = static_cast<int32_t>(le32(data + 18));
    int32_t height = static_cast<int32_t>(le32(data + 22));
    uint16_t bpp = le16(data + 28);
    uint32_t compression = le32(data + 30);
    if (le16(data + 26) != 1 || (bpp != 24 && bpp != 32) || (compression != 0 && !(compression == 3 && bpp == 32)))
        return pic;
    bool topDown = height < 0;
    int64_t h = topDown ? -static_cast<int64_t>(height) : height;
    if (width <= 0 || h <= 0 || width > 65535 || h > 65535) return pic;
    uint64_t stride = (static_cast<uint64_t>(width) * bpp / 8 + 3) & ~uint64_t{3};
    if (offset > size || stride * static_cast<uint64_t>(h) > size - offset) return pic;

    pic.width = width;
    pic.height = static_cast<int>(h);
    pic.pixels.resize(static_cast<size_t>(width) * pic.height);
    const unsigned bytes = bpp / 8;
    for (int y = 0; y < pic.height; ++y) {
        const unsigned char* row = data + offset + stride * static_cast<uint64_t>(topDown ? y : pic.height - 1 - y);
        Color* out = &pic.pixels[static_cast<size_t>(y) * width];
        for (int x = 0; x < width; ++x) {
            const unsigned char* p = row + static_cast<size_t>(x) * bytes;  // blue, green, red
            out[x] = p[2] | p[1] << 8 | static_cast<Color>(p[0]) << 16;
        }
    }
    return pic;
}

}  // namespace plat
