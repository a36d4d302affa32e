// The main window, its timer, the event pump and the present of the visible
// surface.
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QBitmap>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QWindow>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>
#include <cmath>
#include <utility>
#include <vector>

#include "assets/assets.h"
#include "platform/common/cursor.h"
#include "platform/qt/backend.h"
#include "platform/qt/wayland.h"
#include "platform/qt/x11.h"
#include "platform/qt/xrandr.h"
#include "platform/raster/rgb565.h"

namespace plat::qt {

Backend backend;

namespace {

// Builds the pointer from a monochrome cursor file. Windows shows AND=1
// XOR=0 as transparent, AND=0 as black or white by XOR, AND=1 XOR=1 as
// inverted; Qt's bitmap/mask pairs say the same with mask = !AND and
// bitmap = !(AND ^ XOR).
QCursor CursorFromFile(const unsigned char* data, size_t size) {
    cursor::Image image;
    if (!cursor::Parse(data, size, image)) return QCursor(Qt::BlankCursor);
    std::vector<uchar> bits(image.andMask.size()), mask(image.andMask.size());
    for (size_t i = 0; i < bits.size(); ++i) {
        bits[i] = static_cast<uchar>(~(image.andMask[i] ^ image.xorMask[i]));
        mask[i] = static_cast<uchar>(~image.andMask[i]);
    }
    const QSize dims(image.width, image.height);
    return QCursor(QBitmap::fromData(dims, bits.data(), QImage::Format_Mono),
                   QBitmap::fromData(dims, mask.data(), QImage::Format_Mono), image.hotX, image.hotY);
}

// Shift, Ctrl and Alt as the bits 1, 2 and 4.
int ShiftMask(Qt::KeyboardModifiers m) {
    return (m & Qt::ShiftModifier ? 1 : 0) | (m & Qt::ControlModifier ? 2 : 0) | (m & Qt::AltModifier ? 4 : 0);
}

int ButtonMask(Qt::MouseButton b) {
    switch (b) {
    case Qt::LeftButton: return 1;
    case Qt::RightButton: return 2;
    case Qt::MiddleButton: return 4;
    default: return 0;
    }
}

// The device-independent rectangle that covers a rectangle of device pixels.
QRect ToLogical(const QRect& device, double ratio) {
    if (ratio == 1.0) return device;
    const int x0 = static_cast<int>(std::floor(device.x() / ratio));
    const int y0 = static_cast<int>(std::floor(device.y() / ratio));
    const int x1 = static_cast<int>(std::ceil((device.x() + device.width()) / ratio));
    const int y1 = static_cast<int>(std::ceil((device.y() + device.height()) / ratio));
    return QRect(x0, y0, x1 - x0, y1 - y0);
}

// The device pixels that a device-independent rectangle covers.
raster::Rect ToDevice(const QRect& logical, double ratio) {
    const int x0 = static_cast<int>(std::floor(logical.x() * ratio));
    const int y0 = static_cast<int>(std::floor(logical.y() * ratio));
    const int x1 = static_cast<int>(std::ceil((logical.x() + logical.width()) * ratio));
    const int y1 = static_cast<int>(std::ceil((logical.y() + logical.height()) * ratio));
    return {x0, y0, x1 - x0, y1 - y0};
}

// The window's size in device pixels, as its X window has it.
QSize DeviceSize(const QWidget& w) {
    const double ratio = w.devicePixelRatioF();
    return {static_cast<int>(std::ceil(w.width() * ratio)), static_cast<int>(std::ceil(w.height() * ratio))};
}

// Puts backend.putRects straight onto the window as it is now: its native
// window (should Qt have made it anew) at its size in device pixels.
void PutToWindow(QWidget& w, Surface* s) {
    backend.direct.window = static_cast<unsigned long>(w.winId());
    const QSize size = DeviceSize(w);
    DirectPut(s, size.width(), size.height());
}

// Asks Qt for the main window's full-screen state on or off, keeping its others.
void ApplyFullScreen(bool on) {
    Qt::WindowStates state = backend.window->windowState();
    backend.window->setWindowState(on ? state | Qt::WindowFullScreen : state & ~Qt::WindowFullScreen);
}

// A pixel of a surface (0x00RRGGBB) as a QColor.
QColor ToQColor(uint32_t pixel) { return QColor::fromRgb(pixel | 0xFF000000u); }

// A screen's rectangle in device pixels. On X11 the server is asked: it
// knows a monitor's new size at once after a mode change, before Qt has
// heard of it, and its device pixels are exact where Qt's logical geometry
// was rounded at a fractional scale. With one screen and no monitor of that
// name (no RandR), the root window is the screen. Elsewhere Qt's geometry,
// scaled once.
QRect DeviceRect(QScreen* screen, int* monitorIndex = nullptr) {
    if (monitorIndex) *monitorIndex = -1;
    Monitor m;
    if (X11Display() && MonitorRect(screen->name(), m)) {
        if (monitorIndex) *monitorIndex = m.index;
        return {m.x, m.y, m.width, m.height};
    }
    if (QGuiApplication::screens().size() == 1) {
        int w = 0, h = 0;
        if (x11::RootSize(X11Display(), w, h)) return {0, 0, w, h};
    }
    const double ratio = screen->devicePixelRatio();
    const QRect g = screen->geometry();
    return {g.x(), g.y(), static_cast<int>(std::lround(g.width() * ratio)),
            static_cast<int>(std::lround(g.height() * ratio))};
}

QSize ScreenSize() {
    QScreen* screen = CoveredScreen();
    return screen ? DeviceRect(screen).size() : QSize(0, 0);
}

// Tells a window manager that honours it which monitor the full-screen
// window is to cover (X11 only; the window must be mapped).
void AskForMonitor(QScreen* screen) {
    if (!backend.window || !backend.window->isVisible() || !X11Display() || !screen) return;
    int index = -1;
    DeviceRect(screen, &index);
    x11::FullScreenMonitors(X11Display(), static_cast<unsigned long>(backend.window->winId()), index);
}

// Drops a paint or expose of the native window that only repeats the
// region the window has just put (Qt sends both an expose and a paint of
// it when a window is first shown): nothing was presented in between, so
// the screen already shows it. Only a put counts, not a region the filter
// has let through: Qt may take in a paint of the native window without
// painting the window (seen under weston 14's Xwayland: an expose of the
// top-left 640 x 480, put, then a paint of the whole window that never
// reached paintEvent, then the expose of the whole window, which must not
// be taken for a repeat of it). Lives from the window's creation to the
// first frame after its show.
class RepeatedExposeFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject*, QEvent* e) override {
        QRegion region;
        if (e->type() == QEvent::Expose) {
            // Still the region the server exposed; Qt 6 only prefers the
            // paint event that may follow.
            QT_WARNING_PUSH
            QT_WARNING_DISABLE_DEPRECATED
            region = static_cast<QExposeEvent*>(e)->region();
            QT_WARNING_POP
        } else if (e->type() == QEvent::Paint)
            region = static_cast<QPaintEvent*>(e)->region();
        else
            return false;
        return backend.direct.display && !region.isEmpty() && region == backend.lastPut;
    }
};

}  // namespace

