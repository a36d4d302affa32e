// Another program changes the display mode, as the system's display
// settings do: sets the first listed W x H entry at the colour depth in
// force, for the running session only.
//
//   flurn_set_mode W H      exit status 0 when the mode was set
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const DWORD w = static_cast<DWORD>(std::atoi(argv[1])), h = static_cast<DWORD>(std::atoi(argv[2]));
    HDC screen = GetDC(nullptr);
    const DWORD bits = static_cast<DWORD>(GetDeviceCaps(screen, BITSPIXEL));
    ReleaseDC(nullptr, screen);
    DEVMODEA dm{};
    dm.dmSize = sizeof dm;
    for (DWORD n = 0; EnumDisplaySettingsA(nullptr, n, &dm); ++n)
        if (dm.dmPelsWidth == w && dm.dmPelsHeight == h && dm.dmBitsPerPel == bits)
            return ChangeDisplaySettingsA(&dm, 0) == DISP_CHANGE_SUCCESSFUL ? 0 : 1;
    return 1;
}
