// Checks of Windows bitmap files shared by the picture loaders.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

// True when a BMP file defines every pixel it announces, so that a decoder
// never shows memory that the file did not fill. A file fails when:
//  - its header size is not one of the known layouts (12, 40, 64, 108, 124
//    bytes), or its planes, bit depth or compression is none that goes
//    together;
//  - its pixel data starts inside the headers (file and info header, colour
//    masks, colour table);
//  - uncompressed or bit-field data is shorter than its rows;
//  - a run-length (RLE8, RLE4) stream leaves a pixel unwritten: it ends, or
//    the file ends, before the last row is full, a line ends early, a jump
//    skips pixels, or a run reaches past the row.
// The file's bytes are all in memory, as every picture loader reads them.
bool BmpDefinesEveryPixel(const unsigned char* data, size_t size);

}  // namespace plat
