/*
 * Puts the backend, the program's global variables and its folder into a known state before a
 * test, and supplies the file and bitmap helpers. FreshProgram resets the backend first, then the
 * folder and the variables, and loads the form last, so that loading sees only reset values. The
 * folder's path is kept in one variable, which AppDir hands out and the next run replaces.
 */
#include "tests/support/fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "app/form.h"
#include "display/display.h"
#include "platform/platform.h"
#include "scene/scene.h"
#include "snow/blizzard.h"
#include "snow/flakes.h"
#include "snow/level.h"
#include "tests/support/bmp.h"
#include "ui/menu.h"

namespace testing_support {
namespace {
// Empty until the first FreshProgram. It is defined before removeLastFolder and so outlives it,
// which lets that destructor still read the path.
std::string appDir;

// The last run's folder goes when the test process ends (each FreshProgram
// removes the one before it).
struct RemoveLastFolder {
    ~RemoveLastFolder() {
        // With an error code remove_all reports failure without throwing, which a destructor must
        // not do.
        std::error_code ec;
        if (!appDir.empty()) std::filesystem::remove_all(appDir, ec);
    }
} removeLastFolder;
}  // namespace

const std::string& AppDir() { return appDir; }

void FreshProgram(int screenW, int screenH) {
    plat::headless::Reset(screenW, screenH);
    if (!appDir.empty()) std::filesystem::remove_all(appDir);
    static std::random_device rd;
    std::filesystem::path dir;
    // create_directory returns false for a name already taken, so another number is tried and no
    // existing folder is shared.
    do {
        dir = std::filesystem::temp_directory_path() / ("flurn-test-" + std::to_string(rd()));
    } while (!std::filesystem::create_directory(dir));
    appDir = dir.string();
    auto& st = plat::headless::Get();
    st.appPath = appDir;
    st.currentDir = appDir;

    for (Flake& f : Flakes) f = {};
    FlakeMax = 20;
    Wind = 0;
    SnowLevel = 0;
    Blizzard = 0;
    BackImagePath.clear();
    BackColorMode = 0;
    DispMode = 0;
    SavedDisplayMode = {};
    for (MenuItem* item : PopupItems) {
        item->Checked = false;
        item->Enabled = true;
    }
    // A fixed seed makes the draws repeat from run to run.
    plat::SeedRandom(12345);

    EnsureFormLoaded();
    st.windowOpen = true;
    // Not 0, so tests can see the settings stop the timer.
    plat::SetTimerInterval(2000);
    for (plat::Surface* s : {imgOut, imgWork, imgBg}) {
        plat::SetBackColor(s, 0xFFFFFF);
        plat::SetPicture(s, {});
    }
    plat::MoveSurface(imgBg, 0, 0, 0, 0);
    Form_Load();
    plat::Present(imgOut);
}

void WriteBmp(const std::string& path, int w, int h, plat::Color (*colorAt)(int x, int y)) {
    WriteFile(path, EncodeBmp24(w, h, colorAt));
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& content) {
    // Binary mode keeps line endings as given.
    std::ofstream out(path, std::ios::binary);
    out << content;
}

bool SameBitmap(const plat::raster::Bitmap& a, const plat::raster::Bitmap& b) {
    return a.width == b.width && a.height == b.height && a.px == b.px;
}

}  // namespace testing_support
