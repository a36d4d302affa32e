// The popup menu as data, the states its items show, and the click that
// opens it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/form.h"
#include "platform/platform.h"
#include "scene/scene.h"
#include "snow/flakes.h"
#include "tests/support/fixture.h"
#include "ui/menu.h"

namespace {
using testing_support::FreshProgram;
namespace hl = plat::headless;

// Drives the popup menu through the headless platform and reads back the items, the flakes and the
// record of menus shown. A test resets the program, starts it, queues the popup index of its
// choice in menuChoices, posts a press of the right button and pumps events. The index must be
// queued before the pump, because the menu opens and is answered inside it. IndexOf supplies that
// index, or -1 for an item outside the popup, and States folds all captioned items into one string
// that a table can hold.
int IndexOf(const MenuItem& item) {
    for (int i = 0; i < kPopupCount; ++i)
        if (PopupItems[i] == &item) return i;
    return -1;
}

// "C" checked, "-" unchecked and enabled, "g" unchecked and grey, "G" checked
// and grey, in popup order; separators are skipped.
std::string States() {
    std::string s;
    for (MenuItem* item : PopupItems) {
        // Skipping the five separators leaves 11 letters for the 16 entries, so a letter's place
        // in the string is not the item's popup index.
        if (std::strcmp(item->Caption, "-") == 0) continue;
        s += item->Checked ? (item->Enabled ? 'C' : 'G') : (item->Enabled ? '-' : 'g');
    }
    return s;
}

void WritePicture(const std::string& path) {
    testing_support::WriteBmp(path, 40, 30, [](int, int) -> plat::Color { return 0x336699; });
}

bool FlakesEqual(const Flake (&a)[kFlakeCount], const Flake (&b)[kFlakeCount]) {
    // The parameters are references to arrays, so sizeof a covers all kFlakeCount records; with
    // plain pointers only the first few bytes would be compared.
    return std::memcmp(a, b, sizeof a) == 0;
}
}  // namespace

TEST(Menu, ItemsInOrderWithCaptionsUnderTheHiddenParent) {
    const char* expected[kPopupCount][2] = {
        {"mnuDelPic", "画像ファイル無し"}, {"mnuOpenFile", "画像ファイルを開く"}, {"mnuLine2", "-"},
        {"mnuFlurn1", "大雪(90個)"},       {"mnuFlurn2", "中雪(50個)"},         {"mnuFlurn3", "小雪(20個)"},
        {"mnuLine4", "-"},                 {"mnuRandom", "吹雪かせる"},         {"mnuLine3", "-"},
        {"mnuDisp", "640x480 16BitColor"}, {"mnuLine1", "-"},                   {"mnuSiro", "背景色(白)"},
        {"mnuKuro", "背景色(黒)"},         {"mnuAuto", "背景色(自動)"},         {"mnuLine0", "-"},
        {"mnuEnd", "終了"},
    };
    for (int i = 0; i < kPopupCount; ++i) {
        EXPECT_STREQ(PopupItems[i]->Name, expected[i][0]) << i;
        EXPECT_STREQ(PopupItems[i]->Caption, expected[i][1]) << i;
        // A separator has no handler and every other item must have one: both sides of the
        // comparison are true for "-" and false otherwise.
        EXPECT_EQ(PopupItems[i]->Click == nullptr, std::strcmp(expected[i][1], "-") == 0) << i;
    }
    EXPECT_STREQ(mnu01.Caption, "dumy");
}

TEST(Menu, OnlyTheRightButtonOpensIt) {
    FreshProgram();
    StartProgram();
    // Buttons are bits, so 1 | 4 is both other buttons in one press; it must not pass for button
    // 2.
    for (int button : {1, 4, 1 | 4}) {
        hl::PostMouseDown(button);
        plat::PumpEvents();
    }
    EXPECT_TRUE(hl::Get().shownMenus.empty());
    hl::PostMouseDown(2);
    plat::PumpEvents();
    // Exactly one menu after four presses. The ASSERT also guards the index 0 used below.
    ASSERT_EQ(hl::Get().shownMenus.size(), 1u);
    EXPECT_EQ(hl::Get().shownMenus[0].captions.size(), static_cast<size_t>(kPopupCount));
    EXPECT_EQ(hl::Get().shownMenus[0].captions[15], "終了");
}

