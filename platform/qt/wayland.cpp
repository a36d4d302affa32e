// The direct present on Wayland. Qt makes the window, gives it its shell
// role (full-screen and all) and takes its input; we attach buffers of our
// own to the window's own wl_surface, which Qt then never draws into: the
// window paints on screen (WA_PaintOnScreen) and asks for no backing store,
// so Qt attaches no buffer of its own and commits only its own state (the
// shell's configure answers, the buffer scale), all on the main thread, as
// ours are. A subsurface would have needed Qt's window to show a buffer of
// its own under it, a third screen-sized one.
//
// The buffers (two, a third when the compositor holds both, never more) are
// the window's size in device pixels, in one shared-memory pool of ours,
// made anew only when that size changes. Each keeps the rectangles that
// changed since it was last brought up to date: a present copies into the
// free buffer only those (this frame's and the ones of the frames that
// buffer missed), damages the rectangles that changed since the last commit,
// attaches and commits once. The events of our objects (the buffers'
// releases, the frame callbacks) come on an event queue of our own, read
// without blocking at each present. While the compositor has not shown the
// last commit (no frame callback yet: the window may be hidden, the output
// asleep), a present only gathers its rectangles; the next one that goes
// out carries their union.
//
// An expose puts nothing once a frame is on the surface: the compositor
// keeps showing the last commit, flakes and all, whereas the surface holds
// only the field between frames (the flakes come off it right after each
// present), so putting it again would show the field bare until the next
// frame, or for as long as the window is hidden and back.
#include "platform/qt/wayland.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <QGuiApplication>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>
#include <qpa/qplatformwindow.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace plat::qt::wl {
namespace {

using raster::Rect;

// Buffers at most: two alternate; a third is made when the compositor still
// holds both (it may keep the last one until the next is shown), and a frame
// that finds all three held waits for the next present, gathered.
constexpr int kMaxBuffers = 3;
// Past this many rectangles, a record of changed rectangles is merged; still
// past it, it stands for the whole window.
constexpr size_t kMaxRects = 512;

// Rectangles that changed, or the whole window.
struct Changes {
    std::vector<Rect> rects;
    bool all = false;
    void add(const std::vector<Rect>& more) {
        if (all) return;
        rects.insert(rects.end(), more.begin(), more.end());
        if (rects.size() <= kMaxRects) return;
        raster::Merge(rects);
        if (rects.size() > kMaxRects) addAll();
    }
    void addAll() {
        all = true;
        rects.clear();
    }
    void clear() {
        all = false;
        rects.clear();
    }
    bool empty() const { return !all && rects.empty(); }
};

struct Buffer {
    wl_buffer* buffer = nullptr;
    uint32_t* pixels = nullptr;  // its slot of the pool's mapping
    bool held = false;           // attached, and not released by the compositor since
    Changes stale;               // changed since its pixels were last brought up to date
};

// The one state block of the Wayland present.
struct State {
    bool active = false;
    bool said = false;  // the fallback has been reported
    bool ownKnob = false;  // KeepOpenGlOut set Qt's client buffer integration
    wl_display* display = nullptr;
    wl_event_queue* queue = nullptr;
    wl_display* displayWrapper = nullptr;  // the display, its new objects on our queue
    wl_registry* registry = nullptr;
    wl_shm* shm = nullptr;
    bool xrgb = false;  // the compositor takes XRGB8888
    wl_surface* surface = nullptr;         // Qt's surface of the window, as last seen
    wl_surface* surfaceWrapper = nullptr;  // the same, its frame callbacks on our queue
    wl_callback* frame = nullptr;          // the last commit's, until the compositor has shown it
    int scale = 0;                         // the buffer scale last set
    // The pool and the buffers in it, of width x height pixels each.
    int width = 0, height = 0;
    size_t slot = 0;  // bytes of one buffer in the pool, whole pages
    int fd = -1;
    wl_shm_pool* pool = nullptr;
    int count = 0;  // buffers made
    std::array<void*, kMaxBuffers> maps{};  // each buffer's mapping
    std::array<Buffer, kMaxBuffers> buffers;
    Changes damage;  // changed since the last commit
    bool committed = false;  // a buffer of the present ones is on the surface
};

State st;

void Say(const char* why) {
    if (st.said) return;
    st.said = true;
    std::fprintf(stderr, "flurn: Qt paints the frames on Wayland: %s\n", why);
}

const wl_shm_listener kShmListener = {
    [](void*, wl_shm*, uint32_t format) {
        if (format == WL_SHM_FORMAT_XRGB8888) st.xrgb = true;
    },
};

// The formats follow the bind at once, and may come in with the end of the
// roundtrip that binds: the listener goes on with the bind.
const wl_registry_listener kRegistryListener = {
    [](void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
        if (st.shm || std::strcmp(interface, wl_shm_interface.name) != 0) return;
        st.shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
        wl_shm_add_listener(st.shm, &kShmListener, nullptr);
    },
    [](void*, wl_registry*, uint32_t) {},
};

const wl_buffer_listener kBufferListener = {
    [](void* data, wl_buffer*) { static_cast<Buffer*>(data)->held = false; },
};

const wl_callback_listener kFrameListener = {
    [](void*, wl_callback* callback, uint32_t) {
        wl_callback_destroy(callback);
        if (st.frame == callback) st.frame = nullptr;
    },
};

// Handles the events on our queue, reading what the socket has without
// blocking (Qt may have read them for us already).
void Pump() {
    if (wl_display_prepare_read_queue(st.display, st.queue) == 0) {
        pollfd p{wl_display_get_fd(st.display), POLLIN, 0};
        if (poll(&p, 1, 0) > 0)
            wl_display_read_events(st.display);
        else
            wl_display_cancel_read(st.display);
    }
    wl_display_dispatch_queue_pending(st.display, st.queue);
}

void DropBuffers() {
    for (int i = 0; i < st.count; ++i) {
        // The compositor may still hold one: it keeps its own mapping of the
        // pool, and the window shows that buffer until the next commit.
        wl_buffer_destroy(st.buffers[i].buffer);
        munmap(st.maps[i], st.slot);
        st.buffers[i] = Buffer{};
        st.maps[i] = nullptr;
    }
    st.count = 0;
    st.committed = false;
    if (st.pool) wl_shm_pool_destroy(st.pool);
    st.pool = nullptr;
    if (st.fd >= 0) close(st.fd);
    st.fd = -1;
    st.width = st.height = 0;
}

// One more buffer in the pool (the pool grows by its slot); false when the
// memory cannot be had.
bool AddBuffer() {
    const int i = st.count;
    const auto bytes = static_cast<off_t>(st.slot * (i + 1));
    if (ftruncate(st.fd, bytes) != 0) return false;
    void* map = mmap(nullptr, st.slot, PROT_READ | PROT_WRITE, MAP_SHARED, st.fd, static_cast<off_t>(st.slot * i));
    if (map == MAP_FAILED) return false;
    if (!st.pool)
        st.pool = wl_shm_create_pool(st.shm, st.fd, static_cast<int32_t>(bytes));
    else
        wl_shm_pool_resize(st.pool, static_cast<int32_t>(bytes));
    Buffer& b = st.buffers[i];
    b.buffer = wl_shm_pool_create_buffer(st.pool, static_cast<int32_t>(st.slot * i), st.width, st.height,
                                         st.width * 4, WL_SHM_FORMAT_XRGB8888);
    wl_buffer_add_listener(b.buffer, &kBufferListener, &b);
    b.pixels = static_cast<uint32_t*>(map);
    b.held = false;
    b.stale.addAll();  // nothing in it yet
    st.maps[i] = map;
    st.count = i + 1;
    return true;
}

// The pool and two buffers for a window of width x height device pixels.
bool MakeBuffers(int width, int height) {
    DropBuffers();
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t bytes = static_cast<size_t>(width) * height * 4;
    // A pool's size is a 32-bit count of bytes.
    if (width <= 0 || height <= 0 || bytes > (size_t{1} << 31) / kMaxBuffers - page) return false;
    st.slot = (bytes + page - 1) / page * page;
    st.width = width;
    st.height = height;
    st.fd = memfd_create("flurn-frames", MFD_CLOEXEC);
    if (st.fd < 0) return false;
    for (int i = 0; i < 2; ++i)
        if (!AddBuffer()) return false;
    st.damage.addAll();
    return true;
}

// Qt made the window's surface (anew, should it have dropped the last one).
void TakeSurface(wl_surface* surface) {
    if (st.frame) wl_callback_destroy(st.frame);
    st.frame = nullptr;
    if (st.surfaceWrapper) wl_proxy_wrapper_destroy(st.surfaceWrapper);
    st.surface = surface;
    st.surfaceWrapper = static_cast<wl_surface*>(wl_proxy_create_wrapper(surface));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(st.surfaceWrapper), st.queue);
    st.scale = 0;
    // What it showed of ours went with the last surface, and a buffer
    // attached to that one may never be released.
    DropBuffers();
}

