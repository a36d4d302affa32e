// What the display-mode layer (xrandr.cpp) tells the rest of the Qt backend.
#pragma once

class QString;

namespace plat::qt {

// True while an emulated 16-bit mode set through ApplyDisplaySettings is in
// force: the screen stays at its own depth, and the visible surface must be
// held to 5-6-5 precision before it is put on screen.
bool ScreenHeldTo565();

// A monitor in device pixels of the X screen, and its place in the server's
// list of monitors (-1 where the server keeps none).
struct Monitor {
    int x = 0, y = 0, width = 0, height = 0;
    int index = -1;
};
// The monitor that Qt names `name`, as the server has it now (so it follows
// mode changes before Qt hears of them): false off X11, without RandR, or
// when the server knows no lit monitor of that name.
bool MonitorRect(const QString& name, Monitor& out);

}  // namespace plat::qt
