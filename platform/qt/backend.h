// The Qt backend's one window and the state it shares between its files.
//
// Surfaces measure in device pixels; Qt places widgets in device-independent
// pixels. The window converts at its edges: positions handed in are divided
// by the device pixel ratio, painting maps one bitmap pixel onto one device
// pixel, and mouse positions are multiplied back.
#pragma once

#include <QImage>
#include <QPointer>
#include <QRegion>
#include <QScreen>
#include <QWidget>

#include <vector>

#include "platform/platform.h"
#include "platform/qt/x11.h"
#include "platform/raster/raster.h"

class QSocketNotifier;
class QTimer;

namespace plat::qt {

// The borderless full-screen window. It paints the visible surface and turns
// the toolkit's input into the program's handlers.
class Window : public QWidget {
public:
    Window();

protected:
    bool event(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    // None while frames go straight to the X window: Qt then paints nothing
    // and keeps no backing store image.
    QPaintEngine* paintEngine() const override;
};

struct Backend {
    Handlers handlers;
    Window* window = nullptr;
    Surface* shown = nullptr;   // the visible surface, known from its first present
    QImage frame;               // shown's bitmap, wrapped without a copy
    QTimer* timer = nullptr;
    QSocketNotifier* signalNotifier = nullptr;
    int signalPipe[2] = {-1, -1};  // written by the signal handler, read in the event loop
    // The start's proof of a display, held until Qt has opened its own
    // connection (main.cpp): an X connection (x11::OpenProbe) or the socket
    // of a Wayland compositor.
    void* probe = nullptr;
    int waylandProbe = -1;
    bool open = false;          // the window exists and has not been unloaded
    bool unloading = false;
    // The core wants the window full-screen (SetWindowMaximized), whatever
    // the window manager made of it so far, and how often KeepFullScreen
    // has asked for it again since the window last had it.
    bool fullScreen = false;
    int fullScreenAsks = 0;
    // Off Xlib, full-screen requests wait for the event loop and only the
    // last one, in fullScreen, counts (SetWindowMaximized).
    bool fullScreenPending = false;
    bool chooserOpen = false;   // the chooser runs as a popup (dialogs.cpp)
    // The monitor the window covers, or is to cover: the primary screen
    // when the window is placed, or the one a window manager put it on
    // instead. Null (the primary) again once the screens change. The scene
    // is always this monitor's size.
    QPointer<QScreen> covered;
    bool placing = false;       // MoveMainWindow is moving the window between screens
    bool wholeMonitor = false;  // and placed it over the whole covered monitor
    int placeAsks = 0;          // moves back onto the covered monitor since the window was last there
    // The screens changed, and the primary is the one to cover: until the
    // window covers another monitor for good, the last try maps it anew.
    bool retarget = false;
    // Frames put straight to the X window (present.cpp); direct.display is
    // null while Qt paints the window.
    x11::Direct direct;
    std::vector<raster::Rect> putRects;     // one direct put's rectangles, in window pixels
    std::vector<raster::Rect> insideRects;  // the same, cut to the surface, in its pixels
    // Qt follows a window's first expose with a paint of the same region,
    // which would put the whole screen twice: until the first frame after
    // the show, a filter on the native window drops the repeat of the
    // region that the window's paintEvent last put.
    QObject* exposeFilter = nullptr;
    QRegion lastPut;
};

extern Backend backend;

// Gives the keyboard focus back to the main window once a menu or dialog
// has closed. A window manager need not do it by itself: one that leaves
// windows kept out of the taskbar out of its focus fallback would leave the
// focus on nothing, and keys would no longer reach the window.
void RegainFocus();
// Asks the window manager again for the full-screen state when it took it
// away while the core wants it. weston's, when busy as the window maps,
// goes by Qt's last request before the map (Qt asks to leave full-screen
// as it places the window on show) rather than by the state the window is
// mapped with; i3 leaves full-screen when a dialog of ours takes the focus.
// At most kFullScreenAsks times in a row without getting it.
void KeepFullScreen();
constexpr int kFullScreenAsks = 3;
// Device pixels per device-independent pixel of the main window.
double PixelRatio();
// Rewraps the frame image when the visible surface's bitmap moved or changed size.
void FollowSurface();
// The screen the window covers (backend.covered, else the primary screen).
QScreen* CoveredScreen();
// Moves the full-screen window back onto the covered monitor (X11 only),
// at most kFullScreenAsks times since it was last there or the screens
// changed; false when it asked nothing.
bool MoveBack();
// At a fractional scale on X11, gives the native window the covered
// monitor's own device pixels when it is placed over the whole of it: Qt's
// logical rectangle, scaled back, misses the monitor by a pixel.
void ExactlyOnMonitor();
// The X11 display when Qt runs on xcb, else nullptr (an Xlib Display*).
void* X11Display();

// Starts putting frames straight to the X window; false when the window's
// server or visual does not allow it, and Qt goes on painting.
bool StartDirect(unsigned long window);
// Puts backend.putRects (window device pixels) of the surface s, and its
// back colour where s does not reach, onto a window of width x height.
void DirectPut(Surface* s, int width, int height);
// Sets backend.putRects to a present's rectangles of the surface s (all of
// it, or rects in its own pixels) in window pixels.
void PutRectsOf(const Surface& s, const std::vector<raster::Rect>& rects, bool all);
// Called on the rectangles of the visible surface (its own pixels) right
// before they are put to the screen; see present.cpp.
void BeforeScreen(Surface& s, const std::vector<raster::Rect>& rects);
// Hands the window back to Qt's painting, for good.
void StopDirect();

}  // namespace plat::qt
