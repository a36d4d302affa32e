// The blizzard: random gusts of Wind at random pauses while it is on.
#pragma once

#include <cstdint>

extern int32_t Blizzard;  // 1 while the blizzard is on

void mnuRandom_Click();
void Timer1_Timer();
