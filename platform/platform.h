// The one interface between flurn's portable core and the system it runs on.
//
// Every backend (headless, Qt, Win32) implements exactly the functions
// declared here, and nothing in the core reaches past them. The interface is
// procedural on purpose: a handful of services over opaque handles, shaped so
// that the Win32 side maps each call onto one or two API calls and the other
// backends build the same behaviour in software.
//
// Implemented by:
//   platform/headless  in-memory surfaces; scriptable menu, chooser, timer,
//                      display modes and process services (tests, benches)
//   platform/qt        Qt 6 Widgets window on X11/Wayland; XRandR modes
//   platform/win32     gdi32/user32/kernel32/comdlg32/ole32
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// A colour value laid out 0x00BBGGRR, red in the low byte.
using Color = uint32_t;

// Raster operations of BitBlt; the values are gdi32's.
using RasterOp = uint32_t;
inline constexpr RasterOp kSrcCopy = 0x00CC0020u;   // dest = src
inline constexpr RasterOp kSrcAnd = 0x008800C6u;    // dest = dest AND src
inline constexpr RasterOp kSrcPaint = 0x00EE0086u;  // dest = dest OR src

// A decoded picture: width x height colour values, row by row from the top.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<Color> pixels;
    bool empty() const { return width <= 0 || height <= 0; }
};

// ---------------------------------------------------------------- surfaces
// A surface is a rectangle of the window with a persistent off-screen bitmap
// of its own size. Hidden surfaces only ever live in memory; the visible one
// reaches the screen when it is presented. Sizes and positions are in device
// pixels.
struct Surface;

Surface* CreateSurface(bool visible);
void MoveSurface(Surface* s, int x, int y, int w, int h);  // resize clears to the back colour
int SurfaceLeft(const Surface* s);
int SurfaceTop(const Surface* s);
int SurfaceWidth(const Surface* s);
int SurfaceHeight(const Surface* s);
void SetBackColor(Surface* s, Color c);  // colour of every later clear
Color BackColor(const Surface* s);
// Clears the bitmap to the back colour and draws the picture at (0, 0). The
// surface takes the picture's size; the empty picture leaves the size as it
// is and leaves the surface holding no picture. Takes the pixels over.
void SetPicture(Surface* s, Picture&& pic);
bool HasPicture(const Surface* s);  // "picture type" is not none
Color GetPixel(const Surface* s, int x, int y);  // outside the bitmap: the back colour
// Combines the w x h block at (sx, sy) of src into dest at (x, y). Parts that
// fall outside either surface are clipped away and leave dest unchanged.
void BitBlt(Surface* dest, int x, int y, int w, int h, const Surface* src, int sx, int sy, RasterOp op);
// Shows on screen now what was drawn into the surface since its last present.
void Present(Surface* s);
void* SurfaceHandle(const Surface* s);  // the window handle an owner dialog needs

// ------------------------------------------------------------------ window
// Handlers the backend calls from inside PumpEvents (or from a modal loop
// that PumpEvents started).
struct Handlers {
    void (*KeyDown)(int keyCode, int shift) = nullptr;
    void (*MouseDown)(int button, int shift, int x, int y) = nullptr;  // button: 1 left, 2 right, 4 middle
    void (*Unload)() = nullptr;  // the window is being closed, in whatever way
    void (*Timer)() = nullptr;
    // The screen's size or mode changed, whoever changed it (the program's
    // own switches included); only while the window is open.
    void (*DisplayChange)() = nullptr;
};
void SetHandlers(const Handlers& h);

bool CreateMainWindow();  // the one borderless window; false when there is no display
void ShowMainWindow();
void SetWindowMaximized(bool maximized);
void MoveMainWindow(int x, int y, int w, int h);
int ScreenWidth();   // read afresh at each call
int ScreenHeight();
int PumpEvents();    // handles what is pending, returns the number of open windows
void UnloadMainWindow();  // runs the Unload handler

// ------------------------------------------------------------------- menus
struct MenuEntry {
    const char* caption;  // UTF-8; "-" shows a separator line
    bool checked;
    bool enabled;
};
// Shows the entries as a popup menu at the mouse pointer and runs modally
// until it closes. Returns the index of the chosen entry, or -1.
int TrackPopupMenu(const MenuEntry* entries, int count);

// ------------------------------------------------------------------- timer
// The window's one timer. 0 stops it; n > 0 ticks every n ms, counted afresh
// from this call.
void SetTimerInterval(int ms);

// ---------------------------------------------------------------- pictures
Picture LoadPictureFile(const std::string& path);  // empty on any failure
Picture DecodeBmp(const unsigned char* data, size_t size);  // empty on failure

