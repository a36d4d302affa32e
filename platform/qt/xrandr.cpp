// Display modes of the Qt backend, over the X Resize and Rotate extension.
//
// The listed modes are those of one RandR output: the output of the screen
// that shows our window (matched by name, since Qt names an X screen after
// its output or monitor), else the RandR primary output, else the first
// connected output that drives a CRTC. Each mode is listed with the X
// screen's default depth as its bits per pixel; RandR cannot change the
// depth, so no real entry has another.
//
// On a screen at depth 24 or 32 every listed mode is listed a second time
// at 16 bits per pixel, as Windows 8 and later list emulated 16-bit modes.
// Setting such an entry sets the same RandR mode; from then on the screen
// reports 16 bits per pixel, and the present holds the program's output to
// 5-6-5 precision (ScreenHeldTo565). Setting any other entry ends that.
//
// Where RandR is missing (Wayland, another Qt platform, an X server without
// the extension or older than 1.2) the only listed mode is the one in force,
// as Qt reports it, and nothing can be set.
//
// The X connection is our own, opened from DISPLAY and kept for the whole
// run. A mode change made through it reaches Qt as RandR events on Qt's own
// connection; ApplyDisplaySettings waits for them so that the screen size
// read right after a switch is already the new one.

#include "platform/platform.h"
#include "platform/qt/xrandr.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QList>
#include <QScreen>
#include <QString>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

// X headers last: they define macros (Bool, Status, None, ...) that Qt's
// headers must not see.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace plat {
namespace {

// What EnumDisplaySettings leaves in DisplayMode::native, and what Test and
// Apply read back from it. The CRTC is not kept: Apply sets the mode on the
// CRTC that shows the output at that moment.
struct NativeMode {
    uint32_t tag;  // kNativeTag: a record that this file filled in
    uint32_t reserved;
    uint64_t mode;    // RRMode
    uint64_t output;  // RROutput
};
static_assert(sizeof(NativeMode) <= sizeof(DisplayMode::native));
constexpr uint32_t kNativeTag = 0x52524d31u;  // "RRM1"

// Failure codes beside kDispChangeSuccessful; the values are user32's.
constexpr int kDispChangeBadMode = -2;   // not one of the listed modes
constexpr int kDispChangeBadParam = -5;  // a record this file did not fill in

// How long ApplyDisplaySettings waits for Qt to see the new size.
constexpr int kSettleTimeoutMs = 2000;
constexpr int kSettlePollMs = 10;

struct XrandrState {
    bool opened = false;  // Open ran
    bool usable = false;  // RandR 1.2 or later on an X connection of our own
    Display* dpy = nullptr;
    int screen = 0;
    Window root = 0;
    int depth = 0;  // the X screen's default depth, the bits per pixel of every mode
    bool monitors = false;  // RandR 1.5: the server keeps a list of monitors
    std::vector<DisplayMode> listed;  // the list as of the last EnumDisplaySettings(0, ...)
    int xError = 0;                   // the first X error since BeginCatchErrors
};
XrandrState X;

// ------------------------------------------------------------ connection

void Open() {
    if (X.opened) return;
    X.opened = true;
    // Only the xcb platform runs on an X server whose modes we can change;
    // under Wayland DISPLAY may still name an Xwayland whose RandR is a
    // pretence.
    if (QGuiApplication::instance() != nullptr && QGuiApplication::platformName() != QStringLiteral("xcb"))
        return;
    X.dpy = XOpenDisplay(nullptr);
    if (X.dpy == nullptr) return;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(X.dpy, &eventBase, &errorBase) || !XRRQueryVersion(X.dpy, &major, &minor) ||
        major < 1 || (major == 1 && minor < 2)) {
        XCloseDisplay(X.dpy);
        X.dpy = nullptr;
        return;
    }
    X.screen = DefaultScreen(X.dpy);
    X.root = RootWindow(X.dpy, X.screen);
    X.depth = DefaultDepth(X.dpy, X.screen);
    X.monitors = major > 1 || minor >= 5;
    X.usable = true;
}

