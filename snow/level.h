// The snow level: how many flakes are in use.
#pragma once

#include <cstdint>

extern int32_t SnowLevel;  // 1 heavy, 2 medium, 3 light; 0 until applied

void SetSnowLevel(int32_t level);
void mnuFlurn1_Click();
void mnuFlurn2_Click();
void mnuFlurn3_Click();
