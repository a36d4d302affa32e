// Display modes and process services over user32, gdi32 and kernel32.
#include <cstring>

#include "platform/win32/win32.h"

namespace plat {

// ------------------------------------------------------------------ display
static_assert(sizeof(DEVMODEA) <= sizeof(DisplayMode::native), "the whole record travels in native");

namespace {
DEVMODEA NativeOf(const DisplayMode& rec) {
    DEVMODEA dm;
    std::memcpy(&dm, rec.native, sizeof dm);
    return dm;
}
}  // namespace

bool EnumDisplaySettings(int modeNum, DisplayMode& rec) {
    DEVMODEA dm = NativeOf(rec);  // the previous entry, as the caller hands it back
    dm.dmSize = sizeof dm;
    dm.dmDriverExtra = 0;
    if (!EnumDisplaySettingsA(nullptr, static_cast<DWORD>(modeNum), &dm)) return false;
    rec.bitsPerPel = dm.dmBitsPerPel;
    rec.pelsWidth = dm.dmPelsWidth;
    rec.pelsHeight = dm.dmPelsHeight;
    rec.displayFrequency = dm.dmDisplayFrequency;
    std::memset(rec.native, 0, sizeof rec.native);
    std::memcpy(rec.native, &dm, sizeof dm);
    return true;
}

int TestDisplaySettings(const DisplayMode& rec) {
    DEVMODEA dm = NativeOf(rec);
    return static_cast<int>(win32::Get().changeDisplaySettings(&dm, CDS_TEST));
}

// The switch and the restore alike: a full-screen program's temporary mode.
// The system leaves the desktop's layout (window places, icons) alone and
// goes back to the desktop's own mode when the process ends, in whatever way.
// The restore applies the saved entry the same way, so the mode in force
// before comes back at its refresh rate, whatever the registry holds.
int ApplyDisplaySettings(const DisplayMode& rec) {
    DEVMODEA dm = NativeOf(rec);
    return static_cast<int>(win32::Get().changeDisplaySettings(&dm, CDS_FULLSCREEN));
}

int GetScreenCaps(int index) {
    HDC screen = GetDC(nullptr);
    const int value = GetDeviceCaps(screen, index);
    ReleaseDC(nullptr, screen);
    return value;
}

// Windows puts a full-screen program's mode back by itself when the program
// ends, however it ends; there is nothing to keep for the next start.
void KeepReturnMode(const DisplayMode&, const DisplayMode&) {}
bool FindReturnMode(DisplayMode&, DisplayMode&) { return false; }
void ForgetReturnMode() {}

// ---------------------------------------------------------------- processes
namespace {
// The running executable's full path.
std::wstring ModulePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}
}  // namespace

bool OtherInstanceRunning() {
    win32::State& st = win32::Get();
    // One per session: the mutex lives in the session's own namespace and
    // goes away with the process that holds it.
    st.instanceMutex = CreateMutexW(nullptr, FALSE, L"Local\\Flurn.SingleInstance");
    return GetLastError() == ERROR_ALREADY_EXISTS;
}

void EndProcess() {
    win32::ReleaseTimerResolution();
    ExitProcess(0);
}

std::string AppPath() {
    std::wstring path = ModulePath();
    const size_t slash = path.find_last_of(L"\\/");
    path.resize(slash == std::wstring::npos ? 0 : slash);
    if (path.size() == 2 && path[1] == L':') path += L'\\';  // the root of a drive keeps its backslash
    return win32::Narrow(path);
}

char PathSeparator() { return '\\'; }

std::string AppExeName() {
    std::wstring name = ModulePath();
    const size_t slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos) name.erase(0, slash + 1);
    const size_t dot = name.find_last_of(L'.');
    if (dot != std::wstring::npos) name.resize(dot);
    return win32::Narrow(name);
}

void* InstanceHandle() { return GetModuleHandleW(nullptr); }

std::string CurrentDir() {
    const DWORD n = GetCurrentDirectoryW(0, nullptr);
    std::wstring dir(n, L'\0');
    const DWORD got = GetCurrentDirectoryW(n, dir.data());
    dir.resize(got < n ? got : 0);
    return win32::Narrow(dir);
}

std::string CommandLine() { return win32::Narrow(win32::ArgumentsOf(GetCommandLineW())); }

// The file beside the executable; where that folder cannot be written (under
// Program Files), the system's file virtualisation keeps a per-user copy.
std::string SettingsFilePlace(const std::string& besideExe, bool) { return besideExe; }

void Sleep(int ms) { ::Sleep(static_cast<DWORD>(ms > 0 ? ms : 0)); }

void win32::HoldTimerResolution() {
    State& st = Get();
    if (!st.timerResolutionHeld) st.timerResolutionHeld = st.beginTimerPeriod(1) == TIMERR_NOERROR;
}

void win32::ReleaseTimerResolution() {
    State& st = Get();
    if (!st.timerResolutionHeld) return;
    st.timerResolutionHeld = false;
    st.endTimerPeriod(1);
}

}  // namespace plat