int RecordError(Display*, XErrorEvent* e) {
    if (X.xError == 0) X.xError = e->error_code;
    return 0;
}

// BeginCatchErrors ... EndCatchErrors: the second runs the requests made in
// between and returns the first X error they caused (0 for none). The
// previous handler is put back, whoever installed it.
using ErrorHandler = int (*)(Display*, XErrorEvent*);
ErrorHandler BeginCatchErrors() {
    XSync(X.dpy, False);
    X.xError = 0;
    return XSetErrorHandler(RecordError);
}
int EndCatchErrors(ErrorHandler previous) {
    XSync(X.dpy, False);
    XSetErrorHandler(previous);
    return X.xError;
}

// ------------------------------------------------------------- resources

struct Resources {
    XRRScreenResources* res = nullptr;
    XRROutputInfo* out = nullptr;  // the output we list and set modes on
    RROutput output = 0;
};

void Release(Resources& r) {
    if (r.out) XRRFreeOutputInfo(r.out);
    if (r.res) XRRFreeScreenResources(r.res);
    r = Resources{};
}

// The name of the Qt screen that shows our window (the first visible
// top-level window), else of the primary screen.
QString ScreenNameOfWindow() {
    if (QGuiApplication::instance() == nullptr) return {};
    const QList<QWindow*> windows = QGuiApplication::topLevelWindows();
    for (QWindow* w : windows)
        if (w->isVisible() && w->screen() != nullptr) return w->screen()->name();
    QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? primary->name() : QString();
}

bool ConnectedWithCrtc(const XRROutputInfo* o) {
    return o->connection == RR_Connected && o->crtc != 0;
}

// Takes a fresh look at the server's outputs and picks ours: the output
// named by `want` where it is still lit (the output a mode record was made
// on), else as the file's head says. The "current" query asks no output to
// be probed again; it is used unless it knows no modes at all for the
// output it finds (the server never probed it).
bool Fetch(Resources& r, RROutput want = 0) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        Release(r);
        r.res = attempt == 0 ? XRRGetScreenResourcesCurrent(X.dpy, X.root) : XRRGetScreenResources(X.dpy, X.root);
        if (r.res == nullptr) continue;
        const QString wanted = ScreenNameOfWindow();
        const RROutput primary = XRRGetOutputPrimary(X.dpy, X.root);
        RROutput byRecord = 0, byName = 0, byPrimary = 0, firstLit = 0;
        for (int i = 0; i < r.res->noutput; ++i) {
            const RROutput id = r.res->outputs[i];
            XRROutputInfo* o = XRRGetOutputInfo(X.dpy, r.res, id);
            if (o == nullptr) continue;
            if (ConnectedWithCrtc(o)) {
                if (want != 0 && id == want) byRecord = id;
                if (byName == 0 && !wanted.isEmpty() && wanted == QString::fromLocal8Bit(o->name, o->nameLen))
                    byName = id;
                if (id == primary) byPrimary = id;
                if (firstLit == 0) firstLit = id;
            }
            XRRFreeOutputInfo(o);
        }
        r.output = byRecord != 0 ? byRecord : byName != 0 ? byName : byPrimary != 0 ? byPrimary : firstLit;
        if (r.output == 0) continue;
        r.out = XRRGetOutputInfo(X.dpy, r.res, r.output);
        if (r.out != nullptr && r.out->nmode > 0) return true;
    }
    Release(r);
    return false;
}

const XRRModeInfo* FindMode(const XRRScreenResources* res, RRMode id) {
    for (int i = 0; i < res->nmode; ++i)
        if (res->modes[i].id == id) return &res->modes[i];
    return nullptr;
}

