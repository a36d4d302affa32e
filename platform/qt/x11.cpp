#include "platform/qt/x11.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <bit>
#include <cstdlib>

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

// ------------------------------------------------------------ direct puts

namespace {

Display* Dpy(const Direct& d) { return static_cast<Display*>(d.display); }

int caughtError = 0;
int CatchError(Display*, XErrorEvent* e) {
    if (caughtError == 0) caughtError = e->error_code;
    return 0;
}

bool TakesRgbWords(Display* d, const XWindowAttributes& a) {
    const Visual* v = a.visual;
    if (!v || v->c_class != TrueColor || (a.depth != 24 && a.depth != 32)) return false;
    if (v->red_mask != 0xFF0000 || v->green_mask != 0xFF00 || v->blue_mask != 0xFF) return false;
    const int hostOrder = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    return ImageByteOrder(d) == hostOrder;
}

// Attaches a segment for img to the server; false when the server cannot
// (a display reached over the network, say) or the segment cannot be made.
bool AttachShared(Display* d, XImage* img, XShmSegmentInfo* info) {
    info->shmid = shmget(IPC_PRIVATE, static_cast<size_t>(img->bytes_per_line) * img->height, IPC_CREAT | 0600);
    if (info->shmid < 0) return false;
    void* at = shmat(info->shmid, nullptr, 0);
    if (at == reinterpret_cast<void*>(-1)) {
        shmctl(info->shmid, IPC_RMID, nullptr);
        return false;
    }
    info->shmaddr = img->data = static_cast<char*>(at);
    info->readOnly = True;
    XSync(d, False);
    caughtError = 0;
    const auto previous = XSetErrorHandler(CatchError);
    const Status attached = XShmAttach(d, info);
    XSync(d, False);
    XSetErrorHandler(previous);
    // From here the segment goes away once both sides have let go of it.
    shmctl(info->shmid, IPC_RMID, nullptr);
    if (attached && caughtError == 0) return true;
    shmdt(at);
    img->data = nullptr;
    return false;
}

void DropStaging(Direct& d) {
    auto* img = static_cast<XImage*>(d.image);
    if (!img) return;
    if (auto* info = static_cast<XShmSegmentInfo*>(d.shm)) {
        // The server keeps its own mapping until it handles the detach,
        // which comes after every put already queued.
        XShmDetach(Dpy(d), info);
        shmdt(info->shmaddr);
        img->data = nullptr;
        img->obdata = nullptr;  // XDestroyImage would free it
        delete info;
    }
    XDestroyImage(img);  // frees a plain image's pixels too
    d.image = d.shm = nullptr;
    d.pixels = nullptr;
    d.stride = d.width = d.rows = 0;
}

}  // namespace

bool OpenDirect(Direct& out, void* qtDisplay, unsigned long window) {
    auto* qd = static_cast<Display*>(qtDisplay);
    if (!qd || !window) return false;
    // The window was made on Qt's connection; once this round trip is back
    // the server knows it, whichever connection asks next.
    XSync(qd, False);
    Display* d = XOpenDisplay(DisplayString(qd));
    if (!d) return false;
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, window, &a) || !TakesRgbWords(d, a)) {
        XCloseDisplay(d);
        return false;
    }
    XGCValues values;
    values.graphics_exposures = False;
    out = Direct{};
    out.display = d;
    out.window = window;
    out.visual = a.visual;
    out.depth = a.depth;
    out.gc = XCreateGC(d, window, GCGraphicsExposures, &values);
    out.shareable = XShmQueryExtension(d);
    return true;
}

bool MakeStaging(Direct& d, int width, int rows) {
    DropStaging(d);
    Display* dpy = Dpy(d);
    auto* visual = static_cast<Visual*>(d.visual);
    const auto w = static_cast<unsigned>(width), h = static_cast<unsigned>(rows);
    XImage* img = nullptr;
    if (d.shareable) {
        auto* info = new XShmSegmentInfo{};
        img = XShmCreateImage(dpy, visual, static_cast<unsigned>(d.depth), ZPixmap, nullptr, info, w, h);
        if (img && AttachShared(dpy, img, info)) {
            d.shm = info;
        } else {
            if (img) {
                img->obdata = nullptr;  // ours, not XDestroyImage's to free
                XDestroyImage(img);
            }
            img = nullptr;
            delete info;
            d.shareable = false;  // plain images from now on
        }
    }
    if (!img) {
        img = XCreateImage(dpy, visual, static_cast<unsigned>(d.depth), ZPixmap, 0, nullptr, w, h, 32, 0);
        if (img) img->data = static_cast<char*>(std::malloc(static_cast<size_t>(img->bytes_per_line) * h));
        if (img && !img->data) {
            XDestroyImage(img);
            img = nullptr;
        }
    }
    if (!img) return false;
    d.image = img;
    if (img->bits_per_pixel != 32) {
        DropStaging(d);
        return false;
    }
    d.pixels = reinterpret_cast<uint32_t*>(img->data);
    d.stride = img->bytes_per_line / 4;
    d.width = width;
    d.rows = rows;
    return true;
}

void Put(Direct& d, int sx, int sy, int x, int y, int w, int h) {
    auto* img = static_cast<XImage*>(d.image);
    auto* gc = static_cast<GC>(d.gc);
    const auto uw = static_cast<unsigned>(w), uh = static_cast<unsigned>(h);
    if (d.shm)
        XShmPutImage(Dpy(d), d.window, gc, img, sx, sy, x, y, uw, uh, False);
    else
        XPutImage(Dpy(d), d.window, gc, img, sx, sy, x, y, uw, uh);
}

void Settle(Direct& d) {
    if (d.shm) XSync(Dpy(d), False);
}

void Flush(Direct& d) { XFlush(Dpy(d)); }

void CloseDirect(Direct& d) {
    if (!d.display) return;
    DropStaging(d);
    XFreeGC(Dpy(d), static_cast<GC>(d.gc));
    XCloseDisplay(Dpy(d));
    d = Direct{};
}

}  // namespace plat::qt::x11
