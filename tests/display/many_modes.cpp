// The listing of an output with very many modes, on the fake X server:
//
//   flurn_many_modes N
//
// lists an output of N modes (at most 65,535, the most a reply can hold) on
// a screen at depth 24, checks each entry against its mode and exits 0 when
// all N real and N emulated 16-bit entries are there and right. The listing
// must take time linear in N (tests/support/cpu_time.py bounds the whole run).
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#include "tests/display/fake_x.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const int n = std::atoi(argv[1]);
    fake_x::World& w = fake_x::Get();
    fake_x::Output out;
    out.id = 70;
    out.name = "DUMMY0";
    out.crtc = 60;
    // The server's modes in an order of ids unlike the output's.
    for (int i = 0; i < n; ++i) {
        XRRModeInfo m{};
        m.id = static_cast<RRMode>(1000 + (static_cast<long>(i) * 7919) % n);
        m.width = 640 + static_cast<unsigned>(m.id % 1000);
        m.height = 480 + static_cast<unsigned>(m.id / 1000);
        m.hTotal = 800;
        m.vTotal = 500;
        m.dotClock = 800ul * 500 * 60;
        w.modes.push_back(m);
        out.modes.push_back(static_cast<RRMode>(1000 + i));
    }
    w.outputs.push_back(out);
    w.crtcs.push_back({60, 1000, 0, 0, 640, 480, RR_Rotate_0, {70}});

    int listed = 0, wrong = 0;
    plat::DisplayMode rec;
    for (; plat::EnumDisplaySettings(listed, rec); ++listed) {
        const unsigned id = 1000 + static_cast<unsigned>(listed % n);
        if (rec.pelsWidth != 640 + id % 1000 || rec.pelsHeight != 480 + id / 1000 || rec.displayFrequency != 60 ||
            rec.bitsPerPel != (listed < n ? 24u : 16u))
            ++wrong;
    }
    std::printf("%d entries listed for %d modes, %d wrong\n", listed, n, wrong);
    return listed == 2 * n && wrong == 0 ? 0 : 1;
}