// Order of the letters: DelPic OpenFile Flurn1 Flurn2 Flurn3 Random Disp Siro Kuro Auto End.
TEST(Menu, StatesAfterStartAndAfterEachCommand) {
    struct Step {
        const char* what;
        MenuItem* item;  // nullptr: the start itself
        const char* states;
    };
    const Step withoutPicture[] = {
        {"start", nullptr, "g---C--C-g-"},  // light snow, white, no display-mode list: the switch is offered
        {"heavy snow", &mnuFlurn1, "g-C----C-g-"},
        {"medium snow", &mnuFlurn2, "g--C---C-g-"},
        {"blizzard on", &mnuRandom, "g--C-C-C-g-"},
        {"black", &mnuKuro, "g--C-C--Cg-"},
        {"blizzard off", &mnuRandom, "g--C----Cg-"},
        {"white", &mnuSiro, "g--C---C-g-"},
        {"640x480 (no such mode)", &mnuDisp, "g--C--gC-g-"},
    };
    FreshProgram();
    StartProgram();
    // The steps build on each other without a restart: "blizzard on" still expects the medium snow
    // chosen one step before, hence C at both the fourth and the sixth letter.
    for (const Step& step : withoutPicture) {
        if (step.item) {
            hl::Get().menuChoices.push_back(IndexOf(*step.item));
            hl::PostMouseDown(2);
            plat::PumpEvents();
        }
        EXPECT_EQ(States(), step.states) << step.what;
    }

    FreshProgram();
    const std::string pic = testing_support::AppDir() + "/tree.bmp";
    WritePicture(pic);
    // The settings must be in place before StartProgram, which reads them. HAIKEI=2 with a
    // loadable picture gives the checked, enabled tenth letter below.
    testing_support::WriteFile(testing_support::AppDir() + "/flurn.ini", "[MAIN]\nFILE=" + pic + "\nHAIKEI=2\n");
    StartProgram();
    EXPECT_EQ(States(), "----C----C-") << "start with a picture and automatic colour";
    hl::Get().menuChoices.push_back(IndexOf(mnuDelPic));
    hl::PostMouseDown(2);
    plat::PumpEvents();
    // Without a picture the automatic colour cannot stay: its letter goes from C to g and the
    // check moves to white, the eighth letter.
    EXPECT_EQ(States(), "g---C--C-g-") << "picture dropped";
}

TEST(Menu, CheckedItemsDoNothingWhenChosenAgain) {
    FreshProgram();
    StartProgram();
    for (MenuItem* item : {&mnuFlurn3, &mnuSiro}) {
        Flake before[kFlakeCount];
        std::memcpy(before, Flakes, sizeof before);
        // Taken just before the click, so that an equal count afterwards shows the command did not
        // even present a frame; the flake copy shows nothing was scattered or moved.
        const int presents = hl::Get().presents;
        hl::Get().menuChoices.push_back(IndexOf(*item));
        hl::PostMouseDown(2);
        plat::PumpEvents();
        EXPECT_TRUE(FlakesEqual(before, Flakes)) << item->Name;
        EXPECT_EQ(hl::Get().presents, presents) << item->Name;
    }
}

TEST(Menu, GreyItemCannotBeChosen) {
    FreshProgram();
    StartProgram();
    // The test means something only while the item is grey, which holds here because no picture is
    // loaded.
    ASSERT_FALSE(mnuAuto.Enabled);
    hl::Get().menuChoices.push_back(IndexOf(mnuAuto));
    hl::PostMouseDown(2);
    plat::PumpEvents();
    EXPECT_FALSE(mnuAuto.Checked);
    EXPECT_EQ(BackColorMode, 0);
}

TEST(Menu, QuitUnloadsLikeAKeyAndWritesTheSettings) {
    for (bool byKey : {false, true}) {
        FreshProgram();
        StartProgram();
        if (byKey)
            hl::PostKey(16 /* a lone Shift */, 1);
        else {
            hl::Get().menuChoices.push_back(IndexOf(mnuEnd));
            hl::PostMouseDown(2);
        }
        // The input is posted outside but pumped inside the lambda, since handling it is what ends
        // the process. The settings file is then read from outside as the proof that unloading ran
        // to its end.
        EXPECT_TRUE(testing_support::EndsProcess([] { plat::PumpEvents(); }));
        const std::string ini = testing_support::ReadFile(testing_support::AppDir() + "/flurn.ini");
        EXPECT_NE(ini.find("FUBUKI=0"), std::string::npos) << (byKey ? "key" : "quit") << ini;
    }
}
