// Writes one record of the mode to return to, as a switch does, and ends:
// the process that the record tests kill at a chosen system call.
#include "platform/platform.h"

int main() {
    plat::DisplayMode returnTo, switched;
    returnTo.bitsPerPel = 24;
    returnTo.pelsWidth = 1024;
    returnTo.pelsHeight = 768;
    switched.bitsPerPel = 16;
    switched.pelsWidth = 640;
    switched.pelsHeight = 480;
    plat::KeepReturnMode(returnTo, switched);
    return 0;
}
