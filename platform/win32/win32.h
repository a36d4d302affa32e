// The Win32 backend's own state and helpers. Everything the backend keeps
// lives in the one State record; the files of this folder share it.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <mmsystem.h>
// The interface's own names, which windows.h would turn into its A/W forms.
#undef GetPrivateProfileString
#undef GetPrivateProfileInt
#undef WritePrivateProfileString
#undef EnumDisplaySettings

#include <string>
#include <vector>

#include "platform/platform.h"

namespace plat::win32 {

struct State {
    HINSTANCE instance = nullptr;
    HWND window = nullptr;
    bool windowOpen = false;
    bool shown = false;
    bool maximized = false;
    Handlers handlers;
    HCURSOR cursor = nullptr;   // the invisible pointer, the class cursor
    int timerInterval = 0;      // what the timer runs at; applied once the window exists
    HANDLE instanceMutex = nullptr;
    bool timerResolutionHeld = false;  // timeBeginPeriod(1) is in force for this run
    // The system calls whose arguments the tests examine; they are the real
    // ones unless a test puts its own in their place.
    LONG(WINAPI* changeDisplaySettings)(DEVMODEA*, DWORD) = ChangeDisplaySettingsA;
    MMRESULT(WINAPI* beginTimerPeriod)(UINT) = timeBeginPeriod;
    MMRESULT(WINAPI* endTimerPeriod)(UINT) = timeEndPeriod;
};
State& Get();

// Text crosses to the system as UTF-16 (wide calls) or in the ANSI code page
// (the profile functions); the core keeps UTF-8. Embedded NULs are kept. What
// the ANSI code page lacks becomes "?".
std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& wide);
std::string Utf8ToAnsi(const std::string& utf8);
std::string AnsiToUtf8(const std::string& ansi);

// The command line without the program's own path, as Windows splits off
// argv[0]: a quoted first word runs to the next quote, an unquoted one to the
// first blank; the blanks after it go too.
std::wstring ArgumentsOf(const wchar_t* commandLine);

// The cursor resource bytes of a cursor file's first image: its hot spot as
// two 16-bit words, then the image (bitmap header, palette, masks). Empty
// when the file is not a cursor file.
std::vector<unsigned char> CursorResource(const unsigned char* file, size_t size);

// The window's repaint of the given area from the visible surface's bitmap.
void PaintVisible(HDC screen, const RECT& area);

// A 1 ms timer resolution for the run: with the system's default tick of
// 15.6 ms, the frame's Sleep(25) would last two ticks, about 31 ms. Held at
// the start; given back on the way out, once, and only when it was taken.
void HoldTimerResolution();
void ReleaseTimerResolution();

// A 32-bit top-down DIB section of w x h pixels for dc; bits receives its pixels.
HBITMAP CreateTopDownDib(HDC dc, int w, int h, void** bits);

}  // namespace plat::win32