// The unused byte of XRGB8888, which a compositor should not read. weston's
// pixman renderer passes it on to what it reads back of its output (its
// screenshots): it is written as 0xFF on the way, in the same pass as the
// copy, so that they show the frame too.
constexpr uint32_t kOpaque = 0xFF000000u;

void Fill(uint32_t* p, int n, uint32_t pixel) { std::fill(p, p + n, pixel | kOpaque); }

void CopyRow(uint32_t* to, const Color* from, int n) {
    for (int i = 0; i < n; ++i) to[i] = from[i] | kOpaque;
}

// Copies r (window pixels, inside the buffer) of the surface s into the
// buffer's pixels, and its back colour where s does not reach (white when
// nothing was presented yet).
void Copy(uint32_t* pixels, const Surface* s, const Rect& r) {
    const raster::Bitmap* bmp = s ? &s->bmp : nullptr;
    const uint32_t back = s ? s->back : 0xFFFFFFu;
    const int left = s ? s->left : 0, top = s ? s->top : 0;
    const int x1 = r.x + r.w;
    const int in0 = bmp ? std::clamp(left, r.x, x1) : x1;
    const int in1 = bmp ? std::clamp(left + bmp->width, in0, x1) : x1;
    for (int y = r.y; y < r.y + r.h; ++y) {
        uint32_t* row = pixels + static_cast<size_t>(y) * st.width;
        const int sy = y - top;
        if (!bmp || sy < 0 || sy >= bmp->height || in0 == in1) {
            Fill(row + r.x, r.w, back);
            continue;
        }
        Fill(row + r.x, in0 - r.x, back);
        const Color* src = std::as_const(bmp->px).data() + static_cast<size_t>(sy) * bmp->width + (in0 - left);
        CopyRow(row + in0, src, in1 - in0);
        Fill(row + in1, x1 - in1, back);
    }
}

