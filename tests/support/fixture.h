// A fresh run of the program on the headless backend, for tests that drive
// the core the way the system would.
#pragma once

#include <string>

#include "platform/headless/headless.h"
#include "platform/raster/raster.h"

namespace testing_support {

// Puts the program's state back to what a new process has, with the window
// created and fitted to a screen of the given size, and a fresh empty folder
// as the executable's folder (so the settings file lands there).
void FreshProgram(int screenW = 1024, int screenH = 768);

// The folder FreshProgram made for this run.
const std::string& AppDir();

// Writes a 24-bit BMP file whose pixel (x, y) is colorAt(x, y) (0x00BBGGRR).
void WriteBmp(const std::string& path, int w, int h, plat::Color (*colorAt)(int x, int y));

// Reads a whole file; empty when missing.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

// Runs f and reports whether it ended the process (EndProcess).
template <class F>
bool EndsProcess(F&& f) {
    try {
        f();
    } catch (const plat::headless::ProcessEnded&) {
        return true;
    }
    return false;
}

// True when every pixel of a equals the pixel of b at the same place.
bool SameBitmap(const plat::raster::Bitmap& a, const plat::raster::Bitmap& b);

}  // namespace testing_support
