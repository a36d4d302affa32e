// The few Xlib calls of the Qt backend, kept apart: Xlib's macros (KeyPress,
// None, Bool...) clash with Qt's names, so no file that sees Qt sees Xlib.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/raster/raster.h"

namespace plat::qt::x11 {

// One rectangle of a request, laid out as Xlib's XRectangle (x11.cpp checks).
struct Rect16 {
    int16_t x, y;
    uint16_t w, h;
};

// A connection to the X server on DISPLAY (an Xlib Display*), or null when
// none can be made now. It is the start's proof that the server is there,
// and must stay open until Qt's own connection is: a server started without
// -noreset resets when its last client leaves, and drops a connection that
// arrives meanwhile, which Qt answers with an abort.
void* OpenProbe();
void CloseProbe(void* probe);
// Asks the window manager to leave the window out of the taskbar and the
// pager. Set before the window is first mapped.
void SkipTaskbar(void* display, unsigned long window);
// Asks the window manager to spread the full-screen window over the one
// monitor of that index in its list (the server's Xinerama order), for
// managers that honour _NET_WM_FULLSCREEN_MONITORS. Others ignore it.
void FullScreenMonitors(void* display, unsigned long window, int monitor);
// Places a top-level window at a rectangle of device pixels of the root.
void PlaceWindow(void* display, unsigned long window, int x, int y, int width, int height);
// The root window's size, read from the server (so it follows mode changes).
bool RootSize(void* display, int& width, int& height);
// Bits per pixel of the default screen's root depth.
int Depth(void* display);

// ------------------------------------------------------------ direct puts
// Frames go to the window straight from the visible surface's pixels. With
// MIT-SHM those live in a segment the server reads: where the server makes
// pixmaps over such segments, one pixmap over the surface tiles the frame's
// rectangles onto the window in one request; elsewhere one shared-memory put
// per rectangle does. Without MIT-SHM a plain put sends the pixels over the
// wire. The pixels are 0x00RRGGBB words in host order, which is what a
// TrueColor visual of depth 24 takes as it is. Everything runs on an X
// connection of our own, so that nothing here reads or swallows what Qt's
// connection carries. Plain types only: the backend's struct holds this
// without seeing Xlib.
struct Direct {
    void* display = nullptr;   // our Display*; null while Qt paints the window
    unsigned long window = 0;  // the window we put to
    void* visual = nullptr;    // its Visual*
    int depth = 0;
    void* gc = nullptr;        // GC
    bool shareable = false;    // MIT-SHM is there and has not failed yet
    bool sharedPixmaps = false;  // and the server makes pixmaps over our segments
    // The request whose completion event says the server has read the
    // segment for everything shown so far; 0 when nothing is awaited.
    unsigned long awaited = 0;
    // The image header over the pixels last put (XImage*), and what it describes.
    void* image = nullptr;
    const void* imagePixels = nullptr;
    void* imageSegment = nullptr;
    int imageWidth = 0, imageHeight = 0;
    // The pixmap over the same pixels as the image, and the GC that tiles
    // with it from (tileX, tileY) of the window.
    unsigned long pixmap = 0;
    void* tileGc = nullptr;
    int tileX = 0, tileY = 0;
    std::vector<Rect16> boxes;  // one tiled fill's rectangles, in window pixels
};

// Opens the connection to the server of Qt's display and checks that the
// window's visual takes 0x00RRGGBB words as they are: TrueColor, depth 24,
// 8 bits per channel, 32 bits per pixel in host byte order. False (and
// nothing kept) when any of that does not hold.
bool OpenDirect(Direct& d, void* qtDisplay, unsigned long window);
// A segment of at least bytes that the server shares with us, or null (no
// MIT-SHM, a server on another machine, no segment to be had). segment
// receives what names it to Show and DropShared.
void* MakeShared(Direct& d, size_t bytes, void** segment);
// Lets go of a segment; the server keeps reading it for the requests already
// queued, and frees it after.
void DropShared(Direct& d, void* segment);
// Shows rects (in the bitmap's own pixels) of a bitmap of width x height
// pixels (in the segment, when segment is not null) whose top-left corner
// lies at (left, top) of the window, and sends the requests. True when the
// server reads the pixels after this returns: Wait before they change.
bool Show(Direct& d, const uint32_t* pixels, void* segment, int width, int height, int left, int top,
          const std::vector<raster::Rect>& rects);
// Queues a fill of the window's rectangle with one pixel value.
void Fill(Direct& d, uint32_t pixel, int x, int y, int w, int h);
// Returns once the server has read the segment for every Show so far: when
// the completion event of the last one is in. Reads what has come without
// blocking when it is in already, and never waits longer than a bound.
void Wait(Direct& d);
// Sends what is queued.
void Flush(Direct& d);
void CloseDirect(Direct& d);

}  // namespace plat::qt::x11
