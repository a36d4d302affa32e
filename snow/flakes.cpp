#include "snow/flakes.h"

#include <cmath>

#include "app/form.h"
#include "platform/numeric.h"
#include "platform/platform.h"

Flake Flakes[kFlakeCount] = {};
int32_t FlakeMax = 20;
int32_t Wind = 0;

namespace {
// Degrees to radians with pi cut to six decimals. The sway thresholds depend
// on it: no whole-degree phase gives a sine of exactly one half.
constexpr double kDegToRad = 3.141592 / 180;
}  // namespace

void MoveFlakes() {
    const int W = plat::SurfaceWidth(imgOut);
    const int H = plat::SurfaceHeight(imgOut);
    const int L = plat::SurfaceLeft(imgOut);
    const int S = plat::SurfaceHeight(imgFlurn_1c);
    const int32_t last = FlakeMax;
    for (int32_t i = 0; i <= last; ++i) {
        Flake& f = Flakes[i];
        if (f.Y >= H) {  // left the bottom: re-enter above the top edge
            f.X = num::Floor((W - L + 1) * plat::Rnd() + L);
            f.Y = -S;
            f.Kind = num::Floor(3 * plat::Rnd() + 1);
        }
        if (f.Phase > 350)
            f.Phase = 0;
        else
            f.Phase += num::Floor(20 * plat::Rnd() + 10);
        if (f.X < -14) f.X = W + 10;
        if (f.X >= W + 15) f.X = -10;
        f.X = num::Round(std::sin(f.Phase * kDegToRad) + f.X + Wind);
        f.Y = f.Y + f.Kind + num::Floor(2 * plat::Rnd() + 1);
    }
}

void ScatterFlakes() {
    const int W = plat::SurfaceWidth(imgOut);
    const int H = plat::SurfaceHeight(imgOut);
    const int L = plat::SurfaceLeft(imgOut);
    const int T = plat::SurfaceTop(imgOut);
    const int32_t last = FlakeMax;
    for (int32_t i = 0; i <= last; ++i) {
        Flake& f = Flakes[i];
        f.X = num::Floor((W - L + 1) * plat::Rnd() + L);
        f.Y = num::Floor((H - T + 1) * plat::Rnd() + T);
        f.Phase = num::Floor(360 * plat::Rnd() + 1);
        f.Kind = num::Floor(3 * plat::Rnd() + 1);
    }
}
