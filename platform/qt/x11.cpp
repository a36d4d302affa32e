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

void* OpenProbe() { return XOpenDisplay(nullptr); }

void CloseProbe(void* probe) {
    if (probe) XCloseDisplay(static_cast<Display*>(probe));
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
    // Depth 24 only: at depth 32 the unused byte of our pixels would be alpha.
    if (!v || v->c_class != TrueColor || a.depth != 24) return false;
    if (v->red_mask != 0xFF0000 || v->green_mask != 0xFF00 || v->blue_mask != 0xFF) return false;
    const int hostOrder = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    return ImageByteOrder(d) == hostOrder;
}

// A segment of ours, attached to the server of one connection.
struct Segment {
    XShmSegmentInfo info{};
    Display* display = nullptr;
};

// The image header without the pixels it points at, which are not its own.
void DropImage(Direct& d) {
    auto* img = static_cast<XImage*>(d.image);
    if (!img) return;
    img->data = nullptr;
    img->obdata = nullptr;
    XDestroyImage(img);
    d.image = nullptr;
    d.imagePixels = nullptr;
    d.imageSegment = nullptr;
    d.imageWidth = d.imageHeight = 0;
}

XImage* ImageFor(Direct& d, const uint32_t* pixels, void* segment, int width, int height) {
    if (d.image && d.imagePixels == pixels && d.imageSegment == segment && d.imageWidth == width &&
        d.imageHeight == height)
        return static_cast<XImage*>(d.image);
    DropImage(d);
    auto* visual = static_cast<Visual*>(d.visual);
    char* data = reinterpret_cast<char*>(const_cast<uint32_t*>(pixels));
    const auto w = static_cast<unsigned>(width), h = static_cast<unsigned>(height);
    XImage* img = segment ? XShmCreateImage(Dpy(d), visual, static_cast<unsigned>(d.depth), ZPixmap, data,
                                            &static_cast<Segment*>(segment)->info, w, h)
                          : XCreateImage(Dpy(d), visual, static_cast<unsigned>(d.depth), ZPixmap, 0, data, w, h, 32,
                                         width * 4);
    if (!img) return nullptr;
    d.image = img;
    if (img->bits_per_pixel != 32 || img->bytes_per_line != width * 4) {
        DropImage(d);
        return nullptr;
    }
    d.imagePixels = pixels;
    d.imageSegment = segment;
    d.imageWidth = width;
    d.imageHeight = height;
    return img;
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

void* MakeShared(Direct& d, size_t bytes, void** segment) {
    *segment = nullptr;
    Display* dpy = Dpy(d);
    if (!dpy || !d.shareable || bytes == 0) return nullptr;
    auto* seg = new Segment;
    seg->info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (seg->info.shmid < 0) {
        delete seg;
        return nullptr;
    }
    void* at = shmat(seg->info.shmid, nullptr, 0);
    if (at == reinterpret_cast<void*>(-1)) {
        shmctl(seg->info.shmid, IPC_RMID, nullptr);
        delete seg;
        return nullptr;
    }
    seg->info.shmaddr = static_cast<char*>(at);
    seg->info.readOnly = True;
    XSync(dpy, False);
    caughtError = 0;
    const auto previous = XSetErrorHandler(CatchError);
    const Status attached = XShmAttach(dpy, &seg->info);
    XSync(dpy, False);
    XSetErrorHandler(previous);
    // From here the segment goes away once both sides have let go of it.
    shmctl(seg->info.shmid, IPC_RMID, nullptr);
    if (!attached || caughtError != 0) {
        shmdt(at);
        delete seg;
        d.shareable = false;  // plain puts from now on
        return nullptr;
    }
    seg->display = dpy;
    *segment = seg;
    return at;
}

void DropShared(Direct& d, void* segment) {
    auto* seg = static_cast<Segment*>(segment);
    if (!seg) return;
    if (d.imageSegment == seg) DropImage(d);
    // The server keeps its own mapping until it handles the detach, which
    // comes after every put already queued. A connection closed since has
    // detached it already.
    if (seg->display && seg->display == Dpy(d)) {
        XShmDetach(Dpy(d), &seg->info);
        XFlush(Dpy(d));
    }
    shmdt(seg->info.shmaddr);
    delete seg;
}

void Put(Direct& d, const uint32_t* pixels, void* segment, int width, int height, int sx, int sy, int x, int y,
         int w, int h) {
    auto* seg = static_cast<Segment*>(segment);
    if (seg && seg->display != Dpy(d)) return;
    XImage* img = ImageFor(d, pixels, segment, width, height);
    if (!img) return;
    auto* gc = static_cast<GC>(d.gc);
    const auto uw = static_cast<unsigned>(w), uh = static_cast<unsigned>(h);
    if (seg)
        XShmPutImage(Dpy(d), d.window, gc, img, sx, sy, x, y, uw, uh, False);
    else
        XPutImage(Dpy(d), d.window, gc, img, sx, sy, x, y, uw, uh);
}

void Fill(Direct& d, uint32_t pixel, int x, int y, int w, int h) {
    auto* gc = static_cast<GC>(d.gc);
    XSetForeground(Dpy(d), gc, pixel);
    XFillRectangle(Dpy(d), d.window, gc, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
}

void Sync(Direct& d) { XSync(Dpy(d), False); }

void Flush(Direct& d) { XFlush(Dpy(d)); }

void CloseDirect(Direct& d) {
    if (!d.display) return;
    DropImage(d);
    XFreeGC(Dpy(d), static_cast<GC>(d.gc));
    XCloseDisplay(Dpy(d));
    d = Direct{};
}

}  // namespace plat::qt::x11