// How long a window manager gets to put the window back where it was asked.
constexpr int kPlacedMs = 1000;
void ComeBack();

QScreen* CoveredScreen() {
    QScreen* s = backend.covered;
    if (s && QGuiApplication::screens().contains(s)) return s;
    return QGuiApplication::primaryScreen();
}

// X11 only: a Wayland compositor places windows itself.
bool MoveBack() {
    Window* w = backend.window;
    if (!w || !backend.open || !backend.fullScreen || !w->isVisible() || !X11Display() || backend.placing) return false;
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget()) return false;
    if (backend.placeAsks >= kFullScreenAsks) return false;
    ++backend.placeAsks;
    // After a change of the screens the last try maps the window anew: a
    // tiling manager (i3) moves a mapped window to another monitor only by
    // its own commands, but places a full-screen one by its rectangle as it
    // maps it.
    const bool remap = backend.retarget && backend.placeAsks == kFullScreenAsks;
    ApplyFullScreen(false);
    if (remap) w->hide();
    plat::MoveMainWindow(0, 0, ScreenSize().width(), ScreenSize().height());
    ApplyFullScreen(true);
    if (remap) {
        w->show();
        w->raise();
        ExactlyOnMonitor();
        RegainFocus();
    }
    AskForMonitor(CoveredScreen());
    return true;
}

