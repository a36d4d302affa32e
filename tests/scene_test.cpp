// Composing the background: centring, colour modes, and the invariant the
// erase pass relies on.
#include <gtest/gtest.h>

#include "app/form.h"
#include "platform/platform.h"
#include "scene/scene.h"
#include "tests/support/fixture.h"
#include "ui/menu.h"

namespace {
using testing_support::FreshProgram;

// A picture whose pixels name their own position, so a landing corner can be
// read back from any pixel: 0x00YYYXXX in 12-bit halves.
plat::Picture Positional(int w, int h) {
    // The fixed bit 0x800000 keeps pixel (0, 0) from being plain black. Positions stay distinct
    // while y is below 2048 and x below 4096, which the sizes used here respect.
    plat::Picture p{w, h, {}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.pixels.push_back(static_cast<plat::Color>(y << 12 | x) | 0x800000);
    return p;
}

// Reads no file: the path is only a non-empty text set beside pixels that go straight to imgBg.
// Callers still have to recompose, by ResetScene, before imgWork shows the picture.
void SetBackImage(plat::Picture&& pic) {
    BackImagePath = "/pictures/any.bmp";
    plat::SetPicture(imgBg, std::move(pic));
}
}  // namespace

// Expected corners are half the difference in size: (1024 - 301) / 2 = 361.5 goes up to 362, while
// (1024 - 303) / 2 = 360.5 goes down to 360. A picture larger than the screen gets a negative
// corner: (800 - 1001) / 2 = -100.5 becomes -100.
TEST(Scene, PictureIsCentredWithHalvesRoundedToEven) {
    struct Case {
        int screenW, screenH, picW, picH, x, y;
    } cases[] = {
        {1024, 768, 301, 200, 362, 284},
        {1024, 768, 303, 200, 360, 284},
        {800, 600, 1001, 700, -100, -50},
        {800, 600, 800, 600, 0, 0},
        {1024, 768, 1, 1, 512, 384},  // 511.5 and 383.5: halves go to the even side
    };
    for (const Case& c : cases) {
        FreshProgram(c.screenW, c.screenH);
        SetBackImage(Positional(c.picW, c.picH));
        ResetScene();
        // The screen pixel under the picture's own (px, py) for a pixel that
        // is on screen in every case.
        const int px = std::max(0, -c.x), py = std::max(0, -c.y);
        // With the corner at (-100, -50), px is 100 and py is 50, so screen pixel (0, 0) must hold
        // 0x832064.
        EXPECT_EQ(plat::GetPixel(imgWork, c.x + px, c.y + py), static_cast<plat::Color>(py << 12 | px) | 0x800000)
            << c.picW << "x" << c.picH;
        // Only a picture that starts right of the screen edge leaves field beside it; elsewhere x
        // - 1 would lie off the surface.
        if (c.x > 0) {
            EXPECT_EQ(plat::GetPixel(imgWork, c.x - 1, c.y), 0xFFFFFFu) << "field left of the picture";
        }
        EXPECT_TRUE(testing_support::SameBitmap(imgOut->bmp, imgWork->bmp));
        EXPECT_TRUE(mnuDelPic.Enabled);
        EXPECT_TRUE(mnuAuto.Enabled);
    }
}

TEST(Scene, WithoutPictureTheFieldIsPlainAndTheItemsGrey) {
    FreshProgram(64, 48);
    SetBackColorMode(1);
    ResetScene();
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) ASSERT_EQ(plat::GetPixel(imgOut, x, y), 0u);
    EXPECT_TRUE(testing_support::SameBitmap(imgOut->bmp, imgWork->bmp));
    EXPECT_TRUE(testing_support::SameBitmap(plat::headless::Get().screen, imgOut->bmp)) << "presented at once";
    EXPECT_FALSE(mnuDelPic.Enabled);
    EXPECT_FALSE(mnuAuto.Enabled);
}

TEST(Scene, AutomaticColourTakesThePicturesTopLeftPixel) {
    FreshProgram(64, 48);
    plat::Picture pic{4, 4, std::vector<plat::Color>(16, 0x00FF00)};
    // The first pixel differs from the fifteen green ones, so taking the colour from another place
    // would show. Packed with red lowest, it is 0x336699.
    pic.pixels[0] = 153 | 102 << 8 | 51 << 16;  // red 153, green 102, blue 51
    SetBackImage(std::move(pic));
    SetBackColorMode(2);
    ResetScene();
    EXPECT_EQ(plat::BackColor(imgOut), 0x336699u);
    EXPECT_EQ(plat::BackColor(imgWork), 0x336699u);
    // A 4 by 4 picture on a 64 by 48 screen starts at (30, 22), so this pixel belongs to the
    // field, not the picture.
    EXPECT_EQ(plat::GetPixel(imgWork, 0, 0), 0x336699u);
    EXPECT_TRUE(mnuAuto.Checked && !mnuSiro.Checked && !mnuKuro.Checked);
}

TEST(Scene, AutomaticColourWithoutPictureIsWhite) {
    FreshProgram(64, 48);
    // Black first: the fixture starts out white, and without this step the check could pass on the
    // old colour.
    SetBackColorMode(1);
    SetBackColorMode(2);
    EXPECT_EQ(plat::BackColor(imgOut), 0xFFFFFFu);
}

TEST(Scene, UnknownModeClearsTheMarksAndKeepsTheColour) {
    FreshProgram(64, 48);
    // Black differs from the fixture's white, so a kept colour can be told from a reset one. The
    // unknown number itself is still stored in BackColorMode.
    SetBackColorMode(1);
    SetBackColorMode(7);
    EXPECT_FALSE(mnuSiro.Checked || mnuKuro.Checked || mnuAuto.Checked);
    EXPECT_EQ(plat::BackColor(imgOut), 0u);
    EXPECT_EQ(plat::BackColor(imgWork), 0u);
    EXPECT_EQ(BackColorMode, 7);
}

TEST(Scene, FitToScreenFollowsTheScreenAndKeepsThePictureSize) {
    FreshProgram(1024, 768);
    SetBackImage(Positional(300, 200));
    // Changes the screen behind the program's back; the surfaces keep their old size until
    // FitToScreen runs.
    plat::headless::Get().screenW = 640;
    plat::headless::Get().screenH = 480;
    FitToScreen();
    EXPECT_EQ(plat::SurfaceWidth(imgOut), 640);
    EXPECT_EQ(plat::SurfaceHeight(imgWork), 480);
    EXPECT_EQ(plat::SurfaceWidth(imgBg), 300);
}
