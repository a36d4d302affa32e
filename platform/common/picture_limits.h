// How large a picture may be. A picture is shown centred and unscaled, so
// what lies beyond the screen is never seen: 2^26 pixels (8192 x 8192) is
// twice the area of the largest screens (8K, 7680 x 4320), and at 4 bytes a
// pixel it takes 256 MiB. A larger one is no picture, refused before any of
// its pixels is decoded.
#pragma once

#include <cstdint>

namespace plat {

constexpr int64_t kPicturePixelBytes = int64_t{256} << 20;

// A picture file is read whole before it is decoded; one longer than the
// largest picture's 32-bit BMP with its headers is refused unread.
constexpr int64_t kPictureFileBytes = kPicturePixelBytes + (int64_t{1} << 20);

}  // namespace plat