// The server's modes in the order of their ids, for the listing, which
// looks up every mode of the output: one search of all modes per mode would
// take seconds for the tens of thousands of modes a reply may hold. Of
// modes with the same id the first one in the reply comes first, as in
// FindMode.
std::vector<const XRRModeInfo*> ModesById(const XRRScreenResources* res) {
    std::vector<const XRRModeInfo*> byId;
    byId.reserve(static_cast<size_t>(std::max(0, res->nmode)));
    for (int i = 0; i < res->nmode; ++i) byId.push_back(&res->modes[i]);
    std::stable_sort(byId.begin(), byId.end(),
                     [](const XRRModeInfo* a, const XRRModeInfo* b) { return a->id < b->id; });
    return byId;
}

const XRRModeInfo* FindMode(const std::vector<const XRRModeInfo*>& byId, RRMode id) {
    const auto at = std::lower_bound(byId.begin(), byId.end(), id,
                                     [](const XRRModeInfo* m, RRMode wanted) { return m->id < wanted; });
    return at != byId.end() && (*at)->id == id ? *at : nullptr;
}

bool OutputHasMode(const XRROutputInfo* o, RRMode id) {
    return std::find(o->modes, o->modes + o->nmode, id) != o->modes + o->nmode;
}

// Vertical refresh in whole Hz: a doublescan mode scans every line twice,
// an interlaced one shows half the lines per field.
uint32_t RefreshHz(const XRRModeInfo& m) {
    double vTotal = m.vTotal;
    if (m.modeFlags & RR_DoubleScan) vTotal *= 2;
    if (m.modeFlags & RR_Interlace) vTotal /= 2;
    if (m.hTotal == 0 || vTotal <= 0) return 0;
    const double hz = static_cast<double>(m.dotClock) / (static_cast<double>(m.hTotal) * vTotal);
    return static_cast<uint32_t>(std::lround(hz));
}

DisplayMode MakeRecord(const XRRModeInfo& m, RROutput output) {
    DisplayMode rec;
    rec.bitsPerPel = static_cast<uint32_t>(X.depth);
    rec.pelsWidth = m.width;
    rec.pelsHeight = m.height;
    rec.displayFrequency = RefreshHz(m);
    const NativeMode n = {kNativeTag, 0, m.id, output};
    std::memcpy(rec.native, &n, sizeof n);
    return rec;
}

NativeMode NativeOf(const DisplayMode& rec) {
    NativeMode n;
    std::memcpy(&n, rec.native, sizeof n);
    return n;
}

// The output a record of this file was listed for; 0 for any other record.
RROutput RecordOutput(const DisplayMode& rec) {
    const NativeMode n = NativeOf(rec);
    return n.tag == kNativeTag ? static_cast<RROutput>(n.output) : 0;
}

// ------------------------------------------------ emulated 16-bit modes

// NativeMode::reserved of an emulated entry; a real one holds 0.
constexpr uint32_t kEmulated16 = 16;

// Whether the emulated 16-bit entry of a mode is in force.
bool held565 = false;

bool Emulates16() { return X.depth == 24 || X.depth == 32; }

bool IsEmulated(const DisplayMode& rec) { return NativeOf(rec).reserved == kEmulated16; }

// Lists each of the real entries a second time, at 16 bits, in the same order.
void AddEmulatedModes(std::vector<DisplayMode>& list) {
    if (!Emulates16()) return;
    const size_t real = list.size();
    for (size_t i = 0; i < real; ++i) {
        DisplayMode rec = list[i];
        NativeMode n = NativeOf(rec);
        n.reserved = kEmulated16;
        std::memcpy(rec.native, &n, sizeof n);
        rec.bitsPerPel = 16;
        list.push_back(rec);
    }
}

// 0 when rec carries the bits per pixel that its kind of entry has: the
// screen's depth for a real one, 16 for an emulated one where the screen
// emulates them.
int CheckDepth(const DisplayMode& rec) {
    const uint32_t kind = NativeOf(rec).reserved;
    if (kind == 0) return rec.bitsPerPel == static_cast<uint32_t>(X.depth) ? kDispChangeSuccessful : kDispChangeBadMode;
    if (kind != kEmulated16) return kDispChangeBadParam;
    return Emulates16() && rec.bitsPerPel == 16 ? kDispChangeSuccessful : kDispChangeBadMode;
}