// ----------------------------------------------------------------- chooser
// The open-file chooser record. The filter holds description/pattern pairs
// separated and ended by NULs, as the common dialog takes it.
inline constexpr uint32_t kOfnHideReadOnly = 0x4;
inline constexpr uint32_t kOfnPathMustExist = 0x800;
inline constexpr uint32_t kOfnFileMustExist = 0x1000;
inline constexpr uint32_t kOfnExplorer = 0x80000;
struct OpenFileName {
    void* owner = nullptr;
    void* instance = nullptr;
    std::string filter;
    int filterIndex = 0;  // 1-based
    char* file = nullptr;  // in: proposed name; out: the chosen full path
    int maxFile = 0;
    char* fileTitle = nullptr;
    int maxFileTitle = 0;
    std::string initialDir;
    std::string title;  // UTF-8
    uint32_t flags = 0;
};
bool GetOpenFileName(OpenFileName& ofn);  // false on cancel or failure

// ----------------------------------------------------------------- profile
// The profile (INI) functions. Text is the platform's narrow text (UTF-8 on
// Linux, the ANSI code page on Windows).
// Copies the value (or the default) into buf, cut to size - 1 bytes and ended
// by a NUL; returns the number of bytes copied.
size_t GetPrivateProfileString(const std::string& section, const std::string& key, const std::string& def,
                               char* buf, size_t size, const std::string& path);
int GetPrivateProfileInt(const std::string& section, const std::string& key, int def, const std::string& path);
bool WritePrivateProfileString(const std::string& section, const std::string& key, const std::string& value,
                               const std::string& path);
// Where the settings file that the core names beside the executable
// (besideExe) is read (forWriting false) or written. Windows and the
// headless backend: besideExe itself. Linux: a per-user file when the
// executable's folder cannot be written; forWriting then makes its folders.
std::string SettingsFilePlace(const std::string& besideExe, bool forWriting);

// ----------------------------------------------------------------- display
// One listed display mode. The three compared fields and the refresh rate are
// portable; native carries whatever the backend needs to set the mode again
// and is handed back untouched.
struct DisplayMode {
    uint32_t bitsPerPel = 0;
    uint32_t pelsWidth = 0;
    uint32_t pelsHeight = 0;
    uint32_t displayFrequency = 0;
    unsigned char native[160] = {};
};
inline constexpr int kDispChangeSuccessful = 0;
inline constexpr int kDispChangeFailed = -1;
inline constexpr int kBitsPixel = 12;
inline constexpr int kHorzRes = 8;
inline constexpr int kVertRes = 10;
inline constexpr int kVRefresh = 116;  // refresh rate in Hz
bool EnumDisplaySettings(int modeNum, DisplayMode& rec);  // false when there is no mode n
int TestDisplaySettings(const DisplayMode& rec);          // 0 when the mode can be set
int ApplyDisplaySettings(const DisplayMode& rec);         // 0 when it was set
int GetScreenCaps(int index);  // bits per pixel, width, height or refresh rate of the mode in force

// The mode a switch leaves and the mode it sets, kept where they outlive a
// killed process but not the session, so that the next start can undo a
// switch that no restore followed. Where the system itself undoes a
// program's switch when the program ends (Windows), nothing is kept and
// nothing is found.
void KeepReturnMode(const DisplayMode& returnTo, const DisplayMode& switched);
bool FindReturnMode(DisplayMode& returnTo, DisplayMode& switched);  // false when none is kept or it is unreadable
void ForgetReturnMode();

// ---------------------------------------------------------- random numbers
double Rnd();        // next value in [0, 1); a fixed sequence until reseeded
void Randomize();    // reseed from the clock
void SeedRandom(uint64_t seed);  // restart from a given state (tests, benches)

// --------------------------------------------------------------- processes
bool OtherInstanceRunning();  // also claims the instance for this process
[[noreturn]] void EndProcess();
std::string AppPath();      // the executable's folder (a trailing separator only at a root)
char PathSeparator();       // '\\' on Windows, '/' elsewhere
std::string AppExeName();   // the executable's name without extension
void* InstanceHandle();
std::string CurrentDir();
std::string CommandLine();  // the arguments, without the program's own path
bool FileExists(const std::string& path);  // an ordinary file
void Sleep(int ms);

}  // namespace plat

// The gdi32 names of the raster operations. A Win32 translation unit that has
// already included <windows.h> sees that header's macros, of the same values.
#ifndef SRCCOPY
inline constexpr plat::RasterOp SRCCOPY = plat::kSrcCopy;
inline constexpr plat::RasterOp SRCAND = plat::kSrcAnd;
inline constexpr plat::RasterOp SRCPAINT = plat::kSrcPaint;
#endif
