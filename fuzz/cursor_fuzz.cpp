// The pointer file (the built-in cursor): its first image, parsed from the
// bytes in a block of exactly their size. An image that is found lies
// within the file and has whole masks.
#include <cstdint>
#include <vector>

#include "fuzz/fuzz.h"
#include "platform/common/cursor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<unsigned char> bytes(data, data + size);
    plat::cursor::Image image;
    if (!plat::cursor::Parse(bytes.data(), bytes.size(), image)) return 0;
    if (image.width <= 0 || image.height <= 0) fuzz::Fail("an image without pixels");
    if (image.data < bytes.data() || image.size > bytes.size() ||
        static_cast<size_t>(image.data - bytes.data()) > bytes.size() - image.size)
        fuzz::Fail("the image lies outside the file");
    const size_t mask = image.rowBytes() * static_cast<size_t>(image.height);
    if (image.andMask.size() != mask || image.xorMask.size() != mask) fuzz::Fail("a mask is not whole");
    return 0;
}
