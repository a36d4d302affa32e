// The entry point of Flurn.exe: the program's Main, with the 1 ms timer
// resolution held for the run (every way out through EndProcess gives it
// back too).
#include "app/form.h"
#include "platform/win32/win32.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    plat::win32::Get().instance = instance;
    plat::win32::HoldTimerResolution();
    Main();
    plat::win32::ReleaseTimerResolution();
    return 0;
}
