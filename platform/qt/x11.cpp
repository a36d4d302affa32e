#include "platform/qt/x11.h"

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdio>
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

void FullScreenMonitors(void* display, unsigned long window, int monitor) {
    auto* d = static_cast<Display*>(display);
    if (!d || !window || monitor < 0) return;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(d, "_NET_WM_FULLSCREEN_MONITORS", False);
    e.xclient.format = 32;
    for (int i = 0; i < 4; ++i) e.xclient.data.l[i] = monitor;  // top, bottom, left, right edges
    e.xclient.data.l[4] = 1;  // from a normal application
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(d);
}

void PlaceWindow(void* display, unsigned long window, int x, int y, int width, int height) {
    auto* d = static_cast<Display*>(display);
    if (!d || !window || width <= 0 || height <= 0) return;
    XMoveResizeWindow(d, window, x, y, static_cast<unsigned int>(width), static_cast<unsigned int>(height));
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

static_assert(sizeof(Rect16) == sizeof(XRectangle) && offsetof(Rect16, w) == offsetof(XRectangle, width));

// How long Wait waits for the server at most. It answers within a frame;
// one that does not (stopped, or held by another client's server grab) gets
// no more than this, after which the frame goes on without it, at worst
// showing part of the next frame early.
constexpr int kWaitMs = 2000;

int caughtError = 0;
int CatchError(Display*, XErrorEvent* e) {
    if (caughtError == 0) caughtError = e->error_code;
    return 0;
}

// Makes the requests that run queues and returns the first error they met
// (0: none), with every error of theirs kept from Xlib's handler.
template <typename Run>
int Checked(Display* d, Run run) {
    XSync(d, False);
    caughtError = 0;
    const auto previous = XSetErrorHandler(CatchError);
    run();
    XSync(d, False);
    XSetErrorHandler(previous);
    return caughtError;
}

bool TakesRgbWords(Display* d, const XWindowAttributes& a) {
    const Visual* v = a.visual;
    // Depth 24 only: at depth 32 the unused byte of our pixels would be alpha.
    if (!v || v->c_class != TrueColor || a.depth != 24) return false;
    if (v->red_mask != 0xFF0000 || v->green_mask != 0xFF00 || v->blue_mask != 0xFF) return false;
    const int hostOrder = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    return ImageByteOrder(d) == hostOrder;
}

// Whether the server makes pixmaps over our segments in the layout of our
// pixels (ZPixmap, 32 bits a pixel at depth 24).
bool SharesPixmaps(Display* d) {
    int major = 0, minor = 0;
    Bool pixmaps = False;
    if (!XShmQueryVersion(d, &major, &minor, &pixmaps) || !pixmaps || XShmPixmapFormat(d) != ZPixmap) return false;
    int n = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(d, &n);
    bool words = false;
    for (int i = 0; i < n; ++i)
        if (formats[i].depth == 24) words = formats[i].bits_per_pixel == 32;
    if (formats) XFree(formats);
    return words;
}

// A segment of ours, attached to the server of one connection.
struct Segment {
    XShmSegmentInfo info{};
    Display* display = nullptr;
};

// The size of the kernel's huge pages, 0 when it has none.
size_t HugePageSize() {
    FILE* f = std::fopen("/proc/meminfo", "r");
    if (!f) return 0;
    char line[128];
    size_t kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "Hugepagesize: %zu kB", &kb) == 1) break;
    std::fclose(f);
    return kb * 1024;
}

// A new private segment of at least bytes: on huge pages where the
// administrator reserved enough of them (a frame then touches a few pages
// of the segment rather than one for every row of each flake), else on
// ordinary pages; the kernel refuses huge pages when none are reserved
// (Debian's default) or free, and the segment falls back to small ones.
int NewSegment(size_t bytes) {
    if (const size_t huge = HugePageSize()) {
        const int id = shmget(IPC_PRIVATE, (bytes + huge - 1) / huge * huge, IPC_CREAT | SHM_HUGETLB | 0600);
        if (id >= 0) return id;
    }
    return shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
}

