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

// A start after a run that was killed while switched: puts back the mode
// that run left, if the screen is still in the mode it set.
void RecoverDisplayMode();
// True from the start of a switch (or restore at start) until it has
// finished, also while it waits for the screen to settle.
bool DisplaySwitchInProgress();
// The screen changed size: fits the window and the scene to it again, unless
// they already fit. A change during a switch is looked at when it is over.
void Screen_Resize();
