#include "snow/blizzard.h"

#include "platform/numeric.h"
#include "platform/platform.h"
#include "snow/flakes.h"
#include "ui/menu.h"

int32_t Blizzard = 0;

namespace {
// A pause of 1 to 8 whole seconds, each equally likely.
int DrawPause() { return 1000 * num::Floor(8 * plat::Rnd() + 1); }
}  // namespace

void mnuRandom_Click() {
    if (!mnuRandom.Checked) {
        plat::SetTimerInterval(DrawPause());
        mnuRandom.Checked = true;
        Blizzard = 1;  // Wind stays 0 until the first tick
    } else {
        plat::SetTimerInterval(0);
        mnuRandom.Checked = false;
        Wind = 0;
        Blizzard = 0;
    }
}

void Timer1_Timer() {
    if (!mnuRandom.Checked) return;
    const double r1 = plat::Rnd();
    const double r2 = plat::Rnd();
    Wind = num::Floor(8 * r1) - num::Floor(8 * r2);
    plat::SetTimerInterval(DrawPause());
}
