#include "app/form.h"

#include "assets/assets.h"
#include "display/display.h"
#include "platform/platform.h"
#include "scene/scene.h"
#include "settings/settings.h"
#include "snow/blizzard.h"
#include "snow/draw.h"
#include "snow/flakes.h"
#include "ui/menu.h"

plat::Surface* imgOut = nullptr;
plat::Surface* imgWork = nullptr;
plat::Surface* imgBg = nullptr;
plat::Surface* imgFlurn_1c = nullptr;
plat::Surface* imgFlurn_1m = nullptr;

namespace {
constexpr plat::Color kWhite = 0xFFFFFF;
constexpr int kTimer1Interval = 2000;

bool UnloadDeferred = false;

void OnUnload() {
    // A close that comes in while a display switch waits for the screen to
    // settle (a signal, the window manager) waits until the switch is over.
    if (DisplaySwitchInProgress()) {
        UnloadDeferred = true;
        return;
    }
    int cancel = 0;  // an unload is never refused
    Form_Unload(cancel);
}

// Form1 as it is defined, before Form_Load fits it to the screen.
void CreateForm1() {
    if (!plat::CreateMainWindow()) plat::EndProcess();
    plat::SetHandlers({imgOut_KeyDown, imgOut_MouseDown, OnUnload, Timer1_Timer, Screen_Resize});
    plat::SetTimerInterval(kTimer1Interval);
    imgWork = plat::CreateSurface(false);
    plat::SetBackColor(imgWork, kWhite);
    imgBg = plat::CreateSurface(false);
    plat::SetBackColor(imgBg, kWhite);
    imgFlurn_1m = plat::CreateSurface(false);
    plat::SetPicture(imgFlurn_1m, plat::DecodeBmp(kMaskStripBmp, kMaskStripBmpSize));
    imgFlurn_1c = plat::CreateSurface(false);
    plat::SetPicture(imgFlurn_1c, plat::DecodeBmp(kColorStripBmp, kColorStripBmpSize));
    imgOut = plat::CreateSurface(true);
    plat::SetBackColor(imgOut, kWhite);
}
}  // namespace

void EnsureFormLoaded() {
    static bool loaded = false;
    if (loaded) return;
    loaded = true;
    CreateForm1();
    Form_Load();
}

void Form_Load() {
    plat::SetWindowMaximized(true);
    plat::MoveMainWindow(0, 0, plat::ScreenWidth(), plat::ScreenHeight());
    // imgBg and the strips keep their places; auto-size fits them to their
    // pictures.
    plat::MoveSurface(imgWork, 0, 0, plat::ScreenWidth(), plat::ScreenHeight());
    plat::MoveSurface(imgOut, 0, 0, plat::ScreenWidth(), plat::ScreenHeight());
}

void imgOut_KeyDown(int /*KeyCode*/, int /*Shift*/) { plat::UnloadMainWindow(); }

void RunDeferredUnload() {
    if (!UnloadDeferred) return;
    UnloadDeferred = false;
    int cancel = 0;
    Form_Unload(cancel);
}

void Form_Unload(int& /*Cancel*/) {
    RestoreDisplayMode();
    SaveSettings();
    plat::EndProcess();
}

void StartProgram() {
    if (plat::OtherInstanceRunning()) plat::EndProcess();
    LoadSettings();
    // A run killed while switched left the screen in its mode.
    RecoverDisplayMode();
    ToggleDisplayMode();
    SetBackColorMode(BackColorMode);
    ResetScene();
    // Every draw of the start came from the fixed initial state, so the same
    // settings on the same screen scatter the same snow; the motion differs
    // from the first frame on.
    plat::Randomize();
    plat::ShowMainWindow();
}

bool RunFrame() {
    if (plat::PumpEvents() == 0) return false;
    MoveFlakes();
    DrawFlakes();
    plat::Sleep(kFrameSleepMs);
    return true;
}

void Main() {
    StartProgram();
    while (RunFrame()) {
    }
}
