// Choosing and dropping the background picture, driven through the scripted
// chooser.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdio>
#include <iterator>
#include <optional>
#include <vector>

#include "app/form.h"
#include "platform/common/picture_limits.h"
#include "platform/platform.h"
#include "scene/picture.h"
#include "snow/flakes.h"
#include "scene/scene.h"
#include "tests/support/fixture.h"
#ifndef _WIN32
#include "tests/support/odd_files.h"
#endif
#include "ui/menu.h"

namespace {
using testing_support::AppDir;
using testing_support::FreshProgram;
namespace hl = plat::headless;

// Walks the background picture through choosing, cancelling, failing to load and dropping, and
// checks the path, the menu items and the pixels shown. Choose queues one answer for the headless
// chooser and calls OpenBackgroundImage, which takes it; an empty optional stands for Cancel. Each
// test begins on a 200 by 100 screen with a plain white field and two small bitmaps on disk. The
// pixel positions follow from centring a picture on that screen.
plat::Color Blue(int, int) { return 0xFF0000; }
// Only the corner pixel differs from the rest, so a test can tell that the automatic colour was
// taken from the corner and not from some other pixel.
plat::Color Brownish(int x, int y) { return x == 0 && y == 0 ? 0x336699 : 0x00FF00; }

class Picture : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes first because the paths below are built from the program folder it sets up.
        FreshProgram(200, 100);
        blue = AppDir() + "/blue.bmp";
        brown = AppDir() + "/brown.bmp";
        testing_support::WriteBmp(blue, 20, 10, Blue);
        testing_support::WriteBmp(brown, 30, 10, Brownish);
        SetBackColorMode(0);
        ResetScene();
    }
    void Choose(std::optional<std::string> answer) {
        // The answer has to be queued before the call below, which asks the chooser at once.
        hl::Get().chooserAnswers.push_back(std::move(answer));
        OpenBackgroundImage();
    }
    std::string blue, brown;
};
}  // namespace

TEST_F(Picture, ChooserIsAskedWithTheRecordAsSpecified) {
    Choose(std::nullopt);
    ASSERT_EQ(hl::Get().chooserCalls.size(), 1u);
    const auto& call = hl::Get().chooserCalls[0];
    EXPECT_EQ(call.ofn.title, "画像ファイルを開く");
    // The length is given because the filter holds NULs; without it the string would end after
    // "BitMap(*,bmp)". The 38 bytes are 14 + 6 + 12 + 6, each part with its own NUL.
    EXPECT_EQ(call.ofn.filter, std::string("BitMap(*,bmp)\0*.bmp\0Jpeg(*.jpg)\0*.jpg\0", 38));
    EXPECT_EQ(call.ofn.filterIndex, 1);
    EXPECT_EQ(call.ofn.flags, 0x81804u);
    EXPECT_EQ(call.ofn.maxFile, 256);
    EXPECT_EQ(call.ofn.maxFileTitle, 256);
    EXPECT_EQ(call.ofn.initialDir, AppDir());
    EXPECT_EQ(call.ofn.owner, plat::SurfaceHandle(imgOut));
    EXPECT_EQ(call.fileBefore, "") << "no file name proposed";
}

TEST_F(Picture, CancelWithoutPictureKeepsThePlainScene) {
    SetBackColorMode(1);
    ResetScene();
    // A copy, not a reference: the record is overwritten when the flakes are scattered again, and
    // the old position is needed for the comparison.
    const Flake first = Flakes[0];
    Choose(std::nullopt);
    EXPECT_EQ(BackImagePath, "");
    EXPECT_TRUE(mnuKuro.Checked);
    EXPECT_EQ(plat::GetPixel(imgWork, 100, 50), 0u);
    EXPECT_FALSE(mnuDelPic.Enabled);
    EXPECT_NE(std::make_pair(first.X, first.Y), std::make_pair(Flakes[0].X, Flakes[0].Y)) << "scattered afresh";
}

TEST_F(Picture, ChoosingShowsThePictureAndCancelLoadsItAgain) {
    Choose(blue);
    EXPECT_EQ(BackImagePath, blue);
    // A 20 by 10 picture on 200 by 100 starts at (200 - 20) / 2 = 90 and (100 - 10) / 2 = 45; the
    // pixel to its left still shows the white field.
    EXPECT_EQ(plat::GetPixel(imgOut, 90, 45), 0xFF0000u);  // centred: (90, 45)
    EXPECT_EQ(plat::GetPixel(imgOut, 89, 45), 0xFFFFFFu);
    EXPECT_TRUE(mnuDelPic.Enabled && mnuAuto.Enabled);
    Choose(std::nullopt);
    EXPECT_EQ(BackImagePath, blue);
    EXPECT_EQ(plat::GetPixel(imgOut, 90, 45), 0xFF0000u);
}

