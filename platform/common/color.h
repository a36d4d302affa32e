// The two byte orders of a colour. The interface's colour values are
// 0x00BBGGRR (red in the low byte); the screen's pixels, in X's 24-bit
// visuals and in GDI's 32-bit DIB sections alike, are 0x00RRGGBB words, that
// is the bytes blue, green, red, unused in memory. Surfaces keep the screen's
// order, so a present copies or converts nothing; colours change order only
// where they enter or leave the interface. The swap is its own inverse.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat::color {

// Red and blue change places; the unused top byte comes out 0.
constexpr uint32_t SwapRedBlue(uint32_t c) { return (c & 0x0000FF00u) | (c & 0xFFu) << 16 | (c >> 16 & 0xFFu); }

// A colour value as a screen pixel, and back.
constexpr uint32_t ToPixel(uint32_t colour) { return SwapRedBlue(colour); }
constexpr uint32_t ToColor(uint32_t pixel) { return SwapRedBlue(pixel); }

// Swaps red and blue of n words in place (a picture's pixels on their way in
// or out), clearing the top byte of each.
void SwapRedBlue(uint32_t* p, size_t n);

}  // namespace plat::color
