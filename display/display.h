// Switching the display to 640 x 480 at 16 bits per pixel and back.
#pragma once

#include <cstdint>

#include "platform/platform.h"

extern int32_t DispMode;                    // 1 while the 640x480 16-bit mode is in force
extern plat::DisplayMode SavedDisplayMode;  // the mode to go back to; empty until found

bool IsEmptyDisplayMode(const plat::DisplayMode& rec);
bool SwitchDisplayMode(int32_t bits, int32_t width, int32_t height);
void RestoreDisplayMode();
void ToggleDisplayMode();
void mnuDisp_Click();
