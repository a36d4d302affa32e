// Switching to 640x480 at 16 bits and back, on scripted mode lists.
#include <gtest/gtest.h>

#include <vector>

#include "app/form.h"
#include "display/display.h"
#include "platform/platform.h"
#include "snow/blizzard.h"
#include "snow/flakes.h"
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

namespace {
const std::vector<Mode> kSwitchable = {{32, 1024, 768, 60}, {16, 640, 480, 60}};

std::string Ini() { return testing_support::ReadFile(testing_support::AppDir() + "/flurn.ini"); }

void Settings(const char* ini) { testing_support::WriteFile(testing_support::AppDir() + "/flurn.ini", ini); }
}  // namespace

// A close (a signal, the window manager) that comes in while a switch waits
// for the screen to settle waits until the switch is over; then the program
// unloads as always: the display is restored after the switch, and the
// settings say what the switch made. A blizzard tick in the wait only blows.
TEST(DisplayWait, ACloseDuringTheWaitUnloadsAfterTheSwitch) {
    struct Case {
        const char* what;
        bool atStart, close, tick;
    } cases[] = {
        {"close during a switch from the menu", false, true, false},
        {"close during the switch at start", true, true, false},
        {"close and a tick during a switch from the menu", false, true, true},
        {"a tick alone during a switch from the menu", false, false, true},
    };
    for (const Case& c : cases) {
        Display(kSwitchable);
        if (c.atStart) Settings("[MAIN]\nDISP=1\nFUBUKI=1\n");
        else StartProgram();
        if (c.tick) {
            if (!mnuRandom.Checked) mnuRandom_Click();
            hl::Get().settleMs = 9000;  // longer than any pause of the gusts
            plat::SeedRandom(7);        // a first gust that blows
        }
        Wind = 0;
        if (c.close) hl::Get().whileSettling.push_back([] { plat::UnloadMainWindow(); });
        const int presentsBefore = hl::Get().presents;
        const bool ended = testing_support::EndsProcess([&] {
            if (c.atStart)
                StartProgram();
            else
                mnuDisp_Click();
        });
        EXPECT_EQ(ended, c.close) << c.what;
        EXPECT_TRUE(mnuDisp.Checked) << c.what << ": the switch went to its end";
        EXPECT_EQ(DispMode, 1) << c.what;
        EXPECT_EQ(plat::SurfaceWidth(imgOut), 640) << c.what << ": fitted to the new mode";
        EXPECT_EQ(plat::SurfaceHeight(imgWork), 480) << c.what;
        EXPECT_GT(hl::Get().presents, presentsBefore) << c.what << ": the scene was composed";
        if (c.tick) {
            EXPECT_NE(Wind, 0) << c.what << ": the tick blew";
        }
        if (c.close) {
            ASSERT_EQ(hl::Get().applied.size(), 2u) << c.what;
            EXPECT_TRUE(Same(hl::Get().applied[0], {16, 640, 480, 60})) << c.what;
            EXPECT_TRUE(Same(hl::Get().applied[1], {32, 1024, 768, 60})) << c.what << ": restored after the switch";
            EXPECT_NE(Ini().find("DISP=1"), std::string::npos) << c.what << Ini();
        } else {
            EXPECT_EQ(hl::Get().applied.size(), 1u) << c.what;
            EXPECT_EQ(plat::PumpEvents(), 1) << c.what << ": still running";
        }
    }
}

// Someone else changes the screen's size: the window and both full-screen
// surfaces follow, the scene is composed anew over all of it. A switch of
// the program's own is fitted once, by the switch.
TEST(DisplayChange, TheSceneFollowsAScreenResizedByOthers) {
    Display(kSwitchable);
    StartProgram();
    const struct {
        Mode to;
    } steps[] = {{{32, 800, 600, 60}}, {{32, 1024, 768, 60}}, {{32, 1280, 1024, 60}}};
    for (const auto& step : steps) {
        const int presents = hl::Get().presents;
        hl::ChangeScreen(step.to);
        ASSERT_EQ(plat::PumpEvents(), 1);
        const int w = static_cast<int>(step.to.width), h = static_cast<int>(step.to.height);
        EXPECT_EQ(plat::SurfaceWidth(imgOut), w);
        EXPECT_EQ(plat::SurfaceHeight(imgOut), h);
        EXPECT_EQ(plat::SurfaceWidth(imgWork), w);
        EXPECT_EQ(plat::SurfaceHeight(imgWork), h);
        EXPECT_EQ(hl::Get().screen.width, w) << "presented at the new size";
        EXPECT_EQ(hl::Get().screen.height, h);
        EXPECT_EQ(hl::Get().presents, presents + 1) << "composed once";
        EXPECT_TRUE(hl::Get().maximized);
        for (int32_t i = 0; i <= FlakeMax; ++i) {
            EXPECT_LE(Flakes[i].X, w) << "flake " << i;
            EXPECT_LE(Flakes[i].Y, h) << "flake " << i;
        }
        RunFrame();
    }
    // The same size again (another rate) needs nothing.
    const int presents = hl::Get().presents;
    hl::ChangeScreen({32, 1280, 1024, 75});
    plat::PumpEvents();
    EXPECT_EQ(hl::Get().presents, presents);
}

TEST(DisplayChange, AnOwnSwitchIsFittedOnce) {
    Display(kSwitchable);
    StartProgram();
    for (int turn = 0; turn < 2; ++turn) {  // on, then off
        const int presents = hl::Get().presents;
        const int changes = hl::Get().displayChanges;
        mnuDisp_Click();
        plat::PumpEvents();
        EXPECT_EQ(hl::Get().displayChanges, changes + 1) << turn << ": the backend told of the change";
        EXPECT_EQ(hl::Get().presents, presents + 1) << turn << ": composed once";
        EXPECT_EQ(plat::SurfaceWidth(imgOut), turn == 0 ? 640 : 1024);
    }
}

