// The start sequence, the frame loop and the ways out.
#include <gtest/gtest.h>

#include <cstring>

#include "app/form.h"
#include "platform/platform.h"
#include "snow/flakes.h"
#include "tests/support/fixture.h"

namespace {
using testing_support::FreshProgram;
namespace hl = plat::headless;
}  // namespace

TEST(App, AfterStartTheSurfacesFitTheScreenAndTheStripsTheirPictures) {
    FreshProgram(800, 600);
    StartProgram();
    EXPECT_EQ(plat::SurfaceWidth(imgOut), 800);
    EXPECT_EQ(plat::SurfaceHeight(imgWork), 600);
    // Three 16-pixel cells side by side make a strip 48 wide and 16 high.
    EXPECT_EQ(plat::SurfaceWidth(imgFlurn_1c), 48);
    EXPECT_EQ(plat::SurfaceHeight(imgFlurn_1m), 16);
    EXPECT_TRUE(hl::Get().shown);
    EXPECT_TRUE(testing_support::SameBitmap(hl::Get().screen, imgOut->bmp)) << "the bare background is shown";
}

// The start draws only from the generator's fixed initial state, so two
// starts scatter alike; the reseed makes the first frame's motion differ.
TEST(App, TwoStartsScatterAlikeAndThenDiffer) {
    Flake scattered[2][kFlakeCount], moved[2][kFlakeCount];
    for (int run = 0; run < 2; ++run) {
        FreshProgram();
        plat::SeedRandom(0x5EEDF1A4E5u);  // what a new process starts from
        StartProgram();
        // Copied before RunFrame, which moves the flakes in place; the second copy then holds the
        // positions after one frame.
        std::memcpy(scattered[run], Flakes, sizeof Flakes);
        ASSERT_TRUE(RunFrame());
        std::memcpy(moved[run], Flakes, sizeof Flakes);
    }
    EXPECT_EQ(std::memcmp(scattered[0], scattered[1], sizeof scattered[0]), 0);
    EXPECT_NE(std::memcmp(moved[0], moved[1], sizeof moved[0]), 0);
}

TEST(App, SecondInstanceEndsAtOnceAndTouchesNothing) {
    FreshProgram();
    hl::Get().otherInstance = true;
    // With DISP=1 and this mode listed, a first instance would switch to 640x480, as the next test
    // shows. The empty list of applied modes therefore proves that the second instance ends before
    // it gets that far.
    hl::Get().modes = {{16, 640, 480, 60}};
    testing_support::WriteFile(testing_support::AppDir() + "/flurn.ini", "[MAIN]\nDISP=1\n");
    EXPECT_TRUE(testing_support::EndsProcess([] { StartProgram(); }));
    EXPECT_TRUE(hl::Get().applied.empty());
    EXPECT_FALSE(hl::Get().shown);
    EXPECT_EQ(testing_support::ReadFile(testing_support::AppDir() + "/flurn.ini"), "[MAIN]\nDISP=1\n");
}

// Each pass starts afresh, lets the start switch from 1024x768 to 640x480, then leaves by a key
// press or by a close request. Both must end the process within one RunFrame.
TEST(App, EveryWayOutRestoresTheDisplayAndWritesTheSettings) {
    for (int way = 0; way < 2; ++way) {
        FreshProgram();
        hl::Get().modes = {{32, 1024, 768, 60}, {16, 640, 480, 60}};
        hl::Get().current = {32, 1024, 768, 60};
        testing_support::WriteFile(testing_support::AppDir() + "/flurn.ini", "[MAIN]\nDISP=1\n");
        StartProgram();
        // Without this check the test for the restored width could pass although no switch had
        // ever taken place.
        ASSERT_EQ(plat::ScreenWidth(), 640);
        if (way == 0) hl::PostKey(17 /* a lone Ctrl */, 2);
        if (way == 1) hl::PostClose();  // closed in another way
        EXPECT_TRUE(testing_support::EndsProcess([] { RunFrame(); }));
        EXPECT_EQ(plat::ScreenWidth(), 1024) << way;
        const std::string ini = testing_support::ReadFile(testing_support::AppDir() + "/flurn.ini");
        EXPECT_NE(ini.find("DISP=1"), std::string::npos) << way << ini;
        // The file written above has no FUBUKI line, so finding one shows that the settings were
        // really written on the way out and not just left as they were.
        EXPECT_NE(ini.find("FUBUKI=0"), std::string::npos) << way << ini;
    }
}

TEST(App, FrameLoopMovesAndDrawsAfterThePumpAndSleeps25ms) {
    FreshProgram(320, 240);
    StartProgram();
    // Flake, clock and present count are taken after StartProgram, so the differences below belong
    // to the one frame alone.
    const Flake before = Flakes[0];
    const long long t = hl::Get().now;
    const int presents = hl::Get().presents;
    ASSERT_TRUE(RunFrame());
    EXPECT_EQ(hl::Get().now - t, 25);
    EXPECT_EQ(hl::Get().presents, presents + 1);
    EXPECT_NE(before.Y, Flakes[0].Y);
    // The frame ends with the finished work surface copied whole to the visible one.
    EXPECT_TRUE(testing_support::SameBitmap(imgOut->bmp, imgWork->bmp));
}
