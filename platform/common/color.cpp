#include "platform/common/color.h"

namespace plat::color {

void SwapRedBlue(uint32_t* p, size_t n) {
    // A plain loop over independent words: the compiler turns it into
    // vector shuffles.
    for (size_t i = 0; i < n; ++i) p[i] = SwapRedBlue(p[i]);
}

}  // namespace plat::color
