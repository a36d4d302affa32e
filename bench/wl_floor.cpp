// The floor of a frame's cost on Wayland, which bench/measure-wayland.sh
// reports beside flurn: the real program's frame (its core on the headless
// backend, 91 flakes: the same motion, the same merged rectangles), shown as
// a minimal wl_shm client shows it. One full-screen xdg toplevel, two
// XRGB8888 buffers of its size in one pool; each frame copies into the
// buffer that is free only the rectangles that changed since that buffer
// was last shown, damages this frame's rectangles, attaches and commits once,
// and asks for no frame callback; then the 25 ms sleep of the frame loop. No
// toolkit runs its event loop.
//
//   wl_floor       (on $WAYLAND_DISPLAY, until a signal ends it)
#include <poll.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/heavy_scene.h"
#include "platform/raster/raster.h"
#include "snow/draw.h"
#include "snow/flakes.h"
#include "xdg-shell-client-protocol.h"

namespace {

using plat::raster::Rect;

wl_compositor* compositor = nullptr;
wl_shm* shm = nullptr;
xdg_wm_base* wmBase = nullptr;
int width = 0, height = 0;
int outputWidth = 0, outputHeight = 0;  // the output's current mode
bool configured = false;

struct Buffer {
    wl_buffer* buffer = nullptr;
    uint32_t* pixels = nullptr;
    bool held = false;
    std::vector<Rect> stale;  // changed since it was last shown
};
Buffer buffers[2];

const wl_output_listener kOutput = {
    [](void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*, const char*, int32_t) {},
    [](void*, wl_output*, uint32_t flags, int32_t w, int32_t h, int32_t) {
        if (flags & WL_OUTPUT_MODE_CURRENT) outputWidth = w, outputHeight = h;
    },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};
const wl_registry_listener kRegistry = {
    [](void*, wl_registry* r, uint32_t name, const char* iface, uint32_t) {
        if (std::strcmp(iface, wl_compositor_interface.name) == 0)
            compositor = static_cast<wl_compositor*>(wl_registry_bind(r, name, &wl_compositor_interface, 4));
        else if (std::strcmp(iface, wl_shm_interface.name) == 0)
            shm = static_cast<wl_shm*>(wl_registry_bind(r, name, &wl_shm_interface, 1));
        else if (std::strcmp(iface, xdg_wm_base_interface.name) == 0)
            wmBase = static_cast<xdg_wm_base*>(wl_registry_bind(r, name, &xdg_wm_base_interface, 1));
        else if (std::strcmp(iface, wl_output_interface.name) == 0 && !outputWidth)
            wl_output_add_listener(static_cast<wl_output*>(wl_registry_bind(r, name, &wl_output_interface, 1)),
                                   &kOutput, nullptr);
    },
    [](void*, wl_registry*, uint32_t) {},
};
const xdg_wm_base_listener kWmBase = {[](void*, xdg_wm_base* b, uint32_t serial) { xdg_wm_base_pong(b, serial); }};
const xdg_surface_listener kXdgSurface = {[](void*, xdg_surface* s, uint32_t serial) {
    xdg_surface_ack_configure(s, serial);
    configured = true;
}};
const xdg_toplevel_listener kToplevel = {
    [](void*, xdg_toplevel*, int32_t w, int32_t h, wl_array*) {
        if (w > 0 && h > 0) width = w, height = h;
    },
    [](void*, xdg_toplevel*) {},
    [](void*, xdg_toplevel*, int32_t, int32_t) {},
    [](void*, xdg_toplevel*, wl_array*) {},
};
const wl_buffer_listener kBuffer = {[](void* data, wl_buffer*) { static_cast<Buffer*>(data)->held = false; }};

void Copy(uint32_t* to, const plat::Surface& s, const Rect& r) {
    for (int y = r.y; y < r.y + r.h; ++y) {
        const uint32_t* from = s.bmp.px.data() + static_cast<size_t>(y) * s.bmp.width + r.x;
        uint32_t* row = to + static_cast<size_t>(y) * width + r.x;
        for (int x = 0; x < r.w; ++x) row[x] = from[x] | 0xFF000000u;
    }
}

}  // namespace

