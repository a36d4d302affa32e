// The floor of a frame's cost on X, which bench/measure-x.sh reports beside
// flurn: the real program's frame (its core on the headless backend, 91
// flakes: the same motion, the same merged rectangles), shown with the one
// request that a frame cannot do without. The rectangles are filled from a
// pixmap that the server already holds (the whole screen, drawn once at the
// start), so no pixel crosses to the server and nothing waits for it; then
// the 25 ms sleep of the frame loop. It draws no flakes where flurn does, and
// no toolkit runs its event loop: what is left is the floor.
//
//   x_floor        (on $DISPLAY, until a signal ends it)
#include <time.h>

#include <cstdio>
#include <vector>

#include <X11/Xlib.h>

#include "bench/heavy_scene.h"
#include "snow/draw.h"
#include "snow/flakes.h"

int main() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "x_floor: no display\n");
        return 1;
    }
    const int screen = DefaultScreen(d);
    const int w = DisplayWidth(d, screen), h = DisplayHeight(d, screen);
    XSetWindowAttributes a;
    a.override_redirect = True;
    a.background_pixel = WhitePixel(d, screen);
    const Window window = XCreateWindow(d, RootWindow(d, screen), 0, 0, static_cast<unsigned>(w),
                                        static_cast<unsigned>(h), 0, CopyFromParent, InputOutput, CopyFromParent,
                                        CWOverrideRedirect | CWBackPixel, &a);
    XMapWindow(d, window);
    const Pixmap background = XCreatePixmap(d, window, static_cast<unsigned>(w), static_cast<unsigned>(h),
                                            static_cast<unsigned>(DefaultDepth(d, screen)));
    XGCValues v;
    v.foreground = WhitePixel(d, screen);
    v.graphics_exposures = False;
    const GC white = XCreateGC(d, background, GCForeground | GCGraphicsExposures, &v);
    XFillRectangle(d, background, white, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
    v.fill_style = FillTiled;
    v.tile = background;
    const GC tile = XCreateGC(d, window, GCGraphicsExposures | GCFillStyle | GCTile, &v);
    XSync(d, False);

    StartHeavyScene(w, h);
    std::vector<XRectangle> boxes;
    const timespec frameSleep{0, 25'000'000};
    for (;;) {
        MoveFlakes();
        DrawFlakes();
        boxes.clear();
        for (const plat::raster::Rect& r : plat::headless::Get().presentedRects)
            boxes.push_back({static_cast<short>(r.x), static_cast<short>(r.y), static_cast<unsigned short>(r.w),
                             static_cast<unsigned short>(r.h)});
        XFillRectangles(d, window, tile, boxes.data(), static_cast<int>(boxes.size()));
        XFlush(d);
        nanosleep(&frameSleep, nullptr);
    }
}