TEST_F(Picture, CorruptOrVanishedFileMeansNoPicture) {
    const std::string corrupt = AppDir() + "/corrupt.bmp";
    std::string bytes = testing_support::ReadFile(blue);
    // The first 80 bytes keep the start of the bitmap's header but not all of its pixels, so the
    // file looks like a picture until it is decoded.
    testing_support::WriteFile(corrupt, bytes.substr(0, 80));  // truncated
    Choose(corrupt);
    EXPECT_EQ(BackImagePath, "");
    EXPECT_FALSE(plat::HasPicture(imgBg));
    EXPECT_FALSE(mnuDelPic.Enabled);
    EXPECT_EQ(plat::GetPixel(imgOut, 100, 50), 0xFFFFFFu);

    Choose(blue);
    // The picture is already loaded, so deleting the file changes nothing until Cancel makes the
    // program load it again.
    std::remove(blue.c_str());
    Choose(std::nullopt);  // the current picture's file is gone
    EXPECT_EQ(BackImagePath, "");
    EXPECT_EQ(plat::GetPixel(imgOut, 100, 50), 0xFFFFFFu);
}

TEST_F(Picture, ColourModesWhileChangingPictures) {
    SetBackColorMode(1);
    ResetScene();
    Choose(blue);
    EXPECT_TRUE(mnuKuro.Checked) << "black stays black";
    EXPECT_EQ(plat::GetPixel(imgOut, 0, 0), 0u);

    mnuAuto_Click();
    EXPECT_EQ(plat::GetPixel(imgOut, 0, 0), 0xFF0000u) << "blue picture's corner";
    Choose(brown);
    // The screen's corner lies outside the centred picture, so this is the field's colour, taken
    // from the new picture's first pixel without choosing the automatic mode again.
    EXPECT_EQ(plat::GetPixel(imgOut, 0, 0), 0x336699u) << "automatic follows the new picture";

    const std::string corrupt = AppDir() + "/empty.bmp";
    testing_support::WriteFile(corrupt, "");
    Choose(corrupt);
    EXPECT_EQ(plat::GetPixel(imgOut, 0, 0), 0xFFFFFFu) << "automatic without picture is white";
    EXPECT_TRUE(mnuAuto.Checked);
    // Checked and grey together: a failed load keeps the automatic mode, so that it can take
    // effect again with a later picture, unlike dropping the picture from the menu.
    EXPECT_FALSE(mnuAuto.Enabled);
}

TEST_F(Picture, DroppingThePictureWhileBlackTurnsTheFieldWhite) {
    Choose(blue);
    mnuKuro_Click();
    ASSERT_EQ(plat::GetPixel(imgOut, 0, 0), 0u);
    mnuDelPic_Click();
    EXPECT_EQ(BackImagePath, "");
    EXPECT_TRUE(mnuSiro.Checked && !mnuKuro.Checked);
    EXPECT_EQ(plat::GetPixel(imgOut, 0, 0), 0xFFFFFFu);
    // This point lay inside the picture, which covered x 90 to 109 and y 45 to 54, so white here
    // shows the picture itself is gone, not just the black field.
    EXPECT_EQ(plat::GetPixel(imgOut, 95, 50), 0xFFFFFFu);
    EXPECT_FALSE(mnuDelPic.Enabled || mnuAuto.Enabled);
    EXPECT_EQ(plat::SurfaceWidth(imgBg), 0);
}

TEST_F(Picture, AnyReturnedFileGoesToTheLoader) {
    const std::string named = AppDir() + "/really-a-bitmap.jpg";
    // Bitmap bytes under a .jpg name: the extension must not decide whether or how the file is
    // loaded.
    testing_support::WriteBmp(named, 20, 10, Blue);
    Choose(named);
    EXPECT_EQ(BackImagePath, named);
    EXPECT_TRUE(plat::HasPicture(imgBg));
}

#ifndef _WIN32
// The picture's file turns into something else after it was chosen: the
// next load of it (Cancel in the chooser loads the current picture again)
// neither waits on it nor reads without end, and gives no picture. (FIFOs
// and links to devices are POSIX's.)
TEST_F(Picture, AFileThatTurnsIntoNoFileMeansNoPicture) {
    std::vector<testing_support::OddFile> odd(std::begin(testing_support::kNoRegularFiles),
                                              std::end(testing_support::kNoRegularFiles));
    odd.push_back({"the picture grown past the file limit", [](const std::string& p) {
                       // Starts from a valid bitmap, so only the size, one byte past the limit,
                       // can be the reason for refusing it.
                       testing_support::WriteBmp(p, 20, 10, Blue);
                       ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(plat::kPictureFileBytes) + 1), 0);
                   }});
    int n = 0;
    for (const testing_support::OddFile& o : odd) {
        SCOPED_TRACE(o.what);
        const std::string path = AppDir() + "/odd" + std::to_string(++n) + ".bmp";
        testing_support::WriteBmp(path, 20, 10, Blue);
        Choose(path);
        ASSERT_TRUE(plat::HasPicture(imgBg));
        // The name must be free before the odd file is made, since creating a FIFO or a link fails
        // where something already exists.
        std::remove(path.c_str());
        o.make(path);
        Choose(std::nullopt);
        EXPECT_EQ(BackImagePath, "");
        EXPECT_FALSE(plat::HasPicture(imgBg));
        EXPECT_EQ(plat::GetPixel(imgOut, 100, 50), 0xFFFFFFu);
    }
}
#endif
