// The background behind the snow: a field of one colour with the picture, if
// any, centred on it, composed into imgWork and copied to imgOut.
#pragma once

#include <cstdint>
#include <string>

extern std::string BackImagePath;  // full path of the picture; empty for none
extern int32_t BackColorMode;      // 0 white, 1 black, 2 the picture's top-left colour

void ResetScene();
void SetBackColorMode(int32_t mode);
void FitToScreen();
void mnuSiro_Click();
void mnuKuro_Click();
void mnuAuto_Click();
