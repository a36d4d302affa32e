// Flake motion and scatter: the formulas, the order of the random draws and
// the boundaries.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/platform.h"
#include "snow/flakes.h"
#include "tests/support/fixture.h"

namespace {
// Checks MoveFlakes and ScatterFlakes against their formulas by replaying the random generator.
// Draws seeds it, notes the next values and seeds it again, so the call that follows consumes the
// same values and the expected result can be worked out from them. Nothing else may draw between
// Draws and that call, or the values shift by one. The fixture leaves a single flake in use and no
// wind, so one move uses few draws in a known order.
constexpr int W = 1024, H = 768;
constexpr uint64_t kSeed = 777;

// The next n values the generator gives from kSeed.
std::vector<double> Draws(int n) {
    plat::SeedRandom(kSeed);
    std::vector<double> r;
    for (int i = 0; i < n; ++i) r.push_back(plat::Rnd());
    // Rewinds the generator; without this the code under test would get the values after these n.
    plat::SeedRandom(kSeed);
    return r;
}

int Fl(double x) { return static_cast<int>(std::floor(x)); }

class Motion : public ::testing::Test {
protected:
    void SetUp() override {
        testing_support::FreshProgram(W, H);
        // FlakeMax is the highest index in use, not a count, so 0 still moves record 0 and no
        // other.
        FlakeMax = 0;
        Wind = 0;
    }
    Flake MoveOne(Flake f) {
        Flakes[0] = f;
        MoveFlakes();
        return Flakes[0];
    }
};
}  // namespace

TEST_F(Motion, BottomEdgeRespawnsAtYEqualH) {
    // Phase 351 resets to 0 without a draw and sways by 0, so the draws are
    // exactly: [respawn X, respawn Kind,] fall.
    {
        auto r = Draws(1);
        // The edge is tested before the fall: at 767 the flake falls on past the screen, for
        // example to 767 + 2 + 1 = 770 with a draw of 0.25, and respawns only on its next move.
        Flake f = MoveOne({100, H - 1, 2, 351});
        EXPECT_EQ(f.X, 100);
        EXPECT_EQ(f.Y, H - 1 + 2 + Fl(2 * r[0] + 1));
        EXPECT_EQ(f.Kind, 2);
    }
    {
        auto r = Draws(3);
        Flake f = MoveOne({100, H, 2, 351});
        EXPECT_EQ(f.X, Fl((W + 1) * r[0]));
        EXPECT_EQ(f.Kind, Fl(3 * r[1] + 1));
        // The fall in the same move already uses the newly drawn kind. With kind 3 and a fall draw
        // of 0.5 the flake ends at -16 + 3 + 2 = -11.
        EXPECT_EQ(f.Y, -16 + f.Kind + Fl(2 * r[2] + 1));
        EXPECT_EQ(f.Phase, 0);
    }
}

TEST_F(Motion, WrapsAtBothSides) {
    struct Case {
        int x, expected;
    } cases[] = {{-14, -14}, {-15, W + 10}, {W + 14, W + 14}, {W + 15, -10}, {-1000, W + 10}};
    // The limits themselves stay: -14 and 1038 are kept, while -15 becomes 1034 and 1039 becomes
    // -10. Both landing places lie inside the limits, so a wrapped flake does not at once wrap
    // back.
    for (const Case& c : cases) {
        Flake f = MoveOne({c.x, 10, 1, 351});
        EXPECT_EQ(f.X, c.expected) << c.x;
    }
}

TEST_F(Motion, PhaseAdvancesUpTo350AndResetsAbove) {
    for (uint64_t seed = 1; seed <= 50; ++seed) {
        plat::SeedRandom(seed);
        const double r = plat::Rnd();
        plat::SeedRandom(seed);
        Flake f = MoveOne({100, 10, 1, 350});
        // The phase is compared with 350 before the advance, so it may pass 360: a step of 10 to
        // 29 from 350 gives 360 to 379.
        EXPECT_EQ(f.Phase, 350 + Fl(20 * r + 10));
        EXPECT_GE(f.Phase, 360);
        EXPECT_LE(f.Phase, 379);
    }
    auto r = Draws(1);
    Flake f = MoveOne({100, 10, 1, 351});
    EXPECT_EQ(f.Phase, 0);
    EXPECT_EQ(f.Y, 10 + 1 + Fl(2 * r[0] + 1));  // the only draw went to the fall
}

