// The few Xlib calls of the Qt backend, kept apart: Xlib's macros (KeyPress,
// None, Bool...) clash with Qt's names, so no file that sees Qt sees Xlib.
#pragma once

#include <cstdint>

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

// ------------------------------------------------------------ direct puts
// Frames go to the window straight from a staging image: a MIT-SHM image
// when the server shares memory with us, else a plain one sent over the
// wire. The pixels of the staging image are 0xFFRRGGBB words in host order.
// Everything runs on an X connection of our own, so that nothing here reads
// or swallows what Qt's connection carries. Plain types only: the backend's
// struct holds this without seeing Xlib.
struct Direct {
    void* display = nullptr;   // our Display*; null while Qt paints the window
    unsigned long window = 0;  // the window we put to
    void* visual = nullptr;    // its Visual*
    int depth = 0;
    void* gc = nullptr;        // GC
    bool shareable = false;    // MIT-SHM is there and has not failed yet
    void* image = nullptr;     // XImage* of the staging image
    void* shm = nullptr;       // its XShmSegmentInfo*; null for a plain image
    uint32_t* pixels = nullptr;
    int stride = 0;            // pixels per staging row
    int width = 0, rows = 0;   // staging image size
};

// Opens the connection to the server of Qt's display and checks that the
// window's visual takes 0x00RRGGBB words as they are: TrueColor, depth 24
// or 32, 8 bits per channel, 32 bits per pixel in host byte order. False
// (and nothing kept) when any of that does not hold.
bool OpenDirect(Direct& d, void* qtDisplay, unsigned long window);
// Makes the staging image width x rows pixels, shared where possible.
bool MakeStaging(Direct& d, int width, int rows);
// Queues a put of the staging block at (sx, sy) onto the window at (x, y).
void Put(Direct& d, int sx, int sy, int x, int y, int w, int h);
// Returns once the server has read every put queued so far, so the staging
// image may be written again. Shared memory is read by the server when it
// handles the request; a plain put carried its pixels with it.
void Settle(Direct& d);
// Sends the queued puts.
void Flush(Direct& d);
void CloseDirect(Direct& d);

}  // namespace plat::qt::x11
