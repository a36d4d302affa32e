// Little-endian fields of the file formats the program reads (bitmaps,
// cursors): the bytes are taken one by one, so any alignment and any host
// byte order read them right.
#pragma once

#include <cstdint>

namespace plat {

inline uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

inline uint32_t Le32(const unsigned char* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace plat
