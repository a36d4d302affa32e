// The built-in pointer, read from its cursor file (the standard .cur
// layout: a directory, one entry per image, then each image as a bitmap
// header, a palette, the XOR mask and the AND mask, rows bottom first).
// Every backend builds its pointer from what this finds in the first image.
#pragma once

#include <cstddef>
#include <vector>

namespace plat::cursor {

struct Image {
    int width = 0, height = 0;
    int hotX = 0, hotY = 0;
    // The image as the file stores it (bitmap header, palette, masks): the
    // part of a cursor resource that follows the hot spot.
    const unsigned char* data = nullptr;
    size_t size = 0;
    // The two masks, rows from the top, (width + 7) / 8 bytes a row, the
    // first pixel in the high bit. Where AND is 1 the screen shows through
    // (inverted where XOR is 1); where AND is 0, XOR picks white (1) or black.
    std::vector<unsigned char> andMask, xorMask;
    size_t rowBytes() const { return static_cast<size_t>(width + 7) / 8; }
};

// The first image of a cursor file; false when the bytes are not a cursor
// file with a whole monochrome image.
bool Parse(const unsigned char* file, size_t size, Image& out);

}  // namespace plat::cursor
