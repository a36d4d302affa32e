/*
 * Composes the still background off screen, copies it to the visible surface and gives the flakes
 * new places. The menu clicks set the colour mode first and then call ResetScene, which rebuilds
 * everything from the field colour, BackImagePath and imgBg. imgWork stays free of flakes, because
 * DrawFlakes erases them by copying from it.
 */
#include "scene/scene.h"

#include "app/form.h"
#include "platform/numeric.h"
#include "platform/platform.h"
#include "snow/flakes.h"
#include "ui/menu.h"

std::string BackImagePath;
int32_t BackColorMode = 0;

namespace {
// The two fixed field colours, as the hexadecimal texts they are kept in.
constexpr const char* kWhiteText = "&HFFFFFF";
constexpr const char* kBlackText = "&H000000";

// Needs the two-character prefix and valid digits, as nothing is checked: "&H1F" gives 1, then 1 *
// 16 + 15 = 31.
plat::Color ColorFromHexText(const char* text) {
    // "&H" followed by hexadecimal digits
    plat::Color c = 0;
    for (const char* p = text + 2; *p; ++p) {
        char ch = *p;
        int digit = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : ch - 'a' + 10;
        c = c * 16 + static_cast<plat::Color>(digit);
    }
    return c;
}

void SetFieldColor(plat::Color c) {
    plat::SetBackColor(imgOut, c);
    plat::SetBackColor(imgWork, c);
}
}  // namespace

void ResetScene() {
    plat::SetPicture(imgOut, {});
    plat::SetPicture(imgWork, {});
    if (!BackImagePath.empty()) {
        const int W = plat::SurfaceWidth(imgOut);
        const int H = plat::SurfaceHeight(imgOut);
        const int w = plat::SurfaceWidth(imgBg);
        const int h = plat::SurfaceHeight(imgBg);
        // Only the difference of the halves is rounded (halves to even); a
        // picture larger than the screen gets a negative corner and shows
        // its middle.
        const int x = num::Round(W / 2.0 - w / 2.0);
        // With H 1080, h 765 gives 540 - 382.5 = 157.5, rounded to 158; h 1280 gives -100, cutting
        // 100 rows at top and bottom.
        const int y = num::Round(H / 2.0 - h / 2.0);
        plat::BitBlt(imgWork, x, y, w, h, imgBg, 0, 0, SRCCOPY);
        mnuDelPic.Enabled = true;
        mnuAuto.Enabled = true;
    } else {
        mnuDelPic.Enabled = false;
        mnuAuto.Enabled = false;
    }
    plat::BitBlt(imgOut, 0, 0, plat::SurfaceWidth(imgWork), plat::SurfaceHeight(imgWork), imgWork, 0, 0, SRCCOPY);
    plat::Present(imgOut);
    // This only assigns positions; the frame just presented shows no flakes.
    ScatterFlakes();
}

// A mode outside 0 to 2 is still stored, but leaves all three marks off and the colour as it was.
void SetBackColorMode(int32_t mode) {
    mnuSiro.Checked = false;
    mnuKuro.Checked = false;
    mnuAuto.Checked = false;
    if (mode == 0) {
        SetFieldColor(ColorFromHexText(kWhiteText));
        mnuSiro.Checked = true;
    } else if (mode == 1) {
        SetFieldColor(ColorFromHexText(kBlackText));
        mnuKuro.Checked = true;
    } else if (mode == 2) {
        const int64_t c = plat::GetPixel(imgBg, 0, 0);
        // Red is the low byte: 4227264 splits into R 192, G 128, B 64.
        const int64_t R = c % 256;
        const int64_t G = (c % 65536) / 256;
        const int64_t B = c / 65536;
        SetFieldColor(static_cast<plat::Color>(R + 256 * G + 65536 * B));
        mnuAuto.Checked = true;
    }
    BackColorMode = mode;
}

// Both surfaces must keep the same size, since they are copied onto each other pixel for pixel.
void FitToScreen() {
    plat::MoveMainWindow(0, 0, plat::ScreenWidth(), plat::ScreenHeight());
    plat::MoveSurface(imgOut, 0, 0, plat::ScreenWidth(), plat::ScreenHeight());
    plat::MoveSurface(imgWork, 0, 0, plat::ScreenWidth(), plat::ScreenHeight());
}

void mnuSiro_Click() {
    if (mnuSiro.Checked) return;
    SetBackColorMode(0);
    ResetScene();
}

void mnuKuro_Click() {
    if (mnuKuro.Checked) return;
    SetBackColorMode(1);
    ResetScene();
}

void mnuAuto_Click() {
    if (mnuAuto.Checked) return;
    SetBackColorMode(2);
    ResetScene();
}
