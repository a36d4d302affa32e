// Snow level and blizzard gusts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "platform/platform.h"
#include "scene/scene.h"
#include "snow/blizzard.h"
#include "snow/flakes.h"
#include "snow/level.h"
#include "tests/support/fixture.h"
#include "ui/menu.h"

namespace {
using testing_support::FreshProgram;
namespace hl = plat::headless;

// How many records the next frame moves: those whose phase changes.
int MovedByOneFrame() {
    // Overwrites all records, so values the caller wanted to keep must be copied before. Phase
    // starts at 0 and any other value afterwards marks a record as moved.
    for (Flake& f : Flakes) f = {100, 100, 1, 0};
    MoveFlakes();
    int moved = 0;
    for (const Flake& f : Flakes) moved += f.Phase != 0;
    return moved;
}
}  // namespace

// FlakeMax is the last index moved, not a count: with 20, records 0 to 20 move, which makes 21.
TEST(SnowLevel, EachLevelMovesOneMoreFlakeThanItsCaption) {
    struct Case {
        int level, flakeMax, moved;
        MenuItem* item;
    } cases[] = {{1, 90, 91, &mnuFlurn1}, {2, 50, 51, &mnuFlurn2}, {3, 20, 21, &mnuFlurn3}};
    FreshProgram();
    for (const Case& c : cases) {
        SetSnowLevel(c.level);
        EXPECT_EQ(SnowLevel, c.level);
        EXPECT_EQ(FlakeMax, c.flakeMax);
        EXPECT_EQ(MovedByOneFrame(), c.moved);
        // The levels follow each other without a fresh start, so a sum of 1 also shows that the
        // previous mark was removed.
        EXPECT_EQ(mnuFlurn1.Checked + mnuFlurn2.Checked + mnuFlurn3.Checked, 1);
        EXPECT_TRUE(c.item->Checked);
    }
}

TEST(SnowLevel, RecordsAboveTheLevelKeepTheirValues) {
    FreshProgram();
    SetSnowLevel(1);
    Flake before[kFlakeCount];
    std::memcpy(before, Flakes, sizeof before);
    mnuFlurn3_Click();
    EXPECT_EQ(FlakeMax, 20);
    // Level 1 uses records 0 to 90 and level 3 only 0 to 20, which leaves 70 records from index 21
    // on that must not change.
    EXPECT_EQ(std::memcmp(&before[21], &Flakes[21], sizeof(Flake) * 70), 0);
    EXPECT_NE(std::memcmp(&before[0], &Flakes[0], sizeof(Flake) * 21), 0);
    mnuFlurn1_Click();
    EXPECT_NE(std::memcmp(&before[21], &Flakes[21], sizeof(Flake) * 70), 0) << "scattered again at level 1";
}

TEST(SnowLevel, UnknownLevelUnchecksAllAndStillRecomposes) {
    FreshProgram();
    SetSnowLevel(2);
    // Counted just before the call, because starting up and the first level change may present as
    // well.
    const int presents = hl::Get().presents;
    SetSnowLevel(5);
    EXPECT_EQ(SnowLevel, 2);
    EXPECT_EQ(FlakeMax, 50);
    EXPECT_FALSE(mnuFlurn1.Checked || mnuFlurn2.Checked || mnuFlurn3.Checked);
    EXPECT_GT(hl::Get().presents, presents);
}

TEST(Blizzard, SwitchingOnWaitsForTheFirstTick) {
    FreshProgram();
    mnuRandom_Click();
    const int pause = hl::Get().timerInterval;
    EXPECT_TRUE(mnuRandom.Checked);
    EXPECT_EQ(Blizzard, 1);
    EXPECT_EQ(Wind, 0);
    EXPECT_TRUE(pause % 1000 == 0 && pause >= 1000 && pause <= 8000) << pause;
    // One millisecond short of the pause, so a tick that came early would be seen.
    hl::AdvanceTime(pause - 1);
    plat::PumpEvents();
    EXPECT_EQ(Wind, 0) << "no tick before the pause is over";
    // Find a tick that gives wind, so the switch-off below is seen to zero it.
    for (int i = 0; i < 50 && Wind == 0; ++i) {
        // 8000 is the longest pause, so each round brings at least one tick. A tick gives no wind
        // in 8 of 64 cases, so the loop soon finds some.
        hl::AdvanceTime(8000);
        plat::PumpEvents();
    }
    ASSERT_NE(Wind, 0);
    mnuRandom_Click();
    EXPECT_EQ(Wind, 0);
    EXPECT_EQ(Blizzard, 0);
    EXPECT_EQ(hl::Get().timerInterval, 0);
}