int BitsPerPixelInForce() { return held565 ? 16 : X.depth; }

// ---------------------------------------------------------------- checks

bool RootSize(int& w, int& h);

// Whether the screen could be given its present size again after a switch.
// Not where it is larger than RandR lets anyone set it: Xephyr with
// Xinerama shows its heads side by side on one screen but pretends through
// RandR that there is a single output of the first head's size, at most
// 1600 x 1200; a switch there would shrink the screen to that output for
// good, and the other heads' area would be gone.
bool SizeCanComeBack() {
    int minW = 0, minH = 0, maxW = 0, maxH = 0, w = 0, h = 0;
    if (!XRRGetScreenSizeRange(X.dpy, X.root, &minW, &minH, &maxW, &maxH) || !RootSize(w, h)) return true;
    return w <= maxW && h <= maxH;
}

// 0 when rec is one of the output's modes, at the screen's depth or
// emulated at 16 bits, and the screen's size can come back after it.
int Check(const Resources& r, const DisplayMode& rec) {
    const NativeMode n = NativeOf(rec);
    if (n.tag != kNativeTag) return kDispChangeBadParam;
    if (n.output != r.output) return kDispChangeBadMode;
    if (!SizeCanComeBack()) return kDispChangeFailed;
    if (const int depth = CheckDepth(rec); depth != kDispChangeSuccessful) return depth;
    if (!OutputHasMode(r.out, static_cast<RRMode>(n.mode))) return kDispChangeBadMode;
    const XRRModeInfo* m = FindMode(r.res, static_cast<RRMode>(n.mode));
    if (m == nullptr || m->width != rec.pelsWidth || m->height != rec.pelsHeight) return kDispChangeBadMode;
    return kDispChangeSuccessful;
}

bool Sideways(Rotation rot) { return (rot & (RR_Rotate_90 | RR_Rotate_270)) != 0; }

// ------------------------------------------------------- without RandR

QScreen* QtScreen() {
    return QGuiApplication::instance() != nullptr ? QGuiApplication::primaryScreen() : nullptr;
}

bool QtModeInForce(DisplayMode& rec) {
    QScreen* s = QtScreen();
    if (s == nullptr) return false;
    rec = DisplayMode{};
    const QSize px = s->geometry().size() * s->devicePixelRatio();
    rec.bitsPerPel = static_cast<uint32_t>(std::max(0, s->depth()));
    rec.pelsWidth = static_cast<uint32_t>(std::max(0, px.width()));
    rec.pelsHeight = static_cast<uint32_t>(std::max(0, px.height()));
    rec.displayFrequency = static_cast<uint32_t>(std::max(0L, std::lround(s->refreshRate())));
    return true;
}

// ------------------------------------------------------------ settling

// The Qt screen of an output: Qt names its screens after their RandR
// monitors, which are named after their outputs unless someone made
// monitors of their own. Else the primary screen.
QScreen* QtScreenNamed(const QString& name) {
    for (QScreen* s : QGuiApplication::screens())
        if (!name.isEmpty() && s->name() == name) return s;
    return QGuiApplication::primaryScreen();
}

// Waits until Qt reports the screen of the output named at w x h device
// pixels, for at most kSettleTimeoutMs. The change travels to Qt as RandR events on its
// own connection, so the wait runs a local event loop that handles
// everything but user input, and checks the size every kSettlePollMs. It
// ends early once the size matches; a timeout is not an error (the switch
// itself was made), it only bounds the wait. Timers do fire meanwhile, so a
// blizzard tick may change the wind; keys and clicks wait for the frame loop.
void WaitForQtScreenSize(const QString& name, int w, int h) {
    if (QGuiApplication::instance() == nullptr) return;
    const auto settled = [&name, w, h] {
        QScreen* s = QtScreenNamed(name);
        if (s == nullptr) return false;
        const QSize px = s->geometry().size() * s->devicePixelRatio();
        return px.width() == w && px.height() == h;
    };
    if (settled()) return;
    QDeadlineTimer deadline(kSettleTimeoutMs);
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(kSettlePollMs);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (settled() || deadline.hasExpired()) loop.quit();
    });
    poll.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

