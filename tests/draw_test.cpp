// Drawing the flakes, pixel by pixel on small surfaces.
#include <gtest/gtest.h>

#include <vector>

#include "app/form.h"
#include "platform/platform.h"
#include "snow/draw.h"
#include "snow/flakes.h"
#include "tests/support/fixture.h"

namespace {
using plat::raster::Bitmap;
constexpr int W = 64, H = 48;

// A background no flake colour can match: pure reds and greens.
plat::Color Background(int x, int y) { return (x + y) % 2 ? 0x0000FF : 0x00FF00; }

plat::Picture BackgroundPicture(int w, int h) {
    plat::Picture p{w, h, {}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.pixels.push_back(Background(x, y));
    return p;
}

// What the screen must show: the background, then for each kind in turn and
// each flake of that kind in index order, its sprite's pixels.
Bitmap Expected(const std::vector<Flake>& flakes) {
    Bitmap b;
    b.resize(W, H, 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) b.px[static_cast<size_t>(y) * W + x] = Background(x, y);
    for (int kind = 1; kind <= 3; ++kind)
        for (const Flake& f : flakes) {
            if (f.Kind != kind) continue;
            for (int cy = 0; cy < kCell; ++cy)
                for (int cx = 0; cx < kCell; ++cx) {
                    int x = f.X + cx, y = f.Y + cy;
                    if (x < 0 || y < 0 || x >= W || y >= H) continue;
                    int sx = (kind - 1) * kCell + cx;
                    if (plat::GetPixel(imgFlurn_1m, sx, cy) == 0)
                        b.px[static_cast<size_t>(y) * W + x] = plat::GetPixel(imgFlurn_1c, sx, cy);
                }
        }
    return b;
}

class Draw : public ::testing::Test {
protected:
    void SetUp() override {
        testing_support::FreshProgram(W, H);
        plat::SetPicture(imgWork, BackgroundPicture(W, H));
        plat::SetPicture(imgOut, BackgroundPicture(W, H));
        plat::Present(imgOut);
    }
    void Place(const std::vector<Flake>& flakes) {
        FlakeMax = static_cast<int32_t>(flakes.size()) - 1;
        for (size_t i = 0; i < flakes.size(); ++i) Flakes[i] = flakes[i];
    }
    const Bitmap& Screen() { return plat::headless::Get().screen; }
    const Bitmap& OutImage() { return imgOut->bmp; }
};
}  // namespace

TEST_F(Draw, ScreenShowsFlakesLayeredByKindThenIndexAndImageIsErased) {
    const std::vector<Flake> flakes = {
        {10, 10, 3, 0},  // large, lowest index: still on top of the smaller kinds below
        {12, 12, 1, 0},
        {14, 10, 2, 0},
        {16, 12, 2, 0},  // same kind, higher index: on top of the one before
        {40, 30, 1, 0},
    };
    Place(flakes);
    DrawFlakes();
    EXPECT_TRUE(testing_support::SameBitmap(Screen(), Expected(flakes)));
    EXPECT_TRUE(testing_support::SameBitmap(OutImage(), imgWork->bmp));
}

TEST_F(Draw, SmallFlakeChangesOnlyItsDiscPixels) {
    Place({{20, 20, 1, 0}});
    DrawFlakes();
    int changed = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) changed += Screen().at(x, y) != Background(x, y);
    EXPECT_EQ(changed, 32);
}

TEST_F(Draw, CellsOffTheSurfaceAreClipped) {
    const std::vector<Flake> flakes = {
        {-8, -8, 3, 0}, {W - 8, H - 8, 3, 0}, {-16, 0, 3, 0}, {W, 0, 3, 0}, {0, H, 2, 0}, {30, -12, 1, 0},
        {-2000, -2000, 3, 0}, {30, -14, 2, 0},
    };
    Place(flakes);
    DrawFlakes();
    EXPECT_TRUE(testing_support::SameBitmap(Screen(), Expected(flakes)));
    EXPECT_TRUE(testing_support::SameBitmap(OutImage(), imgWork->bmp));
}

TEST_F(Draw, FlakeOfUnknownKindIsNotStamped) {
    Place({{20, 20, 0, 0}, {30, 20, 4, 0}});
    DrawFlakes();
    EXPECT_TRUE(testing_support::SameBitmap(Screen(), Expected({})));
}

TEST_F(Draw, NextFrameLeavesNoTrailOfTheLast) {
    std::vector<Flake> flakes = {{5, 5, 3, 0}, {30, 20, 2, 0}, {50, 40, 1, 0}};
    Place(flakes);
    DrawFlakes();
    for (Flake& f : flakes) f.Y += 4, f.X -= 3;
    Place(flakes);
    DrawFlakes();
    EXPECT_TRUE(testing_support::SameBitmap(Screen(), Expected(flakes)));
}

// A present pushes the squares drawn since the last one, never the screen.
TEST(DrawCost, PresentPushesOnlyTheFlakeSquares) {
    for (auto [w, h] : {std::pair{640, 480}, {3840, 2160}}) {
        testing_support::FreshProgram(w, h);
        FlakeMax = 90;
        ScatterFlakes();
        DrawFlakes();
        MoveFlakes();
        DrawFlakes();
        EXPECT_LE(plat::headless::Get().presentedPixels, 2u * 91 * kCell * kCell) << w;
        EXPECT_TRUE(testing_support::SameBitmap(imgOut->bmp, imgWork->bmp));
    }
}
