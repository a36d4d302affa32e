// The popup menu: its items in order, their captions and states, the right
// click that opens it and the quit command.
#pragma once

struct MenuItem {
    const char* Name;
    const char* Caption;  // UTF-8; "-" is a separator
    bool Checked;
    bool Enabled;
    void (*Click)();
};

// The hidden top-level item that carries the popup's children.
extern MenuItem mnu01;
extern MenuItem mnuDelPic, mnuOpenFile, mnuLine2, mnuFlurn1, mnuFlurn2, mnuFlurn3, mnuLine4, mnuRandom, mnuLine3,
    mnuDisp, mnuLine1, mnuSiro, mnuKuro, mnuAuto, mnuLine0, mnuEnd;

inline constexpr int kPopupCount = 16;
extern MenuItem* const PopupItems[kPopupCount];  // the children of mnu01, top to bottom

void imgOut_MouseDown(int Button, int Shift, int X, int Y);
void mnuEnd_Click();
