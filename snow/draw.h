// Stamps the flakes onto imgOut through the mask and colour strips, presents
// the frame, and erases them again from imgWork's background.
#pragma once

inline constexpr int kCell = 16;  // a flake's sprite cell is 16x16

void DrawFlakes();
