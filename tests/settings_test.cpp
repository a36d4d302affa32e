// What the program reads at start and writes at exit.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "app/form.h"
#include "display/display.h"
#include "platform/platform.h"
#include "scene/scene.h"
#include "settings/inifile.h"
#include "settings/settings.h"
#include "snow/blizzard.h"
#include "snow/level.h"
#include "tests/support/fixture.h"
#include "ui/menu.h"

namespace {
using testing_support::AppDir;
using testing_support::FreshProgram;
namespace hl = plat::headless;

// Valid until the next FreshProgram, which moves the program to another folder.
std::string IniPath() { return AppDir() + "/flurn.ini"; }

// An empty text means no file at all, not an empty file. FreshProgram has to run first, since it
// makes the folder the file is written to.
void StartWith(const std::string& ini) {
    FreshProgram();
    if (!ini.empty()) testing_support::WriteFile(IniPath(), ini);
    StartProgram();
}

// Ends the program by its own key, because the settings are written on the way out. The headless
// backend reports the end as an exception, which EndsProcess catches, so the test goes on and can
// read the file.
std::string QuitAndRead() {
    hl::PostKey('Q');
    EXPECT_TRUE(testing_support::EndsProcess([] { plat::PumpEvents(); }));
    return testing_support::ReadFile(IniPath());
}

// True when the file holds the line KEY=value, the key in any case and
// either line ending.
bool HasEntry(const std::string& ini, const std::string& key, const std::string& value) {
    size_t start = 0;
    while (start < ini.size()) {
        size_t end = ini.find('\n', start);
        if (end == std::string::npos) end = ini.size();
        std::string line = ini.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Splits at the first '=', so a value may hold further ones.
        const size_t eq = line.find('=');
        if (eq != std::string::npos && line.substr(eq + 1) == value && eq == key.size()) {
            bool same = true;
            // The cast matters for bytes above 0x7F: a negative char is no valid argument for
            // toupper.
            for (size_t i = 0; i < eq; ++i) same = same && std::toupper(static_cast<unsigned char>(line[i])) == key[i];
            if (same) return true;
        }
        // Without a final line break, end is the size of the text and start passes it, which ends
        // the loop.
        start = end + 1;
    }
    return false;
}

// Needs the folder of the current run, so call it after FreshProgram. Every pixel has one colour,
// which is then also the colour automatic mode must pick.
std::string Picture() {
    const std::string path = AppDir() + "/p.bmp";
    testing_support::WriteBmp(path, 8, 8, [](int, int) -> plat::Color { return 0x123456; });
    return path;
}
}  // namespace

TEST(Settings, FirstStartWithoutFileUsesDefaultsAndWritesFiveKeysInOrder) {
    StartWith("");
    EXPECT_EQ(BackImagePath, "");
    EXPECT_EQ(SnowLevel, 3);
    EXPECT_TRUE(mnuFlurn3.Checked);
    EXPECT_EQ(DispMode, 0);
    EXPECT_FALSE(mnuDisp.Checked);
    EXPECT_TRUE(mnuSiro.Checked);
    EXPECT_FALSE(mnuRandom.Checked);
    // The fixture leaves the timer at 2000, so 0 shows that loading the settings stopped it.
    EXPECT_EQ(hl::Get().timerInterval, 0);
    const std::string ini = QuitAndRead();
    // Compares the whole file, so order, line endings and the absence of further lines are all
    // fixed.
    EXPECT_EQ(ini, "[MAIN]\r\nFILE=\r\nDISP=0\r\nHAIKEI=0\r\nFLURN=3\r\nFUBUKI=0\r\n") << ini;
}