// Brings a buffer up to date with the surface.
void Refresh(Buffer& b, const Surface* s) {
    if (s && s->bmp.px.size() < static_cast<size_t>(s->bmp.width) * s->bmp.height) s = nullptr;
    if (b.stale.all) {
        Copy(b.pixels, s, {0, 0, st.width, st.height});
    } else {
        raster::Merge(b.stale.rects);
        for (const Rect& r : b.stale.rects) Copy(b.pixels, s, r);
    }
    b.stale.clear();
}

Buffer* FreeBuffer() {
    for (int i = 0; i < st.count; ++i)
        if (!st.buffers[i].held) return &st.buffers[i];
    if (st.count < kMaxBuffers && AddBuffer()) return &st.buffers[st.count - 1];
    return nullptr;
}

// Damages the changed rectangles: in buffer pixels where the surface takes
// them so, else in its own coordinates, rounded outwards.
void Damage(int scale) {
    const bool bufferDamage = wl_proxy_get_version(reinterpret_cast<wl_proxy*>(st.surfaceWrapper)) >=
                              WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION;
    const auto one = [&](const Rect& r) {
        if (bufferDamage) {
            wl_surface_damage_buffer(st.surfaceWrapper, r.x, r.y, r.w, r.h);
            return;
        }
        const int x0 = r.x / scale, y0 = r.y / scale;
        wl_surface_damage(st.surfaceWrapper, x0, y0, (r.x + r.w + scale - 1) / scale - x0,
                          (r.y + r.h + scale - 1) / scale - y0);
    };
    if (st.damage.all)
        one({0, 0, st.width, st.height});
    else
        for (const Rect& r : st.damage.rects) one(r);
    st.damage.clear();
}

void Release() {
    DropBuffers();
    if (st.frame) wl_callback_destroy(st.frame);
    st.frame = nullptr;
    if (st.surfaceWrapper) wl_proxy_wrapper_destroy(st.surfaceWrapper);
    st.surfaceWrapper = nullptr;
    st.surface = nullptr;
    if (st.shm) wl_shm_destroy(st.shm);
    st.shm = nullptr;
    if (st.registry) wl_registry_destroy(st.registry);
    st.registry = nullptr;
    if (st.displayWrapper) wl_proxy_wrapper_destroy(st.displayWrapper);
    st.displayWrapper = nullptr;
    if (st.queue) wl_event_queue_destroy(st.queue);
    st.queue = nullptr;
    if (st.display) wl_display_flush(st.display);
    st.display = nullptr;
    st.active = false;
}

bool WholeScale(double ratio) { return ratio >= 1.0 && ratio == std::floor(ratio); }

}  // namespace

void KeepOpenGlOut() {
    // Any name that is not an installed integration: Qt then has none, and
    // its windows take shared-memory buffers, as ours do. A name set by the
    // user stays.
    if (std::getenv("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION")) return;
    ::setenv("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION", "none", 1);
    st.ownKnob = true;
}

bool IsOwnWarning(const char* category, const char* text) {
    if (!st.ownKnob || !category || !text || std::strcmp(category, "qt.qpa.wayland") != 0) return false;
    return std::strncmp(text, "Failed to load client buffer integration", 40) == 0 ||
           std::strncmp(text, "Available client buffer integrations", 36) == 0;
}

