// The cost of one frame without its 25 ms sleep: PumpEvents, MoveFlakes and
// DrawFlakes (which presents once), on the headless backend at three screen
// sizes with the heavy snow level (91 flakes). The present goes as far as the
// real program's does before the screen reads the pixels (the put list, no
// copy into a screen bitmap that the real program does not keep).
//
// bench/check-frame-targets reads this program's JSON output.
#include <benchmark/benchmark.h>

#include "bench/heavy_scene.h"
#include "platform/raster/rgb565.h"
#include "snow/draw.h"
#include "snow/flakes.h"

namespace {

void BM_Frame(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0));
    const int h = static_cast<int>(state.range(1));
    StartHeavyScene(w, h);
    if (plat::SurfaceWidth(imgOut) != w || plat::SurfaceHeight(imgOut) != h || FlakeMax != 90) {
        state.SkipWithError("the scene did not come up at the asked size with 91 flakes");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(plat::PumpEvents());
        MoveFlakes();
        DrawFlakes();
        benchmark::ClobberMemory();
    }
    const plat::headless::State& hs = plat::headless::Get();
    state.counters["flakes"] = FlakeMax + 1;
    state.counters["presented_px"] = static_cast<double>(hs.presentedPixels);  // by the last frame's present
    state.counters["frames"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(std::to_string(w) + "x" + std::to_string(h));
}

}  // namespace

BENCHMARK(BM_Frame)
    ->ArgNames({"w", "h"})
    ->Args({640, 480})
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMicrosecond);

namespace {

// What an emulated 16-bit mode adds to a frame: the in-place 5-6-5 pass
// over the rectangles that the frame presents (the squares the flakes left
// and the ones they moved to), on the 640x480 scene with 91 flakes; with
// whole:1 the pass over the whole surface, as after ResetScene.
void BM_Hold565(benchmark::State& state) {
    const bool whole = state.range(0) != 0;
    StartHeavyScene(640, 480);
    // After a frame the visible surface's record holds the squares it
    // erased, which the next present puts; the next frame adds its own.
    MoveFlakes();
    DrawFlakes();
    std::vector<plat::raster::Rect> rects = imgOut->dirty.rects();
    MoveFlakes();
    DrawFlakes();
    const std::vector<plat::raster::Rect>& next = imgOut->dirty.rects();
    rects.insert(rects.end(), next.begin(), next.end());
    size_t pixels = 0;
    for (const plat::raster::Rect& r : rects) pixels += static_cast<size_t>(r.w) * r.h;
    if (whole) pixels = static_cast<size_t>(imgOut->bmp.width) * imgOut->bmp.height;
    for (auto _ : state) {
        plat::raster::HoldTo565(imgOut->bmp, rects, whole);
        benchmark::ClobberMemory();
    }
    state.counters["rects"] = whole ? 1 : static_cast<double>(rects.size());
    state.counters["px"] = static_cast<double>(pixels);
    state.SetLabel(whole ? "640x480 whole surface" : "640x480 one frame's rectangles");
}

}  // namespace

BENCHMARK(BM_Hold565)->ArgNames({"whole"})->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
