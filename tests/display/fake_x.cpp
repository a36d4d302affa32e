// See fake_x.h.
#include "tests/display/fake_x.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

namespace fake_x {
namespace {

// Answers the Xlib and XRandR calls from one shared World. The query calls copy what they need out
// of it into a reply block that the matching free call deletes, so a later change to the World
// leaves replies already handed out untouched. XRRSetScreenSize and XRRSetCrtcConfig write into
// it, and later queries show the result. The requests that read or change the World run the test's
// hook first, so a change the hook makes already counts for that same request.
World world;
BeforeReply beforeReply = nullptr;
XErrorHandler errorHandler = nullptr;

// The parts of Xlib's display that its macros read.
std::remove_pointer_t<_XPrivDisplay> display;
// Filled by XOpenDisplay and left alone afterwards, so Xlib's screen macros keep giving the size
// from the time of opening.
Screen screen;

// Call this before touching world: the hook may resize its vectors, which would invalidate an
// iterator or reference taken earlier.
void Before(const char* request) {
    if (beforeReply) beforeReply(request);
}

// A reply and the arrays it points into, in one block.
struct Resources {
    // Must stay the first member: callers receive the address of r, and XRRFreeScreenResources
    // casts it back to the whole block to delete it with its vectors.
    XRRScreenResources r{};
    std::vector<RRCrtc> crtcs;
    std::vector<RROutput> outputs;
    std::vector<XRRModeInfo> modes;
};
struct OutputReply {
    // First for the same reason as in Resources; XRRFreeOutputInfo relies on it.
    XRROutputInfo o{};
    std::string name;
    std::vector<RRCrtc> crtcs;
    std::vector<RRMode> modes;
};
struct CrtcReply {
    // First here too, for XRRFreeCrtcInfo.
    XRRCrtcInfo c{};
    std::vector<RROutput> outputs;
};

template <typename T>
int Count(const std::vector<T>& v) {
    return static_cast<int>(v.size());
}

}  // namespace

World& Get() { return world; }
void SetBeforeReply(BeforeReply hook) { beforeReply = hook; }

}  // namespace fake_x

using namespace fake_x;

