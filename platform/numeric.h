// The rounding of the program's formulas: floor, and round to the nearest
// integer with halves going to the even neighbour. Results land in 32-bit
// signed fields.
#pragma once

#include <cmath>
#include <cstdint>

namespace num {

inline int32_t Floor(double x) { return static_cast<int32_t>(std::floor(x)); }

inline int32_t Round(double x) {
    double f = std::floor(x);
    double diff = x - f;
    if (diff > 0.5) return static_cast<int32_t>(f + 1);
    if (diff < 0.5) return static_cast<int32_t>(f);
    return std::fmod(f, 2.0) == 0 ? static_cast<int32_t>(f) : static_cast<int32_t>(f + 1);
}

}  // namespace num