// --------------------------------------------------------------- setting

// The screen's size now. Xlib's DisplayWidth and DisplayHeight keep the
// size of when the connection was opened (nothing here reads the change
// events that would update them), so the root window is asked.
bool RootSize(int& w, int& h) {
    Window root = 0;
    int x = 0, y = 0;
    unsigned int uw = 0, uh = 0, border = 0, depth = 0;
    if (!XGetGeometry(X.dpy, X.root, &root, &x, &y, &uw, &uh, &border, &depth)) return false;
    w = static_cast<int>(uw);
    h = static_cast<int>(uh);
    return true;
}

// Millimetres for a screen of px pixels, at the resolution the screen had
// when the connection was opened (those are the values Xlib kept).
int ScreenMm(int px, int openPx, int openMm) {
    if (openPx > 0 && openMm > 0) return static_cast<int>(std::lround(static_cast<double>(px) * openMm / openPx));
    return static_cast<int>(std::lround(px * 25.4 / 96.0));
}

void SetScreenSize(int w, int h) {
    XRRSetScreenSize(X.dpy, X.root, w, h,
                     ScreenMm(w, DisplayWidth(X.dpy, X.screen), DisplayWidthMM(X.dpy, X.screen)),
                     ScreenMm(h, DisplayHeight(X.dpy, X.screen), DisplayHeightMM(X.dpy, X.screen)));
}

// Puts the mode on the output's CRTC and fits the screen around every lit
// CRTC, as `xrandr --output O --mode M` does. A screen that must grow grows
// before the CRTC takes the larger mode; one that shrinks shrinks after the
// CRTC has given up the larger one (the server refuses a CRTC that sticks
// out of the screen). Returns 0 or a failure code.
int SetMode(const Resources& r, const XRRModeInfo& mode) {
    const RRCrtc crtc = r.out->crtc;  // Fetch only takes an output that a CRTC shows
    if (crtc == 0) return kDispChangeFailed;
    XRRCrtcInfo* ci = XRRGetCrtcInfo(X.dpy, r.res, crtc);
    if (ci == nullptr) return kDispChangeFailed;
    const int x = ci->mode != 0 ? ci->x : 0;
    const int y = ci->mode != 0 ? ci->y : 0;
    const Rotation rotation = ci->mode != 0 ? ci->rotation : static_cast<Rotation>(RR_Rotate_0);
    std::vector<RROutput> outputs(ci->outputs, ci->outputs + ci->noutput);
    if (std::find(outputs.begin(), outputs.end(), r.output) == outputs.end()) outputs.push_back(r.output);
    XRRFreeCrtcInfo(ci);

    // The screen the new layout needs: the box around every lit CRTC.
    const int modeW = static_cast<int>(Sideways(rotation) ? mode.height : mode.width);
    const int modeH = static_cast<int>(Sideways(rotation) ? mode.width : mode.height);
    int newW = x + modeW, newH = y + modeH;
    for (int i = 0; i < r.res->ncrtc; ++i) {
        if (r.res->crtcs[i] == crtc) continue;
        XRRCrtcInfo* c = XRRGetCrtcInfo(X.dpy, r.res, r.res->crtcs[i]);
        if (c == nullptr) continue;
        if (c->mode != 0) {
            newW = std::max(newW, c->x + static_cast<int>(c->width));
            newH = std::max(newH, c->y + static_cast<int>(c->height));
        }
        XRRFreeCrtcInfo(c);
    }
    int minW = 0, minH = 0, maxW = 0, maxH = 0;
    if (XRRGetScreenSizeRange(X.dpy, X.root, &minW, &minH, &maxW, &maxH)) {
        if (newW > maxW || newH > maxH) return kDispChangeBadMode;
        newW = std::max(newW, minW);
        newH = std::max(newH, minH);
    }
    int curW = 0, curH = 0;
    if (!RootSize(curW, curH)) return kDispChangeFailed;
    const int growW = std::max(curW, newW), growH = std::max(curH, newH);

    XGrabServer(X.dpy);
    int result = kDispChangeSuccessful;
    if (growW != curW || growH != curH) {
        const ErrorHandler previous = BeginCatchErrors();
        SetScreenSize(growW, growH);
        if (EndCatchErrors(previous) != 0) result = kDispChangeFailed;
    }
    if (result == kDispChangeSuccessful) {
        const ErrorHandler previous = BeginCatchErrors();
        const Status s = XRRSetCrtcConfig(X.dpy, r.res, crtc, CurrentTime, x, y, mode.id, rotation, outputs.data(),
                                          static_cast<int>(outputs.size()));
        if (EndCatchErrors(previous) != 0 || s != RRSetConfigSuccess) result = kDispChangeFailed;
    }
    if (result == kDispChangeSuccessful && (newW != growW || newH != growH)) {
        const ErrorHandler previous = BeginCatchErrors();
        SetScreenSize(newW, newH);
        if (EndCatchErrors(previous) != 0) result = kDispChangeFailed;
    } else if (result != kDispChangeSuccessful && (growW != curW || growH != curH)) {
        // The CRTC stayed as it was: give the screen its old size back.
        const ErrorHandler previous = BeginCatchErrors();
        SetScreenSize(curW, curH);
        EndCatchErrors(previous);
    }
    XUngrabServer(X.dpy);
    XSync(X.dpy, False);
    return result;
}

}  // namespace