// The pixmap over the segment and the GC that tiles with it go together:
// the GC holds the pixmap, and the pixmap the server's mapping of the segment.
void DropPixmap(Direct& d) {
    if (d.tileGc) XFreeGC(Dpy(d), static_cast<GC>(d.tileGc));
    if (d.pixmap) XFreePixmap(Dpy(d), d.pixmap);
    d.tileGc = nullptr;
    d.pixmap = 0;
}

// The image header without the pixels it points at, which are not its own,
// and the pixmap over the same pixels with it.
void DropImage(Direct& d) {
    DropPixmap(d);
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

// The GC that tiles the window with a pixmap over the pixels of the image
// that ImageFor has just made or kept for the same bitmap (a new image
// drops the pixmap of the old one), its top-left pixel at (left, top) of
// the window; null when the server makes no such pixmap.
GC TileFor(Direct& d, const uint32_t* pixels, Segment* seg, int width, int height, int left, int top) {
    Display* dpy = Dpy(d);
    if (!d.pixmap) {
        char* at = reinterpret_cast<char*>(const_cast<uint32_t*>(pixels));
        Pixmap pixmap = 0;
        const int error = Checked(dpy, [&] {
            pixmap = XShmCreatePixmap(dpy, d.window, at, &seg->info, static_cast<unsigned>(width),
                                      static_cast<unsigned>(height), static_cast<unsigned>(d.depth));
        });
        if (error != 0) {
            // Refused after all (a segment the server may not write, no
            // memory for the pixmap): puts from the segment from now on.
            d.sharedPixmaps = false;
            return nullptr;
        }
        XGCValues values;
        values.graphics_exposures = False;
        values.fill_style = FillTiled;
        values.tile = pixmap;
        values.ts_x_origin = left;
        values.ts_y_origin = top;
        d.tileGc = XCreateGC(dpy, d.window, GCGraphicsExposures | GCFillStyle | GCTile | GCTileStipXOrigin |
                                                GCTileStipYOrigin, &values);
        d.pixmap = pixmap;
        d.tileX = left;
        d.tileY = top;
    }
    auto* gc = static_cast<GC>(d.tileGc);
    if (d.tileX != left || d.tileY != top) {
        XSetTSOrigin(dpy, gc, left, top);
        d.tileX = left;
        d.tileY = top;
    }
    return gc;
}

// Whether the awaited request has been handled, reading at most once from
// the connection, without blocking, and only when what has been read so far
// does not tell. Any event or error read carries the number of the last
// request the server handled, so a request that failed (and sends no
// completion) counts too. What has come in is dropped: the connection asks
// for no events, and the completions carry nothing more.
bool Handled(Direct& d) {
    Display* dpy = Dpy(d);
    const auto done = [&] { return static_cast<long>(LastKnownRequestProcessed(dpy) - d.awaited) >= 0; };
    if (!done()) XEventsQueued(dpy, QueuedAfterReading);
    XEvent ev;
    for (int n = XEventsQueued(dpy, QueuedAlready); n > 0; --n) XNextEvent(dpy, &ev);
    if (done()) d.awaited = 0;
    return d.awaited == 0;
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
    out.sharedPixmaps = out.shareable && SharesPixmaps(d);
    return true;
}

void* MakeShared(Direct& d, size_t bytes, void** segment) {
    *segment = nullptr;
    Display* dpy = Dpy(d);
    if (!dpy || !d.shareable || bytes == 0) return nullptr;
    auto* seg = new Segment;
    seg->info.shmid = NewSegment(bytes);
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
    // A pixmap over the segment needs it writable by the server, which
    // never writes it: nothing draws into that pixmap.
    seg->info.readOnly = d.sharedPixmaps ? False : True;
    Status attached = 0;
    const int error = Checked(dpy, [&] { attached = XShmAttach(dpy, &seg->info); });
    // From here the segment goes away once both sides have let go of it.
    shmctl(seg->info.shmid, IPC_RMID, nullptr);
    if (!attached || error != 0) {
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
    // comes after every request already queued. A connection closed since has
    // detached it already.
    if (seg->display && seg->display == Dpy(d)) {
        XShmDetach(Dpy(d), &seg->info);
        XFlush(Dpy(d));
    }
    shmdt(seg->info.shmaddr);
    delete seg;
}

bool Show(Direct& d, const uint32_t* pixels, void* segment, int width, int height, int left, int top,
          const std::vector<raster::Rect>& rects) {
    Display* dpy = Dpy(d);
    auto* seg = static_cast<Segment*>(segment);
    if (rects.empty() || (seg && seg->display != dpy)) return false;
    if (d.awaited) Handled(d);  // completions of a Show nobody waited for
    XImage* img = ImageFor(d, pixels, segment, width, height);
    if (!img) return false;
    GC tile = seg && d.sharedPixmaps ? TileFor(d, pixels, seg, width, height, left, top) : nullptr;
    if (tile) {
        // One request for the whole frame: the window's rectangles filled
        // with the pixmap that is the surface, lying where the surface lies.
        d.boxes.clear();
        for (const raster::Rect& r : rects)
            d.boxes.push_back({static_cast<int16_t>(left + r.x), static_cast<int16_t>(top + r.y),
                               static_cast<uint16_t>(r.w), static_cast<uint16_t>(r.h)});
        XFillRectangles(dpy, d.window, tile, reinterpret_cast<XRectangle*>(d.boxes.data()),
                        static_cast<int>(d.boxes.size()));
        // A fill sends no completion event; a put of one pixel that the fill
        // has just drawn, the same again, sends it once the fill is done.
        const raster::Rect& r = rects.front();
        d.awaited = NextRequest(dpy);
        XShmPutImage(dpy, d.window, static_cast<GC>(d.gc), img, r.x, r.y, left + r.x, top + r.y, 1, 1, True);
    } else {
        for (size_t i = 0; i < rects.size(); ++i) {
            const raster::Rect& r = rects[i];
            const auto w = static_cast<unsigned>(r.w), h = static_cast<unsigned>(r.h);
            if (!seg) {
                XPutImage(dpy, d.window, static_cast<GC>(d.gc), img, r.x, r.y, left + r.x, top + r.y, w, h);
                continue;
            }
            // The last put of the frame sends the completion event.
            const bool last = i + 1 == rects.size();
            if (last) d.awaited = NextRequest(dpy);
            XShmPutImage(dpy, d.window, static_cast<GC>(d.gc), img, r.x, r.y, left + r.x, top + r.y, w, h,
                         last ? True : False);
        }
    }
    XFlush(dpy);
    return seg != nullptr;
}

void Fill(Direct& d, uint32_t pixel, int x, int y, int w, int h) {
    auto* gc = static_cast<GC>(d.gc);
    XSetForeground(Dpy(d), gc, pixel);
    XFillRectangle(Dpy(d), d.window, gc, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
}

void Wait(Direct& d) {
    Display* dpy = Dpy(d);
    if (!dpy || !d.awaited) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!Handled(d)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            d.awaited = 0;  // see kWaitMs
            return;
        }
        // A server that goes away makes the connection readable: the next
        // read finds it closed and Xlib's I/O error handler takes over.
        pollfd p{ConnectionNumber(dpy), POLLIN, 0};
        poll(&p, 1, static_cast<int>(left.count()) + 1);
    }
}

void Flush(Direct& d) { XFlush(Dpy(d)); }

void CloseDirect(Direct& d) {
    if (!d.display) return;
    DropImage(d);
    XFreeGC(Dpy(d), static_cast<GC>(d.gc));
    XCloseDisplay(Dpy(d));
    d = Direct{};
}

}  // namespace plat::qt::x11
