// A small command-line front to the Qt backend's display-mode functions, so
// that scripts can drive them against a real X server and compare with what
// xrandr sees.
//
//   flurn_display_probe list            one line per listed mode: "n W H BITS HZ"
//   flurn_display_probe caps            "BITS W H HZ" of the mode in force
//   flurn_display_probe test N          the result of TestDisplaySettings on mode N
//   flurn_display_probe apply N...      applies mode N (then the next, ...); prints
//                                       each result, then "qt W H", Qt's screen
//                                       size right after it
//   flurn_display_probe switch W H B    picks the last listed W x H x B entry as
//                                       the program does, tests and applies it
//   flurn_display_probe refuse          tests records that must be refused
//
// With --window a full-screen window is shown first, as the program has one.
// With --caps the command is followed by "caps BITS W H HZ", what
// GetScreenCaps reports in the same process afterwards.
// Exit status: 0 when the command did what it says, 1 otherwise, 2 on misuse.
#include "platform/platform.h"

#include <QGuiApplication>
#include <QRasterWindow>
#include <QScreen>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<plat::DisplayMode> ListModes() {
    std::vector<plat::DisplayMode> modes;
    plat::DisplayMode rec;
    for (int n = 0; plat::EnumDisplaySettings(n, rec); ++n) modes.push_back(rec);
    return modes;
}

void PrintQtSize() {
    QScreen* s = QGuiApplication::primaryScreen();
    const QSize px = s ? s->geometry().size() * s->devicePixelRatio() : QSize();
    std::printf("qt %d %d\n", px.width(), px.height());
}

int Apply(const plat::DisplayMode& rec) {
    const int r = plat::ApplyDisplaySettings(rec);
    std::printf("apply %d\n", r);
    PrintQtSize();
    return r == plat::kDispChangeSuccessful ? 0 : 1;
}

int Refuse() {
    const std::vector<plat::DisplayMode> modes = ListModes();
    if (modes.empty()) return 1;
    struct Case {
        const char* name;
        plat::DisplayMode rec;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", plat::DisplayMode{}});
    plat::DisplayMode other = modes.back();
    other.bitsPerPel = other.bitsPerPel == 16 ? 24 : 16;
    cases.push_back({"other-depth", other});
    plat::DisplayMode firstOther = modes.front();
    firstOther.bitsPerPel = firstOther.bitsPerPel == 16 ? 24 : 16;
    cases.push_back({"first-other-depth", firstOther});
    plat::DisplayMode foreign = modes.back();
    foreign.native[0] ^= 0xffu;  // not a record that the listing filled in
    cases.push_back({"foreign", foreign});
    plat::DisplayMode unknown = modes.back();
    for (int i = 8; i < 16; ++i) unknown.native[i] = 0xee;  // a mode id the output does not have
    cases.push_back({"unknown-mode", unknown});
    plat::DisplayMode resized = modes.back();
    resized.pelsWidth += 8;  // sizes that do not belong to its mode
    cases.push_back({"resized", resized});
    int bad = 0;
    for (const Case& c : cases) {
        const int t = plat::TestDisplaySettings(c.rec);
        const int a = plat::ApplyDisplaySettings(c.rec);
        std::printf("refuse %s test %d apply %d\n", c.name, t, a);
        if (t == plat::kDispChangeSuccessful || a == plat::kDispChangeSuccessful) ++bad;
    }
    return bad == 0 ? 0 : 1;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: flurn_display_probe [--window] [--caps] list|caps|test N|apply N...|switch W H B|refuse\n");
    return 2;
}

int Run(const std::vector<std::string>& args);

void PrintCaps() {
    std::printf("caps %d %d %d %d\n", plat::GetScreenCaps(plat::kBitsPixel), plat::GetScreenCaps(plat::kHorzRes),
                plat::GetScreenCaps(plat::kVertRes), plat::GetScreenCaps(plat::kVRefresh));
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    std::vector<std::string> args(argv + 1, argv + argc);
    QRasterWindow window;
    if (!args.empty() && args[0] == "--window") {
        args.erase(args.begin());
        window.setFlags(Qt::FramelessWindowHint);
        window.showFullScreen();
        app.processEvents();
    }
    const bool caps = !args.empty() && args[0] == "--caps";
    if (caps) args.erase(args.begin());
    const int status = Run(args);
    if (caps && status != 2) PrintCaps();
    return status;
}

namespace {

int Run(const std::vector<std::string>& args) {
    if (args.empty()) return Usage();
    const std::string& cmd = args[0];
    if (cmd == "list" && args.size() == 1) {
        const std::vector<plat::DisplayMode> modes = ListModes();
        for (size_t n = 0; n < modes.size(); ++n)
            std::printf("%zu %u %u %u %u\n", n, modes[n].pelsWidth, modes[n].pelsHeight, modes[n].bitsPerPel,
                        modes[n].displayFrequency);
        return modes.empty() ? 1 : 0;
    }
    if (cmd == "caps" && args.size() == 1) {
        std::printf("%d %d %d %d\n", plat::GetScreenCaps(plat::kBitsPixel), plat::GetScreenCaps(plat::kHorzRes),
                    plat::GetScreenCaps(plat::kVertRes), plat::GetScreenCaps(plat::kVRefresh));
        return 0;
    }
    if (cmd == "apply" && args.size() >= 2) {
        // One listing serves every switch, as a run of the program keeps
        // the entry it listed before switching away.
        const std::vector<plat::DisplayMode> modes = ListModes();
        for (size_t i = 1; i < args.size(); ++i) {
            const size_t n = std::strtoul(args[i].c_str(), nullptr, 10);
            if (n >= modes.size() || Apply(modes[n]) != 0) return 1;
        }
        return 0;
    }
    if (cmd == "test" && args.size() == 2) {
        const std::vector<plat::DisplayMode> modes = ListModes();
        const size_t n = std::strtoul(args[1].c_str(), nullptr, 10);
        if (n >= modes.size()) return 1;
        const int t = plat::TestDisplaySettings(modes[n]);
        std::printf("test %d\n", t);
        return t == plat::kDispChangeSuccessful ? 0 : 1;
    }
    if (cmd == "switch" && args.size() == 4) {
        const uint32_t w = static_cast<uint32_t>(std::strtoul(args[1].c_str(), nullptr, 10));
        const uint32_t h = static_cast<uint32_t>(std::strtoul(args[2].c_str(), nullptr, 10));
        const uint32_t b = static_cast<uint32_t>(std::strtoul(args[3].c_str(), nullptr, 10));
        plat::DisplayMode request;
        bool found = false;
        for (const plat::DisplayMode& m : ListModes())
            if (m.pelsWidth == w && m.pelsHeight == h && m.bitsPerPel == b) {
                request = m;
                found = true;
            }
        if (!found) {
            std::printf("switch none\n");
            return 1;
        }
        const int t = plat::TestDisplaySettings(request);
        std::printf("test %d\n", t);
        if (t != plat::kDispChangeSuccessful) return 1;
        return Apply(request);
    }
    if (cmd == "refuse" && args.size() == 1) return Refuse();
    return Usage();
}

}  // namespace
