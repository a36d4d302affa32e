// The scene of a frame measurement: the start sequence's pieces that shape a
// frame, on the headless backend. The window and its surfaces at the screen's
// size, the white field, 91 flakes scattered from a fixed seed.
#pragma once

#include "app/form.h"
#include "platform/headless/headless.h"
#include "platform/platform.h"
#include "scene/scene.h"
#include "snow/level.h"

inline void StartHeavyScene(int w, int h) {
    plat::headless::Reset(w, h);
    plat::headless::Get().windowOpen = true;
    plat::headless::Get().keepScreen = false;
    plat::SeedRandom(1);
    EnsureFormLoaded();  // creates Form1 once per process
    Form_Load();         // fits the window and its surfaces to this screen
    SetBackColorMode(0);
    SetSnowLevel(1);
    ResetScene();
}
