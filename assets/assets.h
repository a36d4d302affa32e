// The built-in data, embedded in the executable at build time.
#pragma once

#include <cstddef>

extern const unsigned char kMaskStripBmp[];   // 48x16 mask strip, 24-bit BMP
extern const size_t kMaskStripBmpSize;
extern const unsigned char kColorStripBmp[];  // 48x16 colour strip, 24-bit BMP
extern const size_t kColorStripBmpSize;
extern const unsigned char kInvisibleCursor[];  // 32x32 cursor file
extern const size_t kInvisibleCursorSize;
