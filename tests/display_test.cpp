// Switching to 640x480 at 16 bits and back, on scripted mode lists.
#include <gtest/gtest.h>

#include <vector>

#include "app/form.h"
#include "display/display.h"
#include "platform/platform.h"
#include "tests/support/fixture.h"
#include "ui/menu.h"

namespace {
using testing_support::FreshProgram;
namespace hl = plat::headless;
using Mode = hl::Mode;

// A display running 1024x768x32 at `rate`, listing `modes`.
void Display(std::vector<Mode> modes, uint32_t rate = 60) {
    FreshProgram(1024, 768);
    hl::Get().modes = std::move(modes);
    hl::Get().current = {32, 1024, 768, rate};
}

bool Same(const Mode& a, const Mode& b) {
    return a.bits == b.bits && a.width == b.width && a.height == b.height && a.rate == b.rate;
}
}  // namespace

TEST(Display, TheLastListedRequestedEntryIsApplied) {
    Display({{16, 640, 480, 60}, {32, 1024, 768, 60}, {16, 640, 480, 72}, {16, 640, 480, 75}, {32, 640, 480, 60}});
    ASSERT_TRUE(SwitchDisplayMode(16, 640, 480));
    ASSERT_EQ(hl::Get().applied.size(), 1u);
    EXPECT_TRUE(Same(hl::Get().applied[0], {16, 640, 480, 75}));
    EXPECT_TRUE(Same(hl::Get().tested[0], {16, 640, 480, 75}));
}

// The restore goes back to the refresh rate in force, not merely the last
// listed entry of the same size.
TEST(Display, RestoreBringsBackTheRateInForce) {
    struct Case {
        uint32_t rateInForce, restored;
    } cases[] = {{60, 60}, {75, 75}, {85, 70} /* none listed at 85: the last match */};
    for (const Case& c : cases) {
        Display({{32, 1024, 768, 75}, {32, 1024, 768, 60}, {16, 640, 480, 60}, {32, 1024, 768, 70}}, c.rateInForce);
        if (c.rateInForce == 75) hl::Get().modes[3].rate = 75, hl::Get().modes[0].rate = 60;
        ASSERT_TRUE(SwitchDisplayMode(16, 640, 480));
        RestoreDisplayMode();
        EXPECT_TRUE(Same(hl::Get().applied.back(), {32, 1024, 768, c.restored})) << c.rateInForce;
    }
}

TEST(Display, FailuresLeaveTheDisplayAlone) {
    struct Case {
        const char* what;
        std::vector<Mode> modes;
        int test, apply;
        size_t tested, applied;
    } cases[] = {
        {"no matching entry", {{32, 1024, 768, 60}, {32, 640, 480, 60}}, 0, 0, 0, 0},
        {"refused test", {{32, 1024, 768, 60}, {16, 640, 480, 60}}, 1, 0, 1, 0},
        {"failed apply", {{32, 1024, 768, 60}, {16, 640, 480, 60}}, 0, -1, 1, 1},
    };
    for (const Case& c : cases) {
        Display(c.modes);
        hl::Get().testResult = c.test;
        hl::Get().applyResult = c.apply;
        EXPECT_FALSE(SwitchDisplayMode(16, 640, 480)) << c.what;
        EXPECT_EQ(hl::Get().tested.size(), c.tested) << c.what;
        EXPECT_EQ(hl::Get().applied.size(), c.applied) << c.what;
        EXPECT_EQ(plat::ScreenWidth(), 1024) << c.what;
    }
}

TEST(Display, NothingSavedMeansTheRestoreTouchesNothing) {
    Display({{16, 640, 480, 60}});  // the mode in force is not listed
    ASSERT_TRUE(SwitchDisplayMode(16, 640, 480));
    RestoreDisplayMode();
    EXPECT_EQ(hl::Get().applied.size(), 1u) << "only the switch itself";
}

TEST(Display, AlreadyAt640x480x16) {
    FreshProgram(640, 480);
    hl::Get().modes = {{16, 640, 480, 60}};
    hl::Get().current = {16, 640, 480, 60};
    mnuDisp.Checked = false;
    ToggleDisplayMode();
    EXPECT_EQ(DispMode, 1);
    EXPECT_TRUE(mnuDisp.Checked);
    ToggleDisplayMode();
    EXPECT_EQ(hl::Get().applied.size(), 2u);
    EXPECT_TRUE(Same(hl::Get().applied[1], {16, 640, 480, 60}));
}

// Off, on, off, on: each switch enumerates afresh; the surfaces follow the
// screen each time, and a failed switch greys the item for the run.
TEST(Display, ToggleWalksTheStateTable) {
    Display({{32, 1024, 768, 60}, {16, 640, 480, 60}});
    mnuDisp.Checked = false;
    ToggleDisplayMode();
    EXPECT_TRUE(mnuDisp.Checked && mnuDisp.Enabled);
    EXPECT_EQ(DispMode, 1);
    EXPECT_EQ(plat::SurfaceWidth(imgOut), 640);
    EXPECT_EQ(plat::SurfaceHeight(imgWork), 480);
    EXPECT_TRUE(hl::Get().maximized);

    ToggleDisplayMode();
    EXPECT_FALSE(mnuDisp.Checked);
    EXPECT_EQ(DispMode, 0);
    EXPECT_EQ(plat::SurfaceWidth(imgOut), 1024);

    hl::Get().current.rate = 60;
    ToggleDisplayMode();
    EXPECT_EQ(hl::Get().applied.size(), 3u);
    EXPECT_EQ(DispMode, 1);

    Display({{32, 1024, 768, 60}});
    mnuDisp.Checked = false;
    ToggleDisplayMode();
    EXPECT_FALSE(mnuDisp.Checked);
    EXPECT_FALSE(mnuDisp.Enabled) << "unavailable";
    EXPECT_EQ(DispMode, 0);
    EXPECT_TRUE(hl::Get().maximized);
    EXPECT_EQ(plat::SurfaceWidth(imgOut), 1024);
}

TEST(Display, StoredWishIsAppliedAtStartAndSavedAtExit) {
    struct Case {
        const char* ini;
        bool offered;
        const char* written;
        bool switched, enabled;
    } cases[] = {
        {"[MAIN]\nDISP=1\n", true, "DISP=1", true, true},
        {"[MAIN]\nDISP=1\n", false, "DISP=0", false, false},
        {"[MAIN]\nDISP=0\n", true, "DISP=0", false, true},
    };
    for (const Case& c : cases) {
        Display(c.offered ? std::vector<Mode>{{32, 1024, 768, 60}, {16, 640, 480, 60}}
                          : std::vector<Mode>{{32, 1024, 768, 60}});
        testing_support::WriteFile(testing_support::AppDir() + "/flurn.ini", c.ini);
        StartProgram();
        EXPECT_EQ(plat::SurfaceWidth(imgOut), c.switched ? 640 : 1024) << c.ini;
        EXPECT_EQ(mnuDisp.Enabled, c.enabled) << c.ini;
        plat::headless::PostKey(27);
        EXPECT_TRUE(testing_support::EndsProcess([] { plat::PumpEvents(); }));
        if (c.switched) {
            ASSERT_FALSE(hl::Get().applied.empty());
            EXPECT_TRUE(Same(hl::Get().applied.back(), {32, 1024, 768, 60})) << "restored at exit";
        }
        const std::string ini = testing_support::ReadFile(testing_support::AppDir() + "/flurn.ini");
        EXPECT_NE(ini.find(c.written), std::string::npos) << c.ini << ini;
    }
}
