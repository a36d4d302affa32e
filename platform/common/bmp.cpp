// Windows bitmaps: the check that a file defines all its pixels, and a small
// decoder for uncompressed files (24 and 32 bits per pixel, bottom-up or
// top-down) that reads the embedded sprite strips on every backend and the
// pictures of the headless backend.
#include "platform/common/bmp.h"

#include <cstring>

#include "platform/common/bytes.h"
#include "platform/platform.h"

namespace plat {
namespace {

constexpr uint64_t kFileHeader = 14;

// Sequential reading of a file's bytes.
struct ByteStream {
    const unsigned char* data = nullptr;
    size_t size = 0;
    size_t pos = 0;

    bool Get(unsigned& byte) {
        if (pos >= size) return false;
        byte = data[pos++];
        return true;
    }
};

// Walks a run-length stream of a bottom-up picture of w x h pixels and says
// whether it writes every pixel: runs fill the rows in order, each row is
// full before its end of line, and the stream reaches the last pixel.
bool RleFillsEveryPixel(ByteStream& in, uint64_t w, uint64_t h, bool fourBits) {
    uint64_t x = 0, y = 0;
    auto done = [&] { return y >= h || (y == h - 1 && x == w); };
    for (;;) {
        unsigned count = 0, code = 0;
        if (!in.Get(count) || !in.Get(code)) return done();
        if (count > 0) {  // a run of one colour (pair)
            if (x + count > w) return false;
            x += count;
        } else if (code == 0) {  // end of line
            if (x != w) return false;
            x = 0;
            if (++y == h) return true;
        } else if (code == 1) {  // end of bitmap
            return done();
        } else if (code == 2) {  // jump: only one of zero skips nothing
            unsigned dx = 0, dy = 0;
            if (!in.Get(dx) || !in.Get(dy) || dx != 0 || dy != 0) return false;
        } else {  // code pixels given one by one, padded to whole words
            if (x + code > w) return false;
            const unsigned bytes = fourBits ? (code + 1) / 2 : code;
            for (unsigned i = 0; i < bytes + (bytes & 1); ++i) {
                unsigned ignored = 0;
                if (!in.Get(ignored)) return false;
            }
            x += code;
        }
    }
}

}  // namespace

bool BmpDefinesEveryPixel(const unsigned char* data, size_t size) {
    const uint64_t fileSize = size;
    // The headers, zero past the file's end.
    unsigned char h[kFileHeader + 40] = {};
    const size_t got = size < sizeof h ? size : sizeof h;
    if (got > 0) std::memcpy(h, data, got);
    if (got < kFileHeader + 12 || h[0] != 'B' || h[1] != 'M') return false;
    const uint64_t offset = Le32(h + 10);
    const uint32_t headerSize = Le32(h + 14);
    if (headerSize != 12 && headerSize != 40 && headerSize != 64 && headerSize != 108 && headerSize != 124)
        return false;
    if (fileSize < kFileHeader + headerSize || (headerSize > 12 && got < sizeof h)) return false;

    int64_t width = 0, height = 0;
    uint32_t planes = 0, bits = 0, compression = 0, colours = 0;
    if (headerSize == 12) {  // OS/2 core header
        width = Le16(h + 18);
        height = Le16(h + 20);
        planes = Le16(h + 22);
        bits = Le16(h + 24);
    } else {
        width = static_cast<int32_t>(Le32(h + 18));
        height = static_cast<int32_t>(Le32(h + 22));
        planes = Le16(h + 26);
        bits = Le16(h + 28);
        compression = Le32(h + 30);
        colours = Le32(h + 46);
    }
    const bool rle = compression == 1 || compression == 2;
    const bool depthOk = bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    const bool pairOk = compression == 0 || (compression == 1 && bits == 8) || (compression == 2 && bits == 4) ||
                        (compression == 3 && (bits == 16 || bits == 32));
    if (planes != 1 || !depthOk || !pairOk || width <= 0 || height == 0 || (rle && height < 0)) return false;
    if (height < 0) height = -height;

    uint64_t headers = kFileHeader + headerSize;
    if (compression == 3 && headerSize == 40) headers += 12;  // the three colour masks
    if (bits <= 8) {
        const uint64_t entries = colours ? colours : uint64_t{1} << bits;
        if (entries > 256) return false;
        headers += entries * (headerSize == 12 ? 3 : 4);
    }
    if (offset < headers || offset > fileSize) return false;

    if (!rle) {
        const uint64_t stride = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
        return stride * static_cast<uint64_t>(height) <= fileSize - offset;
    }
    ByteStream in{data, size, static_cast<size_t>(offset)};
    return RleFillsEveryPixel(in, static_cast<uint64_t>(width), static_cast<uint64_t>(height), compression == 2);
}

Picture DecodeBmp(const unsigned char* data, size_t size) {
    Picture pic;
    if (!BmpDefinesEveryPixel(data, size)) return pic;
    uint32_t offset = Le32(data + 10);
    uint32_t headerSize = Le32(data + 14);
    if (headerSize < 40) return pic;
    int32_t width = static_cast<int32_t>(Le32(data + 18));
    int32_t height = static_cast<int32_t>(Le32(data + 22));
    uint16_t bpp = Le16(data + 28);
    uint32_t compression = Le32(data + 30);
    if (Le16(data + 26) != 1 || (bpp != 24 && bpp != 32) || (compression != 0 && !(compression == 3 && bpp == 32)))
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
