// What the display-mode layer (xrandr.cpp) tells the rest of the Qt backend.
#pragma once

namespace plat::qt {

// True while an emulated 16-bit mode set through ApplyDisplaySettings is in
// force: the screen stays at its own depth, and the visible surface must be
// held to 5-6-5 precision before it is put on screen.
bool ScreenHeldTo565();

}  // namespace plat::qt
