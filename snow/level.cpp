/*
 * Applies one of three snow levels. The menu clicks lead to SetSnowLevel, which sets SnowLevel and
 * FlakeMax, moves the check mark and then resets the scene. A click on the item already checked
 * changes nothing, not even the scene.
 */
#include "snow/level.h"

#include "scene/scene.h"
#include "snow/flakes.h"
#include "ui/menu.h"

int32_t SnowLevel = 0;

void SetSnowLevel(int32_t level) {
    mnuFlurn1.Checked = false;
    mnuFlurn2.Checked = false;
    mnuFlurn3.Checked = false;
    if (level == 1) {
        SnowLevel = 1;
        FlakeMax = 90;
        mnuFlurn1.Checked = true;
    }
    if (level == 2) {
        SnowLevel = 2;
        FlakeMax = 50;
        mnuFlurn2.Checked = true;
    }
    if (level == 3) {
        SnowLevel = 3;
        FlakeMax = 20;
        mnuFlurn3.Checked = true;
    }
    ResetScene();
}

void mnuFlurn1_Click() {
    if (!mnuFlurn1.Checked) SetSnowLevel(1);
}
void mnuFlurn2_Click() {
    if (!mnuFlurn2.Checked) SetSnowLevel(2);
}
void mnuFlurn3_Click() {
    if (!mnuFlurn3.Checked) SetSnowLevel(3);
}