// Values out of range fall back to the default of their own key and leave the others alone.
// Numbers are read up to the first non-digit, so "2abc" counts as 2 while "heavy" gives the
// default. Background mode 2 needs a picture and falls back to 0 without one.
TEST(Settings, StoredValuesAreValidated) {
    struct Case {
        const char* what;
        const char* ini;
        int flurn, haikei, disp, fubuki;
    } cases[] = {
        {"FLURN 0", "[MAIN]\nFLURN=0\n", 3, 0, 0, 0},
        {"FLURN 4", "[MAIN]\nFLURN=4\n", 3, 0, 0, 0},
        {"FLURN -1", "[MAIN]\nFLURN=-1\n", 3, 0, 0, 0},
        {"FLURN text", "[MAIN]\nFLURN=heavy\n", 3, 0, 0, 0},
        {"FLURN 2abc", "[MAIN]\nFLURN=2abc\n", 2, 0, 0, 0},
        {"lower-case section and keys", "[main]\nflurn=1\nhaikei=1\n", 1, 1, 0, 0},
        {"HAIKEI 1 without picture stays black", "[MAIN]\nHAIKEI=1\n", 3, 1, 0, 0},
        {"HAIKEI 2 with a missing picture", "[MAIN]\nFILE=/nonexistent/x.bmp\nHAIKEI=2\n", 3, 0, 0, 0},
        {"HAIKEI 3", "[MAIN]\nHAIKEI=3\n", 3, 0, 0, 0},
        {"DISP 2", "[MAIN]\nDISP=2\n", 3, 0, 0, 0},
        {"FUBUKI 1", "[MAIN]\nFUBUKI=1\n", 3, 0, 0, 1},
        {"FUBUKI 5", "[MAIN]\nFUBUKI=5\n", 3, 0, 0, 0},
    };
    for (const Case& c : cases) {
        StartWith(c.ini);
        EXPECT_EQ(SnowLevel, c.flurn) << c.what;
        EXPECT_EQ(BackColorMode, c.haikei) << c.what;
        EXPECT_EQ(DispMode, c.disp) << c.what;
        EXPECT_EQ(Blizzard, c.fubuki) << c.what;
        EXPECT_EQ(mnuRandom.Checked, c.fubuki == 1) << c.what;
        // A blizzard stored as on starts with a fixed first pause of 1000.
        EXPECT_EQ(hl::Get().timerInterval, c.fubuki == 1 ? 1000 : 0) << c.what;
        EXPECT_EQ(mnuKuro.Checked, c.haikei == 1) << c.what;
        EXPECT_EQ(mnuSiro.Checked, c.haikei == 0) << c.what;
        // No case supplies a usable picture, so the automatic colour stays out of reach.
        EXPECT_FALSE(mnuAuto.Enabled) << c.what;
        EXPECT_FALSE(mnuDisp.Checked) << c.what;
        const std::string ini = QuitAndRead();
        // The corrected value is saved, not the one read: FLURN=4 comes back as FLURN=3.
        EXPECT_TRUE(HasEntry(ini, "FLURN", std::to_string(c.flurn))) << c.what << "\n" << ini;
        EXPECT_TRUE(HasEntry(ini, "HAIKEI", std::to_string(c.haikei))) << c.what << "\n" << ini;
        EXPECT_TRUE(HasEntry(ini, "DISP", std::to_string(c.disp))) << c.what << "\n" << ini;
        EXPECT_TRUE(HasEntry(ini, "FUBUKI", std::to_string(c.fubuki))) << c.what << "\n" << ini;
    }
}

TEST(Settings, StoredPictureIsLoadedWhenItExists) {
    // StartWith would not do here: it calls FreshProgram itself and would delete the folder with
    // the picture already in it.
    FreshProgram();
    const std::string pic = Picture();
    testing_support::WriteFile(IniPath(), "[MAIN]\nFILE=" + pic + "\nHAIKEI=2\n");
    StartProgram();
    EXPECT_EQ(BackImagePath, pic);
    EXPECT_EQ(BackColorMode, 2);
    EXPECT_TRUE(mnuAuto.Checked && mnuAuto.Enabled);
    EXPECT_EQ(plat::BackColor(imgWork), 0x123456u);
    EXPECT_TRUE(HasEntry(QuitAndRead(), "FILE", pic));
}

TEST(Settings, PictureThatIsAFolderOrNotAPictureCountsAsMissing) {
    for (const char* kind : {"folder", "text"}) {
        FreshProgram();
        // The folder case uses the run's own folder, a path that exists but cannot be read as a
        // picture.
        std::string path = AppDir();
        // Converted to a string because == on two char pointers compares addresses, not text.
        if (std::string(kind) == "text") {
            path += "/notes.bmp";
            testing_support::WriteFile(path, "not a picture");
        }
        // HAIKEI=2 depends on a picture, so a fall back to mode 0 confirms that the path was
        // rejected as a whole.
        testing_support::WriteFile(IniPath(), "[MAIN]\nFILE=" + path + "\nHAIKEI=2\n");
        StartProgram();
        EXPECT_EQ(BackImagePath, "") << kind;
        EXPECT_EQ(BackColorMode, 0) << kind;
        EXPECT_TRUE(HasEntry(QuitAndRead(), "FILE", "")) << kind;
    }
}

