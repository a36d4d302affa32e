#include "display/display.h"

#include "scene/scene.h"
#include "ui/menu.h"

int32_t DispMode = 0;
plat::DisplayMode SavedDisplayMode;

bool IsEmptyDisplayMode(const plat::DisplayMode& rec) {
    return rec.bitsPerPel == 0 && rec.pelsWidth == 0 && rec.pelsHeight == 0;
}

namespace {
bool Matches(const plat::DisplayMode& m, int64_t bits, int64_t width, int64_t height) {
    return m.pelsWidth == width && m.bitsPerPel == bits && m.pelsHeight == height;
}
}  // namespace

bool SwitchDisplayMode(int32_t bits, int32_t width, int32_t height) {
    plat::DisplayMode entry;
    plat::DisplayMode request;
    const int curBits = plat::GetScreenCaps(plat::kBitsPixel);
    const int curWidth = plat::GetScreenCaps(plat::kHorzRes);
    const int curHeight = plat::GetScreenCaps(plat::kVertRes);
    const int curRate = plat::GetScreenCaps(plat::kVRefresh);

    // The last listed entry of each kind wins. For the mode in force an entry
    // at the refresh rate in force beats one at another rate, so that the
    // restore brings back the rate the user had.
    bool sawCurrent = false, sawCurrentRate = false;
    plat::DisplayMode current, currentAtRate;
    for (int n = 0; plat::EnumDisplaySettings(n, entry); ++n) {
        if (Matches(entry, bits, width, height)) request = entry;
        if (Matches(entry, curBits, curWidth, curHeight)) {
            current = entry;
            sawCurrent = true;
            if (static_cast<int64_t>(entry.displayFrequency) == curRate) {
                currentAtRate = entry;
                sawCurrentRate = true;
            }
        }
    }
    if (sawCurrentRate)
        SavedDisplayMode = currentAtRate;
    else if (sawCurrent)
        SavedDisplayMode = current;

    if (IsEmptyDisplayMode(request)) return false;  // nothing listed for the request
    if (plat::TestDisplaySettings(request) != plat::kDispChangeSuccessful) return false;
    return plat::ApplyDisplaySettings(request) == plat::kDispChangeSuccessful;
}

void RestoreDisplayMode() {
    if (IsEmptyDisplayMode(SavedDisplayMode)) return;  // nothing saved in this run
    plat::ApplyDisplaySettings(SavedDisplayMode);
}

void ToggleDisplayMode() {
    plat::SetWindowMaximized(false);
    if (mnuDisp.Checked) {
        DispMode = 0;
        RestoreDisplayMode();
        mnuDisp.Checked = false;
    } else {
        if (!SwitchDisplayMode(16, 640, 480)) {
            DispMode = 0;
            mnuDisp.Enabled = false;
            plat::SetWindowMaximized(true);
            return;
        }
        DispMode = 1;
        mnuDisp.Checked = true;
    }
    FitToScreen();
    ResetScene();
    plat::SetWindowMaximized(true);
}

void mnuDisp_Click() { ToggleDisplayMode(); }
