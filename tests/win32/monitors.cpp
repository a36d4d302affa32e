// What the system reports about the monitors, for the tests to compare with
// the X server's own list: one line a monitor, primary first,
//
//   monitor X Y W H [primary]
//
// then "screen W H" (the primary's size as programs see it) and
// "virtual X Y W H" (the desktop spanning every monitor).
#include <windows.h>

#include <cstdio>

static BOOL CALLBACK Print(HMONITOR monitor, HDC, LPRECT, LPARAM onlyPrimary) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoA(monitor, &info)) return TRUE;
    const bool primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
    if (primary != (onlyPrimary != 0)) return TRUE;
    const RECT& r = info.rcMonitor;
    std::printf("monitor %ld %ld %ld %ld%s\n", r.left, r.top, r.right - r.left, r.bottom - r.top,
                primary ? " primary" : "");
    return TRUE;
}

int main() {
    EnumDisplayMonitors(nullptr, nullptr, Print, 1);
    EnumDisplayMonitors(nullptr, nullptr, Print, 0);
    std::printf("screen %d %d\n", GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    std::printf("virtual %d %d %d %d\n", GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN));
    return 0;
}