// Moves the window back onto the monitor it is to cover when it is not
// there (the screens changed under it).
void KeepOnCovered() {
    Window* w = backend.window;
    QScreen* s = CoveredScreen();
    QWindow* native = w ? w->windowHandle() : nullptr;
    if (!s || !native) return;
    if (native->screen() == s && w->geometry() == s->geometry()) {
        backend.placeAsks = 0;
        return;
    }
    if (MoveBack()) QTimer::singleShot(kPlacedMs, w, ComeBack);
}

void ExactlyOnMonitor() {
    Window* w = backend.window;
    QScreen* s = CoveredScreen();
    if (!w || !s || !backend.wholeMonitor || !X11Display()) return;
    const double ratio = s->devicePixelRatio();
    if (ratio == std::floor(ratio)) return;
    const QRect whole = DeviceRect(s);
    x11::PlaceWindow(X11Display(), static_cast<unsigned long>(w->winId()), whole.x(), whole.y(), whole.width(),
                     whole.height());
}

// Tells the core when the covered monitor may have changed size, whoever
// changed it: our own switches, the user's display settings, a monitor
// plugged in or out; then puts the window back onto it. A monitor added or
// removed, or another one made primary, makes the primary the one to cover
// again.
void ScreensChanged(bool backToPrimary) {
    if (backToPrimary) {
        // Under Wayland the compositor keeps the window where it is, and
        // the monitor it is on stays the one to fit.
        QWindow* native = backend.window ? backend.window->windowHandle() : nullptr;
        const bool placed = X11Display() || !native || !backend.window->isVisible();
        backend.covered = placed ? nullptr : native->screen();
        backend.placeAsks = 0;
        backend.retarget = placed;
    }
    if (!backend.open) return;
    if (backend.handlers.DisplayChange) backend.handlers.DisplayChange();
    KeepOnCovered();
    // A window manager that moved the window may leave the focus behind on
    // the monitor it came from (i3 does): keys must still reach it.
    if (!QApplication::activeModalWidget() && !QApplication::activePopupWidget()) RegainFocus();
}

// The shown window is on another monitor than the one it is to cover: a
// window manager or compositor put it there. On X11 it is asked a few times
// to put it back (openbox at times spreads a new full-screen window over
// the monitor at the desktop's origin, whatever its position said); one
// that insists has its way, and the scene follows the window there.
void ComeBack() {
    Window* w = backend.window;
    QWindow* native = w ? w->windowHandle() : nullptr;
    if (!native || !backend.open || !w->isVisible()) return;
    QScreen* on = native->screen();
    if (!on) return;
    if (on == CoveredScreen()) {
        KeepOnCovered();  // there: the tries start again at the next move
        return;
    }
    if (MoveBack()) {
        QTimer::singleShot(kPlacedMs, w, ComeBack);
        return;
    }
    backend.covered = on;
    backend.retarget = false;
    ScreensChanged(false);
}

void* X11Display() {
    auto* x = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x ? x->display() : nullptr;
}

double PixelRatio() {
    if (backend.window) return backend.window->devicePixelRatioF();
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

void FollowSurface() {
    Surface* s = backend.shown;
    if (!s) return;
    raster::Settle(*s);
    raster::Bitmap& bmp = s->bmp;
    bmp.px.materialize();
    const auto* bits = reinterpret_cast<const uchar*>(std::as_const(bmp.px).data());
    if (bmp.width <= 0 || bmp.height <= 0 || bmp.px.size() < static_cast<size_t>(bmp.width) * bmp.height) {
        backend.frame = QImage();
        return;
    }
    if (backend.frame.constBits() == bits && backend.frame.width() == bmp.width &&
        backend.frame.height() == bmp.height)
        return;
    // 0x00RRGGBB words: Qt's RGB32, but for the unused byte, which Qt reads
    // as alpha where the window keeps one (see paintEvent).
    backend.frame = QImage(const_cast<uchar*>(bits), bmp.width, bmp.height, bmp.width * 4, QImage::Format_RGB32);
}

Window::Window() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(CursorFromFile(kInvisibleCursor, kInvisibleCursorSize));
    setWindowTitle(QStringLiteral("flurn"));
}

