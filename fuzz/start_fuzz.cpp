// A whole start to quit on the headless backend, from the outside input it
// takes: an input is "command line\0settings file". The program starts
// (or ends at once, for a command line that asks so), runs a few frames,
// quits on a key and writes its settings.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/form.h"
#include "fuzz/fuzz.h"
#include "platform/headless/headless.h"
#include "tests/support/fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    testing_support::FreshProgram(320, 200);
    plat::headless::Get().commandLine = fuzz::Field(in);
    fuzz::WriteFile(testing_support::AppDir() + "/flurn.ini", in);
    try {
        StartProgram();
        for (int frame = 0; frame < 3 && RunFrame(); ++frame) {
        }
        imgOut_KeyDown('A', 0);
        while (RunFrame()) {
        }
    } catch (const plat::headless::ProcessEnded&) {
    }
    return 0;
}
