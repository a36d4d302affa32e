#include "display/display.h"

#include "app/form.h"
#include "platform/platform.h"
#include "scene/scene.h"
#include "ui/menu.h"

int32_t DispMode = 0;
plat::DisplayMode SavedDisplayMode;

namespace {
// A switch may wait for the screen to settle, and the backend handles
// events meanwhile. What arrives then must not act on a half-made switch:
// the unload waits (app/form.cpp), a change of the screen is looked at
// once the switch is over.
bool Switching = false;
bool ScreenChangedMeanwhile = false;

void BeginSwitch() { Switching = true; }

// refit: whether a change of the screen that came in meanwhile is looked at
// now; the start fits everything right after its restore anyway.
void EndSwitch(bool refit) {
    Switching = false;
    const bool changed = ScreenChangedMeanwhile;
    ScreenChangedMeanwhile = false;
    RunDeferredUnload();  // ends the process when a close came in meanwhile
    if (changed && refit) Screen_Resize();
}

bool InForce(const plat::DisplayMode& m) {
    return plat::GetScreenCaps(plat::kHorzRes) == static_cast<int64_t>(m.pelsWidth) &&
           plat::GetScreenCaps(plat::kVertRes) == static_cast<int64_t>(m.pelsHeight) &&
           plat::GetScreenCaps(plat::kVRefresh) == static_cast<int64_t>(m.displayFrequency);
}
}  // namespace

bool DisplaySwitchInProgress() { return Switching; }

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
    // Should the process die before its restore, the next start finds the
    // mode to go back to.
    if (!IsEmptyDisplayMode(SavedDisplayMode)) plat::KeepReturnMode(SavedDisplayMode, request);
    if (plat::ApplyDisplaySettings(request) == plat::kDispChangeSuccessful) return true;
    plat::ForgetReturnMode();
    return false;
}

void RestoreDisplayMode() {
    if (IsEmptyDisplayMode(SavedDisplayMode)) return;  // nothing saved in this run
    // A restore that failed leaves the record for the next start.
    if (plat::ApplyDisplaySettings(SavedDisplayMode) == plat::kDispChangeSuccessful) plat::ForgetReturnMode();
}

void RecoverDisplayMode() {
    plat::DisplayMode returnTo, switched;
    if (!plat::FindReturnMode(returnTo, switched)) return;
    // Only a screen still in the mode that run set is put back; anything
    // else means the user or another program has changed it since. The
    // colour depth is not compared: the X screen's depth never changes, and
    // a 16-bit mode drawn by the program itself ended with it.
    BeginSwitch();
    if (!IsEmptyDisplayMode(returnTo) && !IsEmptyDisplayMode(switched) && InForce(switched) &&
        plat::TestDisplaySettings(returnTo) == plat::kDispChangeSuccessful)
        plat::ApplyDisplaySettings(returnTo);
    plat::ForgetReturnMode();
    EndSwitch(false);
}

namespace {
void ToggleDisplayModeNow() {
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
}  // namespace

void ToggleDisplayMode() {
    BeginSwitch();
    ToggleDisplayModeNow();
    EndSwitch(true);
}

void Screen_Resize() {
    if (imgOut == nullptr) return;
    if (Switching) {
        ScreenChangedMeanwhile = true;
        return;
    }
    // A switch of our own has fitted everything already.
    if (plat::ScreenWidth() == plat::SurfaceWidth(imgOut) && plat::ScreenHeight() == plat::SurfaceHeight(imgOut))
        return;
    plat::SetWindowMaximized(false);
    FitToScreen();
    ResetScene();
    plat::SetWindowMaximized(true);
}

void mnuDisp_Click() { ToggleDisplayMode(); }
