// The one window, Form1, with its five surfaces and timer; the start
// sequence, the frame loop and the way out.
#pragma once

namespace plat {
struct Surface;
}

extern plat::Surface* imgOut;       // visible, covers the screen
extern plat::Surface* imgWork;      // hidden: the background without flakes
extern plat::Surface* imgBg;        // hidden: the loaded picture at its own size
extern plat::Surface* imgFlurn_1c;  // hidden: the 48x16 colour strip
extern plat::Surface* imgFlurn_1m;  // hidden: the 48x16 mask strip

inline constexpr int kFrameSleepMs = 25;

// The first touch of Form1: creates the window from its definition and runs
// Form_Load. Later calls do nothing.
void EnsureFormLoaded();
void Form_Load();
void Form_Unload(int& Cancel);
void imgOut_KeyDown(int KeyCode, int Shift);
// Runs the unload that came in during a display switch, now that the switch
// is over; does nothing when none came in.
void RunDeferredUnload();

void Main();
void StartProgram();  // Main up to the show of the window
bool RunFrame();      // one turn of the frame loop; false once no window is open
