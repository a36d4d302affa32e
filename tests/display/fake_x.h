// A fake X server for the Qt backend's display-mode layer (xrandr.cpp): the
// Xlib and XRandR calls that the layer makes, answered from World in this
// process, linked in place of libX11 and libXrandr. Every reply is a block
// of its own that its free call releases, as Xlib's are, so that a sanitizer
// sees a reply used after it was freed.
#pragma once

#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace fake_x {

struct Output {
    RROutput id = 0;
    std::string name;
    Connection connection = RR_Connected;
    RRCrtc crtc = 0;
    std::vector<RRMode> modes;
};

struct Crtc {
    RRCrtc id = 0;
    RRMode mode = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0;
    Rotation rotation = RR_Rotate_0;
    std::vector<RROutput> outputs;
};

struct World {
    bool display = true;  // XOpenDisplay succeeds
    bool randr = true;
    int major = 1, minor = 6;
    int depth = 24;
    int width = 1024, height = 768;  // the root window
    std::vector<XRRModeInfo> modes;  // names are not kept
    std::vector<Output> outputs;
    std::vector<Crtc> crtcs;
    RROutput primary = 0;
    int minW = 8, minH = 8, maxW = 32767, maxH = 32767;
    Status setCrtcStatus = RRSetConfigSuccess;
};

// What the server holds; a test sets it up before the first call.
World& Get();

// Called before every reply, with the request's name: a fuzz target changes
// the world there, so that it changes between any two requests.
using BeforeReply = void (*)(const char* request);
void SetBeforeReply(BeforeReply hook);

}  // namespace fake_x
