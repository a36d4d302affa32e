// The cost of one frame without its 25 ms sleep: PumpEvents, MoveFlakes and
// DrawFlakes (which presents once), on the headless backend at three screen
// sizes with the heavy snow level (91 flakes). The present goes as far as the
// real program's does before the screen reads the pixels (the put list, no
// copy into a screen bitmap that the real program does not keep).
//
// bench/check-frame-targets reads this program's JSON output.
#include <benchmark/benchmark.h>

#include "app/form.h"
#include "platform/headless/headless.h"
#include "platform/platform.h"
#include "scene/scene.h"
#include "snow/draw.h"
#include "snow/flakes.h"
#include "snow/level.h"

namespace {

// The start sequence's pieces that shape a frame: the window and its
// surfaces at the screen's size, the white field, 91 flakes scattered.
void StartAt(int w, int h) {
    plat::headless::Reset(w, h);
    plat::headless::Get().windowOpen = true;
    plat::headless::Get().keepScreen = false;
    plat::SeedRandom(1);
    EnsureFormLoaded();  // creates Form1 once per process
    Form_Load();         // fits the window and its surfaces to this screen
    SetBackColorMode(0);
    SetSnowLevel(1);
    ResetScene();
}

void BM_Frame(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0));
    const int h = static_cast<int>(state.range(1));
    StartAt(w, h);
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

BENCHMARK_MAIN();
