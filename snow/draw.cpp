#include "snow/draw.h"

#include "app/form.h"
#include "platform/platform.h"
#include "snow/flakes.h"

void DrawFlakes() {
    // Smaller kinds first, so larger flakes cover them; within a kind the
    // higher index lies on top.
    for (int32_t kind = 1; kind <= 3; ++kind) {
        const int32_t last = FlakeMax;
        for (int32_t i = 0; i <= last; ++i) {
            const Flake& f = Flakes[i];
            if (f.Kind != kind) continue;
            const int sx = (kind - 1) * kCell;
            plat::BitBlt(imgOut, f.X, f.Y, kCell, kCell, imgFlurn_1m, sx, 0, SRCAND);    // black hole
            plat::BitBlt(imgOut, f.X, f.Y, kCell, kCell, imgFlurn_1c, sx, 0, SRCPAINT);  // colours
        }
    }
    plat::Present(imgOut);
    const int32_t last = FlakeMax;
    for (int32_t i = 0; i <= last; ++i) {
        const Flake& f = Flakes[i];
        plat::BitBlt(imgOut, f.X, f.Y, kCell, kCell, imgWork, f.X, f.Y, SRCCOPY);
    }
}
