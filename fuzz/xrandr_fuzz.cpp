// The Qt backend's display-mode layer (xrandr.cpp) against a fake X server
// (tests/display/fake_x.cpp) whose outputs, CRTCs and modes come from the
// input and may change between any two of its requests, as a real server's
// may. The layer lists the modes, tests and sets some of them, reads the
// mode in force and finds a monitor's rectangle by its name; none of that
// may read a reply beyond its end or after it was freed.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>

#include <QString>

#include "platform/platform.h"
#include "platform/qt/xrandr.h"
#include "tests/display/fake_x.h"

namespace {

FuzzedDataProvider* input = nullptr;

RRMode SomeMode(FuzzedDataProvider& in) { return in.ConsumeIntegralInRange<RRMode>(0, 12); }

// A server of a few outputs, CRTCs and modes with small ids, so that they
// name one another (and sometimes nothing).
void MakeWorld(FuzzedDataProvider& in) {
    fake_x::World& w = fake_x::Get();
    w.modes.clear();
    w.outputs.clear();
    w.crtcs.clear();
    for (int i = in.ConsumeIntegralInRange(0, 10); i > 0; --i) {
        XRRModeInfo m{};
        m.id = SomeMode(in);
        m.width = in.ConsumeIntegralInRange<unsigned>(0, 5000);
        m.height = in.ConsumeIntegralInRange<unsigned>(0, 5000);
        m.dotClock = in.ConsumeIntegral<uint32_t>();
        m.hTotal = in.ConsumeIntegral<uint16_t>();
        m.vTotal = in.ConsumeIntegral<uint16_t>();
        m.modeFlags = in.ConsumeIntegral<uint8_t>() & (RR_Interlace | RR_DoubleScan);
        w.modes.push_back(m);
    }
    for (int i = in.ConsumeIntegralInRange(0, 3); i > 0; --i) {
        fake_x::Output o;
        o.id = in.ConsumeIntegralInRange<RROutput>(1, 4);
        o.name = in.ConsumeBool() ? "DUMMY0" : "DUMMY1";
        o.connection = in.ConsumeIntegralInRange<Connection>(0, 2);
        o.crtc = in.ConsumeIntegralInRange<RRCrtc>(0, 3);
        for (int k = in.ConsumeIntegralInRange(0, 6); k > 0; --k) o.modes.push_back(SomeMode(in));
        w.outputs.push_back(o);
    }
    for (int i = in.ConsumeIntegralInRange(0, 3); i > 0; --i) {
        fake_x::Crtc c;
        c.id = in.ConsumeIntegralInRange<RRCrtc>(1, 3);
        c.mode = SomeMode(in);
        c.x = in.ConsumeIntegralInRange(-100, 5000);
        c.y = in.ConsumeIntegralInRange(-100, 5000);
        c.width = in.ConsumeIntegralInRange<unsigned>(0, 5000);
        c.height = in.ConsumeIntegralInRange<unsigned>(0, 5000);
        c.rotation = static_cast<Rotation>(1 << in.ConsumeIntegralInRange(0, 3));
        for (int k = in.ConsumeIntegralInRange(0, 2); k > 0; --k)
            c.outputs.push_back(in.ConsumeIntegralInRange<RROutput>(1, 4));
        w.crtcs.push_back(c);
    }
    w.primary = in.ConsumeIntegralInRange<RROutput>(0, 4);
    w.width = in.ConsumeIntegralInRange(0, 8000);
    w.height = in.ConsumeIntegralInRange(0, 8000);
    w.maxW = in.ConsumeIntegralInRange(0, 8000);
    w.maxH = in.ConsumeIntegralInRange(0, 8000);
    w.setCrtcStatus = in.ConsumeBool() ? RRSetConfigSuccess : RRSetConfigFailed;
}

// Before each reply: now and then the server is another.
void MaybeChange(const char*) {
    if (input && input->remaining_bytes() > 0 && input->ConsumeIntegralInRange(0, 3) == 0) MakeWorld(*input);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fake_x::SetBeforeReply(MaybeChange);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    MakeWorld(in);
    input = &in;
    plat::DisplayMode rec;
    int listed = 0;
    while (listed < 64 && plat::EnumDisplaySettings(listed, rec)) ++listed;
    for (int i = in.ConsumeIntegralInRange(0, 3); i > 0 && listed > 0; --i) {
        if (!plat::EnumDisplaySettings(in.ConsumeIntegralInRange(0, listed - 1), rec)) continue;
        if (in.ConsumeBool()) rec.pelsWidth ^= in.ConsumeIntegral<uint8_t>();
        if (plat::TestDisplaySettings(rec) == plat::kDispChangeSuccessful || in.ConsumeBool())
            plat::ApplyDisplaySettings(rec);
    }
    for (int index : {plat::kBitsPixel, plat::kHorzRes, plat::kVertRes, plat::kVRefresh}) plat::GetScreenCaps(index);
    plat::qt::Monitor monitor;
    plat::qt::MonitorRect(QString::fromLatin1(in.ConsumeBool() ? "DUMMY0" : "DUMMY1"), monitor);
    input = nullptr;
    return 0;
}
