// The direct present on Wayland: frames go from the visible surface into
// buffers of our own in shared memory (wl_shm, XRGB8888: opaque, the
// surface's own 0x00RRGGBB words), attached to the window's wl_surface with
// the frame's rectangles as its damage, one commit a frame. Qt keeps the
// window, its input and its shell role; it paints nothing of it.
#pragma once

#include <vector>

#include "platform/platform.h"
#include "platform/raster/raster.h"

class QWindow;

namespace plat::qt::wl {

// Before Qt starts: keeps Qt's Wayland plugin from loading its EGL client
// buffer integration (and with it the GL drivers), which nothing here uses.
void KeepOpenGlOut();
// Whether a message of Qt's is the warning that the integration kept out
// above was not loaded: expected, so not passed on.
bool IsOwnWarning(const char* category, const char* text);

// Starts presenting straight to the window, a Qt window on Wayland; false
// (and one line on stderr saying why, where Wayland runs) when that cannot
// be set up, and Qt goes on painting.
bool Start(QWindow* window);
// Whether frames go straight to the window.
bool Active();
// Presents rects (window device pixels; merged and clipped here) of the
// surface s (null: nothing presented yet, white). Returns false when the
// direct present has just stopped for good (see Stop): the caller hands the
// frame to Qt's painting.
bool Present(QWindow* window, Surface* s, std::vector<raster::Rect>& rects);
// The same for an expose: puts rects only while no frame of ours is on the
// window's surface (the compositor keeps the last one).
bool Expose(QWindow* window, Surface* s, std::vector<raster::Rect>& rects);
// Hands the window back to Qt's painting, for good.
void Stop();

}  // namespace plat::qt::wl