// ------------------------------------------------------------- interface

bool EnumDisplaySettings(int modeNum, DisplayMode& rec) {
    Open();
    if (modeNum < 0) return false;
    if (!X.usable) {
        if (modeNum != 0) return false;
        return QtModeInForce(rec);
    }
    // Mode 0 takes a fresh snapshot; the others are read from it, so one
    // walk through the list sees one consistent list.
    if (modeNum == 0) {
        X.listed.clear();
        Resources r;
        if (Fetch(r)) {
            const std::vector<const XRRModeInfo*> byId = ModesById(r.res);
            for (int i = 0; i < r.out->nmode; ++i)
                if (const XRRModeInfo* m = FindMode(byId, r.out->modes[i]))
                    X.listed.push_back(MakeRecord(*m, r.output));
            AddEmulatedModes(X.listed);
        }
        Release(r);
    }
    if (static_cast<size_t>(modeNum) >= X.listed.size()) return false;
    rec = X.listed[static_cast<size_t>(modeNum)];
    return true;
}

int TestDisplaySettings(const DisplayMode& rec) {
    Open();
    if (!X.usable) return kDispChangeFailed;
    Resources r;
    const int result = Fetch(r, RecordOutput(rec)) ? Check(r, rec) : kDispChangeFailed;
    Release(r);
    return result;
}

