// The record of the display mode to return to in $XDG_RUNTIME_DIR. The
// input is taken as the record's file, then as the two modes of a record
// kept and found again: a kept record reads back as it was.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz.h"
#include "platform/platform.h"

namespace {
bool Same(const plat::DisplayMode& a, const plat::DisplayMode& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("XDG_RUNTIME_DIR", fuzz::Folder().c_str(), 1);
    ::setenv("DISPLAY", ":fuzz", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::WriteFile(fuzz::Folder() + "/flurn-display-mode", std::string(reinterpret_cast<const char*>(data), size));
    plat::DisplayMode returnTo{}, switched{};
    plat::FindReturnMode(returnTo, switched);

    plat::DisplayMode a{}, b{};
    std::memcpy(&a, data, std::min(size, sizeof a));
    if (size > sizeof a) std::memcpy(&b, data + sizeof a, std::min(size - sizeof a, sizeof b));
    plat::KeepReturnMode(a, b);
    if (!plat::FindReturnMode(returnTo, switched) || !Same(returnTo, a) || !Same(switched, b))
        fuzz::Fail("a kept record does not read back");
    plat::ForgetReturnMode();
    return 0;
}
