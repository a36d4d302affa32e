// The flake table and its motion: where every snowflake is, how it falls,
// sways and drifts, and how it re-enters at the top.
#pragma once

#include <cstdint>

struct Flake {
    int32_t X;      // left edge of the 16x16 cell in imgOut pixels
    int32_t Y;      // top edge; negative while entering from above
    int32_t Kind;   // 1 small, 2 medium, 3 large; also the base fall speed
    int32_t Phase;  // sway angle in whole degrees, 0..379
};

inline constexpr int kFlakeCount = 101;
extern Flake Flakes[kFlakeCount];
extern int32_t FlakeMax;  // highest index in use (not the count)
extern int32_t Wind;      // horizontal drift in pixels per frame

void MoveFlakes();
void ScatterFlakes();
