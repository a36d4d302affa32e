#include "platform/qt/x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace plat::qt::x11 {

bool Reachable() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    XCloseDisplay(d);
    return true;
}

void SkipTaskbar(void* display, unsigned long window) {
    auto* d = static_cast<Display*>(display);
    if (!d || !window) return;
    Atom state = XInternAtom(d, "_NET_WM_STATE", False);
    Atom skip[2] = {XInternAtom(d, "_NET_WM_STATE_SKIP_TASKBAR", False),
                    XInternAtom(d, "_NET_WM_STATE_SKIP_PAGER", False)};
    XChangeProperty(d, window, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(skip), 2);
    XFlush(d);
}

bool RootSize(void* display, int& width, int& height) {
    auto* d = static_cast<Display*>(display);
    if (!d) return false;
    Window root;
    int x, y;
    unsigned int w, h, border, depth;
    if (!XGetGeometry(d, DefaultRootWindow(d), &root, &x, &y, &w, &h, &border, &depth)) return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

int Depth(void* display) {
    auto* d = static_cast<Display*>(display);
    return d ? DefaultDepth(d, DefaultScreen(d)) : 0;
}

}  // namespace plat::qt::x11