bool Window::event(QEvent* e) {
    switch (e->type()) {
    case QEvent::KeyPress: {
        // Every key, Tab and lone modifiers included, goes to the handler
        // before Qt's focus chain can take it.
        const auto* k = static_cast<QKeyEvent*>(e);
        if (backend.handlers.KeyDown) backend.handlers.KeyDown(k->key(), ShiftMask(k->modifiers()));
        return true;
    }
    case QEvent::WindowStateChange:
        // The window manager changed the state (or Qt did, for us): once
        // this event is handled, ask again if full-screen was lost.
        QMetaObject::invokeMethod(this, [] { KeepFullScreen(); }, Qt::QueuedConnection);
        return QWidget::event(e);
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        // A popup menu or the chooser taking the focus repaints nothing (Qt's
        // default would): the screen keeps the last presented frame, flakes
        // and all.
        return true;
    default:
        return QWidget::event(e);
    }
}

void Window::mousePressEvent(QMouseEvent* e) {
    const int button = ButtonMask(e->button());
    if (!button || !backend.handlers.MouseDown || backend.chooserOpen) return;
    const double ratio = PixelRatio();
    const int x = static_cast<int>(std::floor(e->position().x() * ratio));
    const int y = static_cast<int>(std::floor(e->position().y() * ratio));
    backend.handlers.MouseDown(button, ShiftMask(e->modifiers()), x, y);
}

void Window::paintEvent(QPaintEvent* e) {
    if (backend.direct.display || wl::Active()) {
        // An expose: put the uncovered part again, straight from the
        // surface (on Wayland into a buffer of ours, where needed).
        if (backend.exposeFilter) backend.lastPut = e->region();
        const double ratio = PixelRatio();
        backend.putRects.clear();
        for (const QRect& r : e->region()) backend.putRects.push_back(ToDevice(r, ratio));
        if (backend.direct.display) {
            PutToWindow(*this, backend.shown);
            return;
        }
        if (wl::Expose(windowHandle(), backend.shown, backend.putRects)) return;
        StopDirect();
    }
    FollowSurface();
    QPainter painter(this);
    const Surface* s = backend.shown;
    if (!s || backend.frame.isNull()) {
        painter.fillRect(e->rect(), s ? ToQColor(s->back) : QColor(Qt::white));
        return;
    }
    const double ratio = PixelRatio();
    const QRectF image(0, 0, backend.frame.width(), backend.frame.height());
    for (const QRect& r : e->region()) {
        const QRectF source(r.x() * ratio - s->left, r.y() * ratio - s->top, r.width() * ratio, r.height() * ratio);
        const QRectF inside = source & image;
        if (inside != source) painter.fillRect(r, ToQColor(s->back));
        if (inside.isEmpty()) continue;
        const QRectF target((inside.x() + s->left) / ratio, (inside.y() + s->top) / ratio, inside.width() / ratio,
                            inside.height() / ratio);
        // The bitmap's unused byte is 0, which Qt takes for alpha where the
        // window's buffer keeps one (Wayland): paint an opaque copy of the part.
        const QRect whole = inside.toAlignedRect();
        QImage part = backend.frame.copy(whole);
        for (int y = 0; y < part.height(); ++y) {
            auto* row = reinterpret_cast<uint32_t*>(part.scanLine(y));
            for (int x = 0; x < part.width(); ++x) row[x] |= 0xFF000000u;
        }
        painter.drawImage(target, part, inside.translated(-whole.topLeft()));
    }
}

QPaintEngine* Window::paintEngine() const {
    return backend.direct.display || wl::Active() ? nullptr : QWidget::paintEngine();
}

void RegainFocus() {
    Window* w = backend.window;
    if (!w || !backend.open || !w->isVisible()) return;
    // After a dialog this is asked once the dialog has gone, when the window
    // manager has no focused window left and so lets the request through.
    // Qt's Wayland plugin asks for an activation on behalf of the window
    // that has the focus and takes that window's platform window as given:
    // right after a menu has closed, the focus may still be the menu's
    // window, whose platform window went with it, and Qt then crashes (seen
    // under kwin_wayland 5.27 on a loaded machine, Qt 6.4). The compositor
    // hands the keyboard back to our window itself when its popup closes.
    const QWindow* focus = QGuiApplication::focusWindow();
    if (!focus || focus->handle())
        w->activateWindow();  // without a window manager this sets the X input focus
    w->setFocus(Qt::ActiveWindowFocusReason);
    // A window manager may leave full-screen when the dialog asks for the
    // focus (i3 does, for any window that is not the full-screen one): once
    // the dialog has gone, ask for it again.
    KeepFullScreen();
}

