// The entry point of Flurn.exe: straight into the program's Main.
#include "app/form.h"
#include "platform/win32/win32.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    plat::win32::Get().instance = instance;
    Main();
    return 0;
}