namespace {
// The record a run leaves behind when it is killed while switched, carried
// into a fresh run on a screen in the given mode.
void KilledWhileSwitchedThenStartedAgain(Mode screenAfterKill, const char* ini) {
    Display(kSwitchable);
    Settings("[MAIN]\nDISP=1\n");
    StartProgram();
    ASSERT_EQ(plat::ScreenWidth(), 640);
    ASSERT_TRUE(hl::Get().returnRecord.has_value()) << "kept before the switch";
    auto record = hl::Get().returnRecord;
    FreshProgram(static_cast<int>(screenAfterKill.width), static_cast<int>(screenAfterKill.height));
    hl::Get().modes = kSwitchable;
    hl::Get().current = screenAfterKill;
    hl::Get().returnRecord = record;
    Settings(ini);
    StartProgram();
}
}  // namespace

TEST(DisplayRecord, ARestoreForgetsTheRecord) {
    Display(kSwitchable);
    StartProgram();
    EXPECT_FALSE(hl::Get().returnRecord.has_value()) << "nothing before a switch";
    mnuDisp_Click();
    ASSERT_TRUE(hl::Get().returnRecord.has_value());
    EXPECT_TRUE(Same({hl::Get().returnRecord->returnTo.bitsPerPel, hl::Get().returnRecord->returnTo.pelsWidth,
                      hl::Get().returnRecord->returnTo.pelsHeight, hl::Get().returnRecord->returnTo.displayFrequency},
                     {32, 1024, 768, 60}));
    EXPECT_EQ(hl::Get().returnRecord->switched.pelsWidth, 640u);
    mnuDisp_Click();
    EXPECT_FALSE(hl::Get().returnRecord.has_value()) << "turned off";
    mnuDisp_Click();
    EXPECT_TRUE(hl::Get().returnRecord.has_value());
    plat::headless::PostKey(27);
    EXPECT_TRUE(testing_support::EndsProcess([] { plat::PumpEvents(); }));
    EXPECT_FALSE(hl::Get().returnRecord.has_value()) << "restored at exit";

    // A switch that the system refuses keeps nothing either.
    Display(kSwitchable);
    StartProgram();
    hl::Get().applyResult = -1;
    mnuDisp_Click();
    EXPECT_FALSE(hl::Get().returnRecord.has_value());
}

// Killed at 640x480, started again with DISP=0: the screen comes back to the
// mode the killed run left, before anything is fitted to it.
TEST(DisplayRecord, AStartAfterAKillPutsTheRecordedModeBack) {
    KilledWhileSwitchedThenStartedAgain({16, 640, 480, 60}, "[MAIN]\nDISP=0\n");
    ASSERT_EQ(hl::Get().applied.size(), 1u);
    EXPECT_TRUE(Same(hl::Get().applied[0], {32, 1024, 768, 60}));
    EXPECT_EQ(plat::SurfaceWidth(imgOut), 1024);
    EXPECT_EQ(plat::SurfaceHeight(imgWork), 768);
    EXPECT_FALSE(hl::Get().returnRecord.has_value());
    EXPECT_FALSE(mnuDisp.Checked);
    plat::headless::PostKey(27);
    EXPECT_TRUE(testing_support::EndsProcess([] { plat::PumpEvents(); }));
    EXPECT_EQ(hl::Get().applied.size(), 1u) << "nothing more to restore";
}

// With DISP=1 the start switches again, and the mode to return to is the
// user's, not the 640x480 the kill left.
TEST(DisplayRecord, TheNextSwitchReturnsToTheUsersMode) {
    KilledWhileSwitchedThenStartedAgain({16, 640, 480, 60}, "[MAIN]\nDISP=1\n");
    EXPECT_TRUE(mnuDisp.Checked);
    EXPECT_EQ(SavedDisplayMode.pelsWidth, 1024u);
    plat::headless::PostKey(27);
    EXPECT_TRUE(testing_support::EndsProcess([] { plat::PumpEvents(); }));
    EXPECT_TRUE(Same(hl::Get().applied.back(), {32, 1024, 768, 60}));
    EXPECT_FALSE(hl::Get().returnRecord.has_value());
}

// A record is acted on only while the screen is in the mode it says the
// killed run set; otherwise it is dropped and the screen left alone.
TEST(DisplayRecord, AStaleRecordIsDroppedAndChangesNothing) {
    struct Case {
        const char* what;
        Mode screen;
    } cases[] = {
        {"the user has set another mode since", {32, 800, 600, 60}},
        {"the same size at another rate", {16, 640, 480, 75}},
        {"already back in the user's mode", {32, 1024, 768, 60}},
    };
    for (const Case& c : cases) {
        KilledWhileSwitchedThenStartedAgain(c.screen, "[MAIN]\nDISP=0\n");
        EXPECT_TRUE(hl::Get().applied.empty()) << c.what;
        EXPECT_FALSE(hl::Get().returnRecord.has_value()) << c.what;
        EXPECT_EQ(plat::SurfaceWidth(imgOut), static_cast<int>(c.screen.width)) << c.what;
    }
    // A record with nothing in it.
    FreshProgram(640, 480);
    hl::Get().modes = kSwitchable;
    hl::Get().current = {16, 640, 480, 60};
    hl::Get().returnRecord = hl::State::ReturnRecord{};
    StartProgram();
    EXPECT_TRUE(hl::Get().applied.empty());
    EXPECT_FALSE(hl::Get().returnRecord.has_value());
}
