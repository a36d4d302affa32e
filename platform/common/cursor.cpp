/*
 * Validates a cursor file from the outside in, directory, then first entry, then bitmap header, so
 * that each read lies in bytes already checked. The caller's Image is replaced only after the last
 * check, so a refused file leaves it as it was. The two masks are copies, but data points into the
 * caller's buffer, which must outlive its use.
 */
#include "platform/common/cursor.h"

#include <cstdint>

#include "platform/common/bytes.h"

namespace plat::cursor {
bool Parse(const unsigned char* file, size_t size, Image& out) {
    // Directory: reserved 0, type 2 (cursor), image count; then 16-byte
    // entries: width, height (0 meaning 256), colours, reserved, hot spot x
    // and y, the image's size and its offset.
    if (!file || size < 22 || Le16(file) != 0 || Le16(file + 2) != 2 || Le16(file + 4) < 1) return false;
    const unsigned char* entry = file + 6;
    const int width = entry[0] ? entry[0] : 256;
    const int height = entry[1] ? entry[1] : 256;
    const uint32_t bytes = Le32(entry + 8), offset = Le32(entry + 12);
    // Testing offset first keeps size - offset from wrapping; the 40-byte minimum covers every
    // header field read below.
    if (offset > size || bytes > size - offset || bytes < 40) return false;
    const unsigned char* header = file + offset;
    const uint32_t headerSize = Le32(header);
    const uint32_t colours = Le32(header + 32) ? Le32(header + 32) : 2;
    // One plane, one bit a pixel, and the height counting both masks.
    if (headerSize < 40 || headerSize > bytes || Le16(header + 12) != 1 || Le16(header + 14) != 1 ||
        static_cast<int>(Le32(header + 4)) != width || static_cast<int>(Le32(header + 8)) != 2 * height || colours > 2)
        return false;
    // File rows are padded to 32 bits, the output's to whole bytes: a width of 48 gives a stride
    // of 8 but rowBytes of 6.
    const size_t stride = static_cast<size_t>((width + 31) / 32) * 4;
    const size_t masks = static_cast<size_t>(headerSize) + colours * 4;
    if (masks + 2 * stride * height > bytes) return false;
    const unsigned char* xorMask = header + masks;
    const unsigned char* andMask = xorMask + stride * height;

    out = Image{};
    out.width = width;
    out.height = height;
    out.hotX = static_cast<int>(Le16(entry + 4));
    out.hotY = static_cast<int>(Le16(entry + 6));
    out.data = header;
    out.size = bytes;
    const size_t rowBytes = out.rowBytes();
    out.andMask.resize(rowBytes * height);
    out.xorMask.resize(rowBytes * height);
    for (int y = 0; y < height; ++y) {
        // Turns the rows over: with height 32, output row 0 comes from file row 31.
        const size_t from = stride * static_cast<size_t>(height - 1 - y), to = rowBytes * static_cast<size_t>(y);
        for (size_t i = 0; i < rowBytes; ++i) {
            out.andMask[to + i] = andMask[from + i];
            out.xorMask[to + i] = xorMask[from + i];
        }
    }
    return true;
}

}  // namespace plat::cursor