int main() {
    wl_display* d = wl_display_connect(nullptr);
    if (!d) {
        std::fprintf(stderr, "wl_floor: no Wayland display\n");
        return 1;
    }
    wl_registry* registry = wl_display_get_registry(d);
    wl_registry_add_listener(registry, &kRegistry, nullptr);
    wl_display_roundtrip(d);
    wl_display_roundtrip(d);  // the output's modes
    if (!compositor || !shm || !wmBase) {
        std::fprintf(stderr, "wl_floor: the compositor lacks wl_compositor, wl_shm or xdg_wm_base\n");
        return 1;
    }
    xdg_wm_base_add_listener(wmBase, &kWmBase, nullptr);
    wl_surface* surface = wl_compositor_create_surface(compositor);
    xdg_surface* xs = xdg_wm_base_get_xdg_surface(wmBase, surface);
    xdg_surface_add_listener(xs, &kXdgSurface, nullptr);
    xdg_toplevel* top = xdg_surface_get_toplevel(xs);
    xdg_toplevel_add_listener(top, &kToplevel, nullptr);
    xdg_toplevel_set_title(top, "wl_floor");
    xdg_toplevel_set_fullscreen(top, nullptr);
    wl_surface_commit(surface);
    while (!configured)
        if (wl_display_dispatch(d) < 0) return 1;
    // A compositor that leaves the first size to the client (sway) makes
    // the window full-screen once it is mapped: at the output's size.
    if (width <= 0) width = outputWidth, height = outputHeight;
    if (width <= 0 || height <= 0) {
        std::fprintf(stderr, "wl_floor: no full-screen size\n");
        return 1;
    }

    const size_t bytes = static_cast<size_t>(width) * height * 4;
    const int fd = memfd_create("wl_floor", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(2 * bytes)) != 0) return 1;
    auto* pixels = static_cast<uint32_t*>(mmap(nullptr, 2 * bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    if (pixels == MAP_FAILED) return 1;
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<int32_t>(2 * bytes));
    for (int i = 0; i < 2; ++i) {
        Buffer& b = buffers[i];
        b.pixels = pixels + i * (bytes / 4);
        b.buffer = wl_shm_pool_create_buffer(pool, static_cast<int32_t>(i * bytes), width, height, width * 4,
                                             WL_SHM_FORMAT_XRGB8888);
        wl_buffer_add_listener(b.buffer, &kBuffer, &b);
        b.stale.push_back({0, 0, width, height});
    }

    StartHeavyScene(width, height);
    const plat::Surface& visible = *plat::raster::VisibleSurface();
    const timespec frameSleep{0, 25'000'000};
    bool first = true;
    for (;;) {
        MoveFlakes();
        DrawFlakes();
        std::vector<Rect> rects = plat::headless::Get().presentedRects;
        plat::raster::ClipAll(rects, width, height);
        for (Buffer& b : buffers) b.stale.insert(b.stale.end(), rects.begin(), rects.end());
        // Events that came in, without blocking.
        while (wl_display_prepare_read(d) != 0) wl_display_dispatch_pending(d);
        pollfd p{wl_display_get_fd(d), POLLIN, 0};
        if (poll(&p, 1, 0) > 0)
            wl_display_read_events(d);
        else
            wl_display_cancel_read(d);
        wl_display_dispatch_pending(d);
        Buffer* b = !buffers[0].held ? &buffers[0] : !buffers[1].held ? &buffers[1] : nullptr;
        if (b && visible.bmp.px.size() == bytes / 4) {
            plat::raster::Merge(b->stale);
            for (const Rect& r : b->stale) Copy(b->pixels, visible, r);
            b->stale.clear();
            wl_surface_attach(surface, b->buffer, 0, 0);
            if (first)
                wl_surface_damage_buffer(surface, 0, 0, width, height);
            else
                for (const Rect& r : rects) wl_surface_damage_buffer(surface, r.x, r.y, r.w, r.h);
            first = false;
            wl_surface_commit(surface);
            b->held = true;
        }
        if (wl_display_flush(d) < 0) return 1;
        nanosleep(&frameSleep, nullptr);
    }
}