extern "C" {

Display* XOpenDisplay(const char*) {
    Before("OpenDisplay");
    if (!world.display) return nullptr;
    screen = Screen{};
    screen.root = 1;
    screen.root_depth = world.depth;
    screen.width = world.width;
    screen.height = world.height;
    // Millimetres at 96 dpi, 25.4 / 96 in whole numbers: 1024 pixels give 260096 / 960 = 270.
    // Multiplying first keeps the precision.
    screen.mwidth = world.width * 254 / 960;
    screen.mheight = world.height * 254 / 960;
    display = {};
    display.screens = &screen;
    display.nscreens = 1;
    display.default_screen = 0;
    // Xlib's macros cast a Display* to _XPrivDisplay, so they read the fields set above. The
    // object is static, which leaves XCloseDisplay nothing to release.
    return reinterpret_cast<Display*>(&display);
}

int XCloseDisplay(Display*) { return 0; }
int XSync(Display*, Bool) { return 1; }
int XGrabServer(Display*) { return 1; }
int XUngrabServer(Display*) { return 1; }

// The handler is only stored and handed back, so a caller can install its own and restore the
// previous one; the first call returns null.
XErrorHandler XSetErrorHandler(XErrorHandler handler) {
    const XErrorHandler previous = errorHandler;
    errorHandler = handler;
    return previous;
}

Bool XRRQueryExtension(Display*, int* eventBase, int* errorBase) {
    Before("QueryExtension");
    *eventBase = 89;
    *errorBase = 147;
    return world.randr;
}

Status XRRQueryVersion(Display*, int* major, int* minor) {
    Before("QueryVersion");
    *major = world.major;
    *minor = world.minor;
    return world.randr;
}

static XRRScreenResources* ScreenResources() {
    Before("GetScreenResources");
    auto* reply = new Resources;
    for (const Crtc& c : world.crtcs) reply->crtcs.push_back(c.id);
    for (const Output& o : world.outputs) reply->outputs.push_back(o.id);
    reply->modes = world.modes;
    // Counts and pointers are taken only once the vectors are full, since a later push_back could
    // move their storage.
    reply->r.ncrtc = Count(reply->crtcs);
    reply->r.crtcs = reply->crtcs.data();
    reply->r.noutput = Count(reply->outputs);
    reply->r.outputs = reply->outputs.data();
    reply->r.nmode = Count(reply->modes);
    reply->r.modes = reply->modes.data();
    return &reply->r;
}

XRRScreenResources* XRRGetScreenResources(Display*, Window) { return ScreenResources(); }
XRRScreenResources* XRRGetScreenResourcesCurrent(Display*, Window) { return ScreenResources(); }

void XRRFreeScreenResources(XRRScreenResources* r) { delete reinterpret_cast<Resources*>(r); }

RROutput XRRGetOutputPrimary(Display*, Window) {
    Before("GetOutputPrimary");
    return world.primary;
}

XRROutputInfo* XRRGetOutputInfo(Display*, XRRScreenResources*, RROutput id) {
    Before("GetOutputInfo");
    const auto o =
        std::find_if(world.outputs.begin(), world.outputs.end(), [id](const Output& x) { return x.id == id; });
    // An id can vanish between the listing and this request when the hook changes the world; the
    // caller then gets null.
    if (o == world.outputs.end()) return nullptr;
    auto* reply = new OutputReply;
    reply->name = o->name;
    reply->modes = o->modes;
    // Every CRTC is offered to every output, whichever one drives it now.
    for (const Crtc& c : world.crtcs) reply->crtcs.push_back(c.id);
    reply->o.crtc = o->crtc;
    reply->o.name = reply->name.data();
    reply->o.nameLen = static_cast<int>(reply->name.size());
    reply->o.connection = o->connection;
    reply->o.ncrtc = Count(reply->crtcs);
    reply->o.crtcs = reply->crtcs.data();
    reply->o.nmode = Count(reply->modes);
    reply->o.modes = reply->modes.data();
    return &reply->o;
}

void XRRFreeOutputInfo(XRROutputInfo* o) { delete reinterpret_cast<OutputReply*>(o); }

XRRCrtcInfo* XRRGetCrtcInfo(Display*, XRRScreenResources*, RRCrtc id) {
    Before("GetCrtcInfo");
    const auto c = std::find_if(world.crtcs.begin(), world.crtcs.end(), [id](const Crtc& x) { return x.id == id; });
    if (c == world.crtcs.end()) return nullptr;
    auto* reply = new CrtcReply;
    reply->outputs = c->outputs;
    reply->c.x = c->x;
    reply->c.y = c->y;
    reply->c.width = c->width;
    reply->c.height = c->height;
    reply->c.mode = c->mode;
    reply->c.rotation = c->rotation;
    reply->c.noutput = Count(reply->outputs);
    reply->c.outputs = reply->outputs.data();
    return &reply->c;
}

void XRRFreeCrtcInfo(XRRCrtcInfo* c) { delete reinterpret_cast<CrtcReply*>(c); }

// One monitor for each CRTC that shows something, named by an atom that is
// the id of its first output (XGetAtomName gives that output's name back).
XRRMonitorInfo* XRRGetMonitors(Display*, Window, Bool, int* count) {
    Before("GetMonitors");
    std::vector<XRRMonitorInfo> list;
    for (const Crtc& c : world.crtcs) {
        if (c.mode == 0 || c.outputs.empty()) continue;
        XRRMonitorInfo m{};
        m.name = static_cast<Atom>(c.outputs.front());
        // Only the first output counts: a primary output listed second on its CRTC does not mark
        // the monitor.
        m.primary = c.outputs.front() == world.primary;
        m.x = c.x;
        m.y = c.y;
        m.width = static_cast<int>(c.width);
        m.height = static_cast<int>(c.height);
        list.push_back(m);
    }
    *count = Count(list);
    // The spare element keeps the array from being empty when no CRTC shows anything; count leaves
    // it out.
    auto* reply = new XRRMonitorInfo[list.size() + 1];
    std::copy(list.begin(), list.end(), reply);
    return reply;
}

void XRRFreeMonitors(XRRMonitorInfo* monitors) { delete[] monitors; }

char* XGetAtomName(Display*, Atom atom) {
    Before("GetAtomName");
    for (const Output& o : world.outputs)
        if (o.id == atom) {
            // From malloc, because the caller releases the name with XFree, which calls free. The
            // extra byte holds the terminating null.
            char* name = static_cast<char*>(std::malloc(o.name.size() + 1));
            std::memcpy(name, o.name.c_str(), o.name.size() + 1);
            return name;
        }
    return nullptr;
}

int XFree(void* data) {
    std::free(data);
    return 1;
}

Status XRRGetScreenSizeRange(Display*, Window, int* minW, int* minH, int* maxW, int* maxH) {
    Before("GetScreenSizeRange");
    *minW = world.minW;
    *minH = world.minH;
    *maxW = world.maxW;
    *maxH = world.maxH;
    return 1;
}

// Describes the root window whichever drawable is asked for, with the World's present size, so it
// follows XRRSetScreenSize where the Screen does not.
Status XGetGeometry(Display*, Drawable, Window* root, int* x, int* y, unsigned* w, unsigned* h, unsigned* border,
                    unsigned* depth) {
    Before("GetGeometry");
    *root = 1;
    *x = *y = 0;
    *w = static_cast<unsigned>(world.width);
    *h = static_cast<unsigned>(world.height);
    *border = 0;
    *depth = static_cast<unsigned>(world.depth);
    return 1;
}

void XRRSetScreenSize(Display*, Window, int w, int h, int, int) {
    Before("SetScreenSize");
    world.width = w;
    world.height = h;
}

Status XRRSetCrtcConfig(Display*, XRRScreenResources*, RRCrtc id, Time, int x, int y, RRMode mode, Rotation rotation,
                        RROutput* outputs, int noutputs) {
    Before("SetCrtcConfig");
    for (Crtc& c : world.crtcs) {
        if (c.id != id) continue;
        c.mode = mode;
        c.x = x;
        c.y = y;
        c.rotation = rotation;
        // Switching a CRTC off passes no outputs, possibly as a null pointer with count 0: the
        // range is then empty and the list is cleared. A negative count is treated as 0.
        c.outputs.assign(outputs, outputs + std::max(0, noutputs));
        // The size comes from the mode's entry. With mode 0 and no entry of that id, the old width
        // and height stay, and XRRGetMonitors skips the CRTC by its mode.
        for (const XRRModeInfo& m : world.modes)
            if (m.id == mode) {
                c.width = m.width;
                c.height = m.height;
                break;
            }
    }
    // The test chooses this status in World; the changes above are made whatever it is.
    return world.setCrtcStatus;
}

}  // extern "C"