void KeepFullScreen() {
    Window* w = backend.window;
    // X11 only: there the window manager's word is the window's
    // _NET_WM_STATE, which Qt follows; under Wayland the full-screen state
    // goes by SetWindowMaximized's requests alone.
    if (!w || !backend.fullScreen || !backend.open || !w->isVisible() || !X11Display()) return;
    // A menu or dialog of ours is open: asking now would take the focus from
    // it (RegainFocus asks once it has gone).
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget()) return;
    if (w->windowState() & Qt::WindowFullScreen) {
        backend.fullScreenAsks = 0;
        return;
    }
    // A window manager that answers each request by taking the state away
    // again is asked no more after a few tries: the window stays as it put it.
    if (backend.fullScreenAsks >= kFullScreenAsks) return;
    ++backend.fullScreenAsks;
    ApplyFullScreen(true);
}

void StopDirect() {
    x11::CloseDirect(backend.direct);
    wl::Stop();
    if (!backend.window) return;
    backend.window->setAttribute(Qt::WA_PaintOnScreen, false);
    backend.window->update();
}

void Window::closeEvent(QCloseEvent* e) {
    e->ignore();  // the unload decides; it ends the process
    UnloadMainWindow();
}

void PutRectsOf(const Surface& s, const std::vector<raster::Rect>& rects, bool all) {
    std::vector<raster::Rect>& put = backend.putRects;
    put.clear();
    if (all)
        put.push_back({s.left, s.top, s.bmp.width, s.bmp.height});
    else
        for (const raster::Rect& r : rects) put.push_back({s.left + r.x, s.top + r.y, r.w, r.h});
}

}  // namespace plat::qt