TEST(Blizzard, NoTicksWhileOffAndATickWhileUncheckedChangesNothing) {
    FreshProgram();
    plat::SetTimerInterval(1000);  // as defined with the window, before the settings stop it
    mnuRandom.Checked = false;
    // A value other than 0 shows that the tick neither draws a new wind nor clears the old one.
    Wind = 3;
    Timer1_Timer();
    EXPECT_EQ(Wind, 3);
    EXPECT_EQ(hl::Get().timerInterval, 1000);

    mnuRandom_Click();
    mnuRandom_Click();  // on, then off
    // Far longer than the longest pause, so a timer left running would have ticked.
    hl::AdvanceTime(60000);
    plat::PumpEvents();
    EXPECT_EQ(Wind, 0);
}

// Over many ticks the wind spreads as the difference of two draws of 0..7,
// and the eight pauses come equally often. Chi-square bounds at p = 1e-6: a
// flat, shifted or off-by-one formula fails them by far.
TEST(Blizzard, GustsHaveTheTriangularSpreadAndEvenPauses) {
    FreshProgram();
    plat::SeedRandom(2024);
    // Set directly, as an unchecked item makes the tick do nothing. The ticks are called without
    // moving the clock.
    mnuRandom.Checked = true;
    const int ticks = 64000;
    int wind[15] = {}, pauses[8] = {};
    for (int i = 0; i < ticks; ++i) {
        Timer1_Timer();
        ASSERT_GE(Wind, -7);
        ASSERT_LE(Wind, 7);
        // Shifts -7..7 to the indices 0..14; the pauses 1000 to 8000 go to 0..7 in the same way.
        ++wind[Wind + 7];
        const int pause = hl::Get().timerInterval;
        ASSERT_EQ(pause % 1000, 0);
        ++pauses[pause / 1000 - 1];
    }
    double chiWind = 0, chiPause = 0;
    for (int w = -7; w <= 7; ++w) {
        // Of the 64 equally likely pairs, 8 - |w| have the difference w: 8000 ticks are expected
        // for 0 and 1000 each for 7 and -7.
        const double expected = ticks * (8.0 - std::abs(w)) / 64;
        chiWind += (wind[w + 7] - expected) * (wind[w + 7] - expected) / expected;
    }
    for (int p : pauses) chiPause += (p - ticks / 8.0) * (p - ticks / 8.0) / (ticks / 8.0);
    EXPECT_LT(chiWind, 45.3) << "14 degrees of freedom";
    EXPECT_LT(chiPause, 33.1) << "7 degrees of freedom";
    // Index 7 counts wind 0 and index 14 counts wind 7. The expected ratio is 8; 6 leaves room for
    // chance.
    EXPECT_GT(wind[7], 6 * wind[14]) << "0 about eight times as often as 7";
}

TEST(Blizzard, ATickDrawsR1ThenR2ThenThePause) {
    FreshProgram();
    mnuRandom.Checked = true;
    plat::SeedRandom(99);
    const double r1 = plat::Rnd(), r2 = plat::Rnd(), r3 = plat::Rnd();
    // The same seed again replays the three draws for the tick. With draws of 0.9, 0.1 and 0.5 the
    // wind would be 7 - 0 = 7 and the pause 5000; swapping the first two would turn the wind to
    // -7.
    plat::SeedRandom(99);
    Timer1_Timer();
    EXPECT_EQ(Wind, static_cast<int>(std::floor(8 * r1)) - static_cast<int>(std::floor(8 * r2)));
    EXPECT_EQ(hl::Get().timerInterval, 1000 * static_cast<int>(std::floor(8 * r3 + 1)));
}