int ApplyDisplaySettings(const DisplayMode& rec) {
    Open();
    if (!X.usable) return kDispChangeFailed;
    Resources r;
    const RROutput output = RecordOutput(rec);
    if (!Fetch(r, output)) return kDispChangeFailed;
    int result = Check(r, rec);
    int w = 0, h = 0;
    if (result == kDispChangeSuccessful) {
        const XRRModeInfo* m = FindMode(r.res, static_cast<RRMode>(NativeOf(rec).mode));
        result = SetMode(r, *m);
        if (result == kDispChangeSuccessful) held565 = IsEmulated(rec);
        w = static_cast<int>(m->width);
        h = static_cast<int>(m->height);
    }
    Release(r);
    if (result == kDispChangeSuccessful) {
        // What Qt reports is the CRTC as shown, turned with its rotation.
        Resources now;
        QString name;
        if (Fetch(now, output) && now.out->crtc != 0) {
            name = QString::fromLocal8Bit(now.out->name, now.out->nameLen);
            if (XRRCrtcInfo* c = XRRGetCrtcInfo(X.dpy, now.res, now.out->crtc)) {
                w = static_cast<int>(c->width);
                h = static_cast<int>(c->height);
                XRRFreeCrtcInfo(c);
            }
        }
        Release(now);
        WaitForQtScreenSize(name, w, h);
    }
    return result;
}

int GetScreenCaps(int index) {
    Open();
    if (!X.usable) {
        DisplayMode m;
        if (!QtModeInForce(m)) return 0;
        switch (index) {
            case kBitsPixel: return static_cast<int>(m.bitsPerPel);
            case kHorzRes: return static_cast<int>(m.pelsWidth);
            case kVertRes: return static_cast<int>(m.pelsHeight);
            case kVRefresh: return static_cast<int>(m.displayFrequency);
            default: return 0;
        }
    }
    if (index == kBitsPixel) return BitsPerPixelInForce();
    if (index != kHorzRes && index != kVertRes && index != kVRefresh) return 0;
    int result = 0;
    Resources r;
    if (Fetch(r) && r.out->crtc != 0) {
        if (XRRCrtcInfo* c = XRRGetCrtcInfo(X.dpy, r.res, r.out->crtc)) {
            if (const XRRModeInfo* m = FindMode(r.res, c->mode)) {
                result = index == kHorzRes   ? static_cast<int>(m->width)
                         : index == kVertRes ? static_cast<int>(m->height)
                                             : static_cast<int>(RefreshHz(*m));
            }
            XRRFreeCrtcInfo(c);
        }
    }
    Release(r);
    return result;
}

namespace qt {
bool ScreenHeldTo565() { return held565; }

bool MonitorRect(const QString& name, Monitor& out) {
    Open();
    if (!X.usable || name.isEmpty()) return false;
    bool found = false;
    if (X.monitors) {
        // The server's own list, in the order that its Xinerama answers
        // with and window managers number monitors by (the primary first).
        int count = 0;
        XRRMonitorInfo* list = XRRGetMonitors(X.dpy, X.root, True, &count);
        for (int i = 0; list != nullptr && i < count && !found; ++i) {
            char* atom = XGetAtomName(X.dpy, list[i].name);
            if (atom != nullptr && name == QString::fromLocal8Bit(atom)) {
                out = {list[i].x, list[i].y, list[i].width, list[i].height, i};
                found = list[i].width > 0 && list[i].height > 0;
            }
            if (atom != nullptr) XFree(atom);
        }
        if (list != nullptr) XRRFreeMonitors(list);
        if (found) return true;
    }
    // Before 1.5 Qt names a screen after its output: the rectangle of the
    // CRTC that shows it; no index is known.
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(X.dpy, X.root);
    for (int i = 0; res != nullptr && i < res->noutput && !found; ++i) {
        XRROutputInfo* o = XRRGetOutputInfo(X.dpy, res, res->outputs[i]);
        if (o == nullptr) continue;
        if (ConnectedWithCrtc(o) && name == QString::fromLocal8Bit(o->name, o->nameLen)) {
            if (XRRCrtcInfo* c = XRRGetCrtcInfo(X.dpy, res, o->crtc)) {
                out = {c->x, c->y, static_cast<int>(c->width), static_cast<int>(c->height), -1};
                found = c->mode != 0 && c->width > 0 && c->height > 0;
                XRRFreeCrtcInfo(c);
            }
        }
        XRRFreeOutputInfo(o);
    }
    if (res != nullptr) XRRFreeScreenResources(res);
    return found;
}
}  // namespace qt

}  // namespace plat
