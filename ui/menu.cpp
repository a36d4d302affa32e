/*
 * Defines the popup menu's items and runs the menu on a right click. The handler copies each
 * item's caption and state into plain entries, lets the platform layer show them, and uses the
 * index it gets back to find the item and call its Click function. The items are shared globals
 * read afresh at every click, so a changed caption, check mark or enabled state shows the next
 * time the menu opens.
 */
#include "ui/menu.h"

#include "display/display.h"
#include "platform/platform.h"
#include "scene/picture.h"
#include "scene/scene.h"
#include "snow/blizzard.h"
#include "snow/level.h"

MenuItem mnu01 = {"mnu01", "dumy", false, true, nullptr};

MenuItem mnuDelPic = {"mnuDelPic", "画像ファイル無し", false, true, mnuDelPic_Click};
MenuItem mnuOpenFile = {"mnuOpenFile", "画像ファイルを開く", false, true, mnuOpenFile_Click};
MenuItem mnuLine2 = {"mnuLine2", "-", false, true, nullptr};
MenuItem mnuFlurn1 = {"mnuFlurn1", "大雪(90個)", false, true, mnuFlurn1_Click};
MenuItem mnuFlurn2 = {"mnuFlurn2", "中雪(50個)", false, true, mnuFlurn2_Click};
MenuItem mnuFlurn3 = {"mnuFlurn3", "小雪(20個)", false, true, mnuFlurn3_Click};
MenuItem mnuLine4 = {"mnuLine4", "-", false, true, nullptr};
MenuItem mnuRandom = {"mnuRandom", "吹雪かせる", false, true, mnuRandom_Click};
MenuItem mnuLine3 = {"mnuLine3", "-", false, true, nullptr};
MenuItem mnuDisp = {"mnuDisp", "640x480 16BitColor", false, true, mnuDisp_Click};
MenuItem mnuLine1 = {"mnuLine1", "-", false, true, nullptr};
MenuItem mnuSiro = {"mnuSiro", "背景色(白)", false, true, mnuSiro_Click};
MenuItem mnuKuro = {"mnuKuro", "背景色(黒)", false, true, mnuKuro_Click};
MenuItem mnuAuto = {"mnuAuto", "背景色(自動)", false, true, mnuAuto_Click};
MenuItem mnuLine0 = {"mnuLine0", "-", false, true, nullptr};
MenuItem mnuEnd = {"mnuEnd", "終了", false, true, mnuEnd_Click};

// The position here is the index that comes back as the choice. An added item needs kPopupCount
// raised too; a count larger than the list would leave null pointers that imgOut_MouseDown
// dereferences.
MenuItem* const PopupItems[kPopupCount] = {
    &mnuDelPic, &mnuOpenFile, &mnuLine2, &mnuFlurn1, &mnuFlurn2, &mnuFlurn3, &mnuLine4, &mnuRandom,
    &mnuLine3,  &mnuDisp,     &mnuLine1, &mnuSiro,   &mnuKuro,   &mnuAuto,   &mnuLine0, &mnuEnd,
};

void imgOut_MouseDown(int Button, int /*Shift*/, int /*X*/, int /*Y*/) {
    if ((Button & 2) == 0) return;  // only the right button opens the menu
    plat::MenuEntry entries[kPopupCount];
    for (int i = 0; i < kPopupCount; ++i)
        entries[i] = {PopupItems[i]->Caption, PopupItems[i]->Checked, PopupItems[i]->Enabled};
    int chosen = plat::TrackPopupMenu(entries, kPopupCount);
    // An index outside the list means there is nothing to run.
    if (chosen < 0 || chosen >= kPopupCount) return;
    MenuItem* item = PopupItems[chosen];
    if (item->Enabled && item->Click) item->Click();  // a grey item cannot be chosen
}

void mnuEnd_Click() { plat::UnloadMainWindow(); }