TEST_F(Motion, SwayAtThePhaseBoundaries) {
    struct Case {
        int phase, wind, dx;
    } cases[] = {
        {30, 0, 0},  {31, 0, 1},  {150, 0, 1}, {151, 0, 0},  {210, 0, 0}, {211, 0, -1},
        {330, 0, -1}, {331, 0, 0}, {0, 0, 0},  {31, 5, 6},  {211, -7, -8}, {100, 7, 8},
    };
    for (const Case& c : cases) {
        Wind = c.wind;
        Flake start{500, 10, 1, 351};
        if (c.phase != 0) {
            auto r = Draws(1);
            // Works the start back from the wanted phase. For phase 30 and a draw of 0.5 the step
            // is 20, so the flake starts at 10. Phase 0 is reached by the reset from 351 instead.
            start.Phase = c.phase - Fl(20 * r[0] + 10);  // lands on c.phase after the advance
        }
        Flake f = MoveOne(start);
        ASSERT_EQ(f.Phase, c.phase);
        EXPECT_EQ(f.X, 500 + c.dx) << "phase " << c.phase << " wind " << c.wind;
    }
}

TEST_F(Motion, FallSpeedFollowsKind) {
    for (int kind = 1; kind <= 3; ++kind)
        for (uint64_t seed = 1; seed <= 20; ++seed) {
            plat::SeedRandom(seed);
            Flake f = MoveOne({100, 0, kind, 351});
            EXPECT_TRUE(f.Y == kind + 1 || f.Y == kind + 2) << kind;
        }
}

TEST_F(Motion, OnlyRecordsUpToFlakeMaxMoveOrScatter) {
    FlakeMax = 20;
    // Every field is out of the normal range, so a move would wrap X and reset Phase, and a
    // scatter would overwrite both.
    const Flake sentinel{-5000, -5000, 9, 999};
    for (int i = 21; i < kFlakeCount; ++i) Flakes[i] = sentinel;
    for (int i = 0; i <= 20; ++i) Flakes[i] = {100, 100, 1, 0};
    MoveFlakes();
    ScatterFlakes();
    for (int i = 21; i < kFlakeCount; ++i) {
        EXPECT_EQ(Flakes[i].X, sentinel.X) << i;
        EXPECT_EQ(Flakes[i].Phase, sentinel.Phase) << i;
    }
    // the highest index in use moved too
    EXPECT_NE(Flakes[20].Phase, 0);
}

TEST_F(Motion, ScatterCoversTheWholeScreenBothEndsIncluded) {
    FlakeMax = 90;
    int minX = 1 << 30, maxX = -1, minY = 1 << 30, maxY = -1, minP = 1 << 30, maxP = -1, minK = 9, maxK = -1;
    // 300 rounds of 91 flakes give 27300 samples, about 26 for each of the 1025 possible X values,
    // so missing an end by chance is very unlikely.
    for (int round = 0; round < 300; ++round) {
        ScatterFlakes();
        for (int i = 0; i <= FlakeMax; ++i) {
            const Flake& f = Flakes[i];
            minX = std::min(minX, f.X), maxX = std::max(maxX, f.X);
            minY = std::min(minY, f.Y), maxY = std::max(maxY, f.Y);
            minP = std::min(minP, f.Phase), maxP = std::max(maxP, f.Phase);
            minK = std::min(minK, f.Kind), maxK = std::max(maxK, f.Kind);
        }
    }
    EXPECT_EQ(minX, 0);
    EXPECT_EQ(maxX, W);
    EXPECT_EQ(minY, 0);
    EXPECT_EQ(maxY, H);
    EXPECT_EQ(minP, 1);
    EXPECT_EQ(maxP, 360);
    EXPECT_EQ(minK, 1);
    EXPECT_EQ(maxK, 3);
}

TEST_F(Motion, ScatterDrawsXYPhaseKindInThatOrder) {
    auto r = Draws(4);
    ScatterFlakes();
    EXPECT_EQ(Flakes[0].X, Fl((W + 1) * r[0]));
    EXPECT_EQ(Flakes[0].Y, Fl((H + 1) * r[1]));
    EXPECT_EQ(Flakes[0].Phase, Fl(360 * r[2] + 1));
    EXPECT_EQ(Flakes[0].Kind, Fl(3 * r[3] + 1));
}
