// Loaded into the program under test (LD_PRELOAD): the X server's MIT-SHM
// answers that it makes no pixmaps over shared segments, as a server whose
// screens cannot does, so the program presents with shared-memory puts. Qt
// talks to the server through xcb and is not touched; Xlib's calls are.
#include <dlfcn.h>

#include <cstdlib>

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

extern "C" {

Bool XShmQueryVersion(Display* d, int* major, int* minor, Bool* pixmaps) {
    using Real = Bool (*)(Display*, int*, int*, Bool*);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "XShmQueryVersion"));
    const Bool ok = real ? real(d, major, minor, pixmaps) : False;
    *pixmaps = False;
    return ok;
}

int XShmPixmapFormat(Display*) { return 0; }

// A program that asks for a pixmap all the same would fail on such a server.
Pixmap XShmCreatePixmap(Display*, Drawable, char*, XShmSegmentInfo*, unsigned, unsigned, unsigned) {
    std::abort();
}
}