namespace plat {
using qt::backend;

void raster::BackendPresent(Surface& s, const std::vector<Rect>& rects, bool all) {
    backend.shown = &s;
    qt::Window* w = backend.window;
    if (w && w->isVisible() && backend.exposeFilter) {
        delete backend.exposeFilter;  // the show's exposes are over
        backend.exposeFilter = nullptr;
    }
    if (w && w->isVisible() && backend.direct.display) {
        qt::PutRectsOf(s, rects, all);
        qt::PutToWindow(*w, &s);
        return;
    }
    // Qt paints the frame, or it goes to a Wayland buffer of ours: the same
    // precision pass as before a direct put.
    if (qt::ScreenHeldTo565()) raster::HoldTo565(s.bmp, rects, all);
    if (w && w->isVisible() && qt::wl::Active()) {
        qt::PutRectsOf(s, rects, all);
        if (qt::wl::Present(w->windowHandle(), &s, backend.putRects)) return;
        qt::StopDirect();
    }
    qt::FollowSurface();
    if (!w || !w->isVisible()) return;
    const double ratio = qt::PixelRatio();
    if (all) {
        w->repaint(qt::ToLogical(QRect(s.left, s.top, s.bmp.width, s.bmp.height), ratio));
        return;
    }
    QRegion region;
    for (const Rect& r : rects) region += qt::ToLogical(QRect(s.left + r.x, s.top + r.y, r.w, r.h), ratio);
    w->repaint(region);
}

void* SurfaceHandle(const Surface*) { return backend.window; }

void SetHandlers(const Handlers& h) { backend.handlers = h; }

namespace {
void WatchScreens() {
    using qt::ScreensChanged;
    const auto watch = [](QScreen* s) {
        QObject::connect(s, &QScreen::geometryChanged, qGuiApp, [] { ScreensChanged(false); });
    };
    for (QScreen* s : QGuiApplication::screens()) watch(s);
    QObject::connect(qGuiApp, &QGuiApplication::screenAdded, qGuiApp, [watch](QScreen* s) {
        watch(s);
        ScreensChanged(true);
    });
    QObject::connect(qGuiApp, &QGuiApplication::screenRemoved, qGuiApp, [] { ScreensChanged(true); });
    QObject::connect(qGuiApp, &QGuiApplication::primaryScreenChanged, qGuiApp, [] { ScreensChanged(true); });
    if (QWindow* native = backend.window->windowHandle()) {
        QObject::connect(native, &QWindow::screenChanged, qGuiApp, [](QScreen*) {
            if (!backend.placing) qt::ComeBack();
        });
    }
}
}  // namespace

bool CreateMainWindow() {
    if (backend.window) return true;
    if (!QGuiApplication::primaryScreen()) return false;
    backend.window = new qt::Window;
    // The native window exists from here on, so the taskbar hint is in place
    // before the window is first mapped.
    const auto id = static_cast<unsigned long>(backend.window->winId());
    qt::x11::SkipTaskbar(qt::X11Display(), id);
    // On X11 and on Wayland frames go straight to the window; elsewhere,
    // and where the server or compositor does not take the surface's pixels
    // as they are, Qt paints them.
    if (qt::StartDirect(id)) {
        backend.window->setAttribute(Qt::WA_PaintOnScreen);
        if (QWindow* native = backend.window->windowHandle()) {
            backend.exposeFilter = new qt::RepeatedExposeFilter(native);
            native->installEventFilter(backend.exposeFilter);
        }
    } else if (qt::wl::Start(backend.window->windowHandle())) {
        backend.window->setAttribute(Qt::WA_PaintOnScreen);
    }
    backend.open = true;
    WatchScreens();
    return true;
}

void ShowMainWindow() {
    qt::Window* w = backend.window;
    if (!w) return;
    w->show();
    w->raise();
    qt::ExactlyOnMonitor();  // Qt places the window again as it shows it
    qt::AskForMonitor(qt::CoveredScreen());
    qt::RegainFocus();
}

void SetWindowMaximized(bool maximized) {
    if (!backend.window) return;
    backend.fullScreen = maximized;
    backend.fullScreenAsks = 0;
    // Borderless and maximized covers the whole screen, panels included:
    // that is the full-screen state of X11 window managers.
    if (qt::X11Display() || !backend.window->isVisible()) {
        qt::ApplyFullScreen(maximized);
        return;
    }
    // Elsewhere (Wayland) the compositor places and sizes a shown window,
    // and the core's "off, refit, on again" around a display change would
    // only end full-screen there: Qt's Wayland plugin weighs a state request
    // against the last state the compositor confirmed, so of an off and an
    // on back to back it sends the off alone. The net state is applied once
    // the event loop runs; an off followed by an on sends nothing. (A window
    // not shown yet takes the state at once: it maps with it.)
    if (backend.fullScreenPending) return;
    backend.fullScreenPending = true;
    QTimer::singleShot(0, backend.window, [] {
        backend.fullScreenPending = false;
        qt::ApplyFullScreen(backend.fullScreen);
    });
}

// Places are taken from the top-left corner of the covered monitor: the
// window asks for that monitor before it goes full-screen, so that a window
// manager spreads it over that one. The whole monitor is its logical
// geometry as it is, without a rounding of our own.
void MoveMainWindow(int x, int y, int w, int h) {
    qt::Window* window = backend.window;
    QScreen* screen = qt::CoveredScreen();
    if (!window || !screen) return;
    backend.covered = screen;
    QWindow* native = window->windowHandle();
    backend.placing = true;
    // (A shown window under Wayland is on the screen the compositor says.)
    if (native && native->screen() != screen && (qt::X11Display() || !window->isVisible())) native->setScreen(screen);
    const QRect monitor = screen->geometry();
    const QRect device(x, y, w, h);
    const QRect whole = qt::DeviceRect(screen);
    const bool all = device == QRect(QPoint(0, 0), whole.size());
    const double ratio = screen->devicePixelRatio();
    const QRect inside = all ? QRect(QPoint(0, 0), monitor.size()) : qt::ToLogical(device, ratio);
    window->setGeometry(inside.translated(monitor.topLeft()));
    backend.wholeMonitor = all;
    qt::ExactlyOnMonitor();
    backend.placing = false;
}

int ScreenWidth() { return qt::ScreenSize().width(); }
int ScreenHeight() { return qt::ScreenSize().height(); }

int PumpEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return backend.open ? 1 : 0;
}

void UnloadMainWindow() {
    if (!backend.open || backend.unloading) return;
    backend.open = false;
    backend.unloading = true;
    if (backend.handlers.Unload) backend.handlers.Unload();
    if (backend.window) backend.window->hide();
}

void SetTimerInterval(int ms) {
    if (!backend.timer) {
        backend.timer = new QTimer(QCoreApplication::instance());
        backend.timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(backend.timer, &QTimer::timeout, [] {
            if (backend.handlers.Timer) backend.handlers.Timer();
        });
    }
    if (ms > 0)
        backend.timer->start(ms);  // restarts the count from now
    else
        backend.timer->stop();
}

}  // namespace plat