// A long path, Japanese above all, is read back whole.
TEST(Settings, LongValueReadsBackWhole) {
#ifdef _WIN32
    // The settings file holds ANSI text there, whose code page cannot spell
    // the Japanese names.
    const std::string folder = "/photos", name = "/snowy-tree.bmp";
#else
    const std::string folder = "/写真フォルダ", name = "/雪の木.bmp";
#endif
    FreshProgram();
    // One folder name of 140 characters and three nested ones push the path past 200 bytes; the
    // check below makes sure of it wherever the temporary folder lies.
    std::string dir = AppDir() + "/" + std::string(140, 'a');
    for (int i = 0; i < 3; ++i) dir += folder + std::to_string(i);
    std::filesystem::create_directories(dir);
    const std::string pic = dir + name;
    testing_support::WriteBmp(pic, 4, 4, [](int, int) -> plat::Color { return 0x010203; });
    ASSERT_GT(pic.size(), 200u);
    testing_support::WriteFile(IniPath(), "[MAIN]\nFILE=" + pic + "\n");
    // Reads the value directly first, so a cut in the reader can be told from a fault in loading
    // the picture.
    EXPECT_EQ(ReadIniString("MAIN", "FILE", ""), pic);
    StartProgram();
    EXPECT_EQ(BackImagePath, pic);
}

// A path with a line break cannot stand on one line: FILE is then saved
// empty, neither cut at the break nor left at the picture of the start.
TEST(Settings, PathThatNoLineHoldsSavesNoPicture) {
    for (const char* cut : {"\n", "\r", "\r\n"}) {
        FreshProgram();
        const std::string pic = Picture();
        testing_support::WriteFile(IniPath(), "[MAIN]\r\nFILE=" + pic + "\r\n");
        StartProgram();
        ASSERT_EQ(BackImagePath, pic);
        // Set after the start, so the file on disk still names the old picture and the save at
        // exit has to replace it.
        BackImagePath = AppDir() + "/zz" + cut + "x.bmp";
        const std::string ini = QuitAndRead();
        EXPECT_EQ(ini, "[MAIN]\r\nFILE=\r\nDISP=0\r\nHAIKEI=0\r\nFLURN=3\r\nFUBUKI=0\r\n") << ini;
    }
}

TEST(Settings, CommandLineSwitchesEndTheProgramBeforeAnything) {
    struct Case {
        const char* line;
        bool ends;
    } cases[] = {
        {"/c", true},     {"/P", true},        {"/C:1234", true}, {"/home/me/pics/x.bmp", true},
        {"/s", false},    {"", false},         {"-c -p", false},  {"/S /x", false},
    };
    // The switches count in either case and with text after them, but only with a slash. The path
    // case holds "/p" only in the middle, in "/pics", and still ends the program.
    for (const Case& c : cases) {
        FreshProgram();
        testing_support::WriteFile(IniPath(), "[MAIN]\nFLURN=1\n");
        hl::Get().commandLine = c.line;
        // Calls LoadSettings alone, since the decision to end falls there.
        bool ended = testing_support::EndsProcess([] { LoadSettings(); });
        EXPECT_EQ(ended, c.ends) << c.line;
        if (c.ends) {
            // FreshProgram sets the level to 0 and the file says 1, so 0 proves that the end came
            // before reading.
            EXPECT_EQ(SnowLevel, 0) << c.line << ": the file was not read";
            EXPECT_EQ(testing_support::ReadFile(IniPath()), "[MAIN]\nFLURN=1\n");
        }
    }
}

TEST(Settings, SettingsFilePathHasOneSeparator) {
    FreshProgram();
    hl::Get().exeName = "Flurn";
    hl::Get().appPath = "/opt/toys";
    // The argument chooses the spelling: false keeps the program name's case, true lowers it.
    EXPECT_EQ(SettingsFilePath(false), "/opt/toys/Flurn.ini");
    EXPECT_EQ(SettingsFilePath(true), "/opt/toys/flurn.ini");
    // The root already ends in the separator; adding another would give "//flurn.ini".
    hl::Get().appPath = "/";
    EXPECT_EQ(SettingsFilePath(true), "/flurn.ini");
}
