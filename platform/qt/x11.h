// The few Xlib calls of the Qt backend, kept apart: Xlib's macros (KeyPress,
// None, Bool...) clash with Qt's names, so no file that sees Qt sees Xlib.
#pragma once

namespace plat::qt::x11 {

// Whether an X server can be reached through DISPLAY right now.
bool Reachable();
// Asks the window manager to leave the window out of the taskbar and the
// pager. Set before the window is first mapped.
void SkipTaskbar(void* display, unsigned long window);
// The root window's size, read from the server (so it follows mode changes).
bool RootSize(void* display, int& width, int& height);
// Bits per pixel of the default screen's root depth.
int Depth(void* display);

}  // namespace plat::qt::x11
