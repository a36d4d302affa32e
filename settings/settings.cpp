#include "settings/settings.h"

#include <string>

#include "app/form.h"
#include "display/display.h"
#include "platform/common/text.h"
#include "platform/platform.h"
#include "scene/picture.h"
#include "scene/scene.h"
#include "settings/inifile.h"
#include "snow/blizzard.h"
#include "snow/level.h"
#include "ui/menu.h"

namespace {
const std::string kSection = "MAIN";
}

// "/c" or "/p" anywhere, in any case, also inside a longer word.
bool CommandLineEndsProgram(const std::string& commandLine) {
    const std::string lower = plat::AsciiLower(commandLine);
    return lower.find("/c") != std::string::npos || lower.find("/p") != std::string::npos;
}

void LoadSettings() {
    if (CommandLineEndsProgram(plat::CommandLine())) plat::EndProcess();

    BackImagePath = ReadIniString(kSection, "FILE", "");
    if (!BackImagePath.empty() && !plat::FileExists(BackImagePath)) BackImagePath.clear();

    EnsureFormLoaded();  // the first touch of imgBg creates the window
    LoadBackImage();

    int32_t level = ReadIniInt(kSection, "FLURN", 3);
    if (level < 1 || level > 3) level = 3;
    SnowLevel = level;
    SetSnowLevel(level);

    // The mark is left opposite to the wish: the start sequence turns it over
    // once with ToggleDisplayMode.
    DispMode = ReadIniInt(kSection, "DISP", 0);
    mnuDisp.Checked = DispMode != 1;

    BackColorMode = ReadIniInt(kSection, "HAIKEI", 0);
    if (BackColorMode < 0 || BackColorMode > 2) BackColorMode = 0;
    if (BackImagePath.empty() && BackColorMode == 2) BackColorMode = 0;

    Blizzard = ReadIniInt(kSection, "FUBUKI", 0);
    if (Blizzard == 1) {
        mnuRandom.Checked = true;
        plat::SetTimerInterval(1000);
    } else {
        mnuRandom.Checked = false;
        plat::SetTimerInterval(0);
        Blizzard = 0;
    }
}

void SaveSettings() {
    // A path that the file cannot hold (one with a line break) is refused;
    // the key then holds no picture rather than the one of an earlier run.
    if (!WriteIniString(kSection, "FILE", BackImagePath)) WriteIniString(kSection, "FILE", "");
    WriteIniString(kSection, "DISP", std::to_string(DispMode));
    WriteIniString(kSection, "HAIKEI", std::to_string(BackColorMode));
    WriteIniString(kSection, "FLURN", std::to_string(SnowLevel));
    WriteIniString(kSection, "FUBUKI", std::to_string(Blizzard));
}