bool Start(QWindow* window) {
    if (!window || !QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) return false;
    // For tests and for a compositor that shows our buffers wrong.
    if (const char* forced = std::getenv("FLURN_WAYLAND_PRESENT"); forced && std::strcmp(forced, "qt") == 0) {
        Say("FLURN_WAYLAND_PRESENT=qt");
        return false;
    }
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    st.display = native ? static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display")) : nullptr;
    if (!st.display) {
        // A Qt whose Wayland plugin names no display: nothing to present to.
        Say("Qt names no wl_display");
        st.display = nullptr;
        return false;
    }
    st.queue = wl_display_create_queue(st.display);
    st.displayWrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(st.display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(st.displayWrapper), st.queue);
    st.registry = wl_display_get_registry(st.displayWrapper);
    wl_registry_add_listener(st.registry, &kRegistryListener, nullptr);
    if (wl_display_roundtrip_queue(st.display, st.queue) < 0 || !st.shm) {
        // No shared memory (a compositor for GPU buffers only): Qt's own
        // painting finds what there is.
        Say("the compositor offers no wl_shm");
        Release();
        return false;
    }
    if (wl_display_roundtrip_queue(st.display, st.queue) < 0 || !st.xrgb) {
        // Every compositor must take XRGB8888; one that says otherwise gets
        // Qt's buffers, in the formats it offers.
        Say("the compositor does not offer XRGB8888");
        Release();
        return false;
    }
    // The scale of the window's buffers (Qt's own scaling, QT_SCALE_FACTOR,
    // is in the window's size already).
    QPlatformWindow* platformWindow = window->handle();
    if (!platformWindow || !WholeScale(platformWindow->devicePixelRatio())) {
        // A fractional scale: Qt scales its own buffers to it.
        Say("the window's scale is fractional");
        Release();
        return false;
    }
    st.active = true;
    return true;
}

bool Active() { return st.active; }

namespace {
bool Put(QWindow* window, Surface* s, std::vector<Rect>& rects, bool expose) {
    if (!st.active) return false;
    QPlatformWindow* platformWindow = window ? window->handle() : nullptr;
    if (!platformWindow) return true;
    const double ratio = platformWindow->devicePixelRatio();
    if (!WholeScale(ratio)) {
        // Moved to an output of a fractional scale.
        Say("the window's scale is fractional");
        Stop();
        return false;
    }
    const int scale = static_cast<int>(ratio);
    auto* surface = static_cast<wl_surface*>(
        QGuiApplication::platformNativeInterface()->nativeResourceForWindow("surface", window));
    if (!surface) return true;  // not shown yet: the expose of the show presents it all
    // Not configured by the compositor yet (a buffer before then is
    // refused), or hidden where Qt says so: changes are only gathered, into
    // the buffers made for this surface at this size; without them, the
    // expose that follows presents it all.
    const bool exposed = window->isExposed();
    const QSize size = platformWindow->geometry().size() * scale;
    const bool fits = surface == st.surface && st.pool && size.width() == st.width && size.height() == st.height;
    if (!exposed && !fits) return true;
    Pump();
    if (surface != st.surface) TakeSurface(surface);
    if (!fits) {
        if (!MakeBuffers(size.width(), size.height())) {
            // No memory for the buffers at this size.
            Say("no memory for the frame buffers");
            Stop();
            return false;
        }
    }
    if (expose && st.committed) return true;
    raster::ClipAll(rects, st.width, st.height);
    raster::Merge(rects);
    st.damage.add(rects);
    for (int i = 0; i < st.count; ++i) st.buffers[i].stale.add(rects);
    if (!exposed || st.damage.empty() || st.frame) return true;
    Buffer* b = FreeBuffer();
    if (!b) return true;
    if (s) s->bmp.px.materialize();  // a repaint may find the surface plain
    Refresh(*b, s);
    wl_surface_attach(st.surfaceWrapper, b->buffer, 0, 0);
    if (scale != st.scale) wl_surface_set_buffer_scale(st.surfaceWrapper, scale);
    st.scale = scale;
    Damage(scale);
    st.frame = wl_surface_frame(st.surfaceWrapper);
    wl_callback_add_listener(st.frame, &kFrameListener, nullptr);
    wl_surface_commit(st.surfaceWrapper);
    b->held = true;
    st.committed = true;
    wl_display_flush(st.display);
    return true;
}
}  // namespace

bool Present(QWindow* window, Surface* s, std::vector<Rect>& rects) { return Put(window, s, rects, false); }

bool Expose(QWindow* window, Surface* s, std::vector<Rect>& rects) { return Put(window, s, rects, true); }

void Stop() { Release(); }

}  // namespace plat::qt::wl
