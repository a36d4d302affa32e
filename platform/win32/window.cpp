// The one window: a borderless full-screen popup, kept out of the taskbar,
// with the invisible pointer; its messages become the core's handlers. Also
// the event pump, the popup menu and the timer, which all hang on it.
#include <cstring>

#include "assets/assets.h"
#include "platform/common/cursor.h"
#include "platform/win32/win32.h"

namespace plat {
namespace win32 {
namespace {
State state;
constexpr UINT_PTR kTimerId = 1;
constexpr wchar_t kClassName[] = L"FlurnForm1";

int ShiftState() {
    return (GetKeyState(VK_SHIFT) < 0 ? 1 : 0) | (GetKeyState(VK_CONTROL) < 0 ? 2 : 0) |
           (GetKeyState(VK_MENU) < 0 ? 4 : 0);
}

void MouseDown(int button, LPARAM lp) {
    if (state.handlers.MouseDown)
        state.handlers.MouseDown(button, ShiftState(), static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp)));
}

// The session ends (logoff, shutdown, a restart for an update): the system
// ends the process once the message returns, so the orderly way out runs
// now, as for any other close: the display mode back, the settings written.
void EndSession(WPARAM ending) {
    if (ending) UnloadMainWindow();
}

void Paint(HWND hwnd) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    PaintVisible(dc, ps.rcPaint);
    EndPaint(hwnd, &ps);
}

// The screen's mode changed, by our own switch or by anyone else; the core
// fits itself again when the size is not the one it already has.
void DisplayChanged() {
    if (state.windowOpen && state.handlers.DisplayChange) state.handlers.DisplayChange();
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        if (state.handlers.KeyDown) state.handlers.KeyDown(static_cast<int>(wp), ShiftState());
        return 0;
    case WM_LBUTTONDOWN: MouseDown(1, lp); return 0;
    case WM_RBUTTONDOWN: MouseDown(2, lp); return 0;
    case WM_MBUTTONDOWN: MouseDown(4, lp); return 0;
    case WM_DISPLAYCHANGE: DisplayChanged(); return 0;
    case WM_TIMER:
        if (wp == kTimerId && state.handlers.Timer) state.handlers.Timer();
        return 0;
    case WM_CLOSE: UnloadMainWindow(); return 0;
    case WM_QUERYENDSESSION: return TRUE;  // never stands in the session's way
    case WM_ENDSESSION: EndSession(wp); return 0;
    case WM_ERASEBKGND: return 1;  // the paint covers everything
    case WM_PAINT: Paint(hwnd); return 0;
    case WM_GETMINMAXINFO: {
        // Maximized means the whole screen, not the work area.
        auto* info = reinterpret_cast<MINMAXINFO*>(lp);
        info->ptMaxPosition = {0, 0};
        info->ptMaxSize = {ScreenWidth(), ScreenHeight()};
        info->ptMaxTrackSize = info->ptMaxSize;
        return 0;
    }
    default: return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

void ApplyTimer() {
    if (!state.window) return;
    if (state.timerInterval > 0)
        SetTimer(state.window, kTimerId, static_cast<UINT>(state.timerInterval), nullptr);  // restarts the count
    else
        KillTimer(state.window, kTimerId);
}
}  // namespace

State& Get() { return state; }

std::vector<unsigned char> CursorResource(const unsigned char* file, size_t size) {
    cursor::Image image;
    if (!cursor::Parse(file, size, image)) return {};
    std::vector<unsigned char> res(4 + image.size);
    const unsigned hot[2] = {static_cast<unsigned>(image.hotX), static_cast<unsigned>(image.hotY)};
    for (int i = 0; i < 2; ++i) {
        res[static_cast<size_t>(2 * i)] = static_cast<unsigned char>(hot[i] & 0xFF);
        res[static_cast<size_t>(2 * i + 1)] = static_cast<unsigned char>(hot[i] >> 8);
    }
    std::memcpy(res.data() + 4, image.data, image.size);
    return res;
}

}  // namespace win32

using win32::state;

void SetHandlers(const Handlers& h) { state.handlers = h; }

bool CreateMainWindow() {
    if (state.window) return true;
    state.instance = GetModuleHandleW(nullptr);
    std::vector<unsigned char> res = win32::CursorResource(kInvisibleCursor, kInvisibleCursorSize);
    if (!res.empty())
        state.cursor = reinterpret_cast<HCURSOR>(CreateIconFromResourceEx(
            res.data(), static_cast<DWORD>(res.size()), FALSE, 0x00030000, 32, 32, LR_DEFAULTCOLOR));
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = win32::WindowProc;
    wc.hInstance = state.instance;
    wc.hCursor = state.cursor;
    wc.lpszClassName = win32::kClassName;
    if (!RegisterClassExW(&wc)) return false;
    state.window = CreateWindowExW(WS_EX_TOOLWINDOW, win32::kClassName, L"Flurn", WS_POPUP, 0, 0, ScreenWidth(),
                                   ScreenHeight(), nullptr, nullptr, state.instance, nullptr);
    if (!state.window) return false;
    state.windowOpen = true;
    win32::ApplyTimer();
    return true;
}

void ShowMainWindow() {
    if (!state.window) return;
    state.shown = true;
    ShowWindow(state.window, state.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
    SetForegroundWindow(state.window);
    SetFocus(state.window);
    UpdateWindow(state.window);
}

void SetWindowMaximized(bool maximized) {
    state.maximized = maximized;
    // A hidden window only notes it: ShowWindow would show it.
    if (state.window && state.shown) ShowWindow(state.window, maximized ? SW_MAXIMIZE : SW_RESTORE);
}

void MoveMainWindow(int x, int y, int w, int h) {
    if (state.window) SetWindowPos(state.window, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
}

int ScreenWidth() { return GetSystemMetrics(SM_CXSCREEN); }
int ScreenHeight() { return GetSystemMetrics(SM_CYSCREEN); }

int PumpEvents() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return state.windowOpen ? 1 : 0;
}

void UnloadMainWindow() {
    if (!state.windowOpen) return;
    state.windowOpen = false;
    if (state.handlers.Unload) state.handlers.Unload();
    if (state.window) DestroyWindow(state.window);
    state.window = nullptr;
}

int TrackPopupMenu(const MenuEntry* entries, int count) {
    if (!state.window) return -1;
    HMENU menu = CreatePopupMenu();
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(entries[i].caption, "-") == 0) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            continue;
        }
        UINT flags = MF_STRING | (entries[i].checked ? MF_CHECKED : MF_UNCHECKED) | (entries[i].enabled ? 0 : MF_GRAYED);
        AppendMenuW(menu, flags, static_cast<UINT_PTR>(i + 1), win32::Widen(entries[i].caption).c_str());
    }
    POINT at{};
    GetCursorPos(&at);
    // The menu closes when the user clicks elsewhere only if the window is in
    // the foreground, and the posted message lets the next click through.
    SetForegroundWindow(state.window);
    const int chosen =
        static_cast<int>(::TrackPopupMenu(menu, TPM_RETURNCMD, at.x, at.y, 0, state.window, nullptr));
    PostMessageW(state.window, WM_NULL, 0, 0);
    DestroyMenu(menu);
    return chosen > 0 && chosen <= count ? chosen - 1 : -1;
}

void SetTimerInterval(int ms) {
    state.timerInterval = ms > 0 ? ms : 0;
    win32::ApplyTimer();
}

}  // namespace plat
