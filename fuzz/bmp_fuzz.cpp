// The BMP check in front of every picture loader, and the headless
// backend's decoder behind it, over a file's bytes held in a block of
// exactly their size (so that a read past the end is seen). A decoded
// picture has the pixels its size says.
#include <cstdint>
#include <vector>

#include "fuzz/fuzz.h"
#include "platform/common/bmp.h"
#include "platform/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<unsigned char> bytes(data, data + size);
    const bool defined = plat::BmpDefinesEveryPixel(bytes.data(), bytes.size());
    const plat::Picture pic = plat::DecodeBmp(bytes.data(), bytes.size());
    if (!pic.empty() && !defined) fuzz::Fail("a picture from a file that leaves pixels undefined");
    if (!pic.empty() && pic.pixels.size() != static_cast<size_t>(pic.width) * static_cast<size_t>(pic.height))
        fuzz::Fail("the picture's pixels do not match its size");
    return 0;
}
