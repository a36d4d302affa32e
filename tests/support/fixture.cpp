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
#include "ui/menu.h"

namespace testing_support {
namespace {
std::string appDir;
}

const std::string& AppDir() { return appDir; }

void FreshProgram(int screenW, int screenH) {
    plat::headless::Reset(screenW, screenH);
    if (!appDir.empty()) std::filesystem::remove_all(appDir);
    static std::random_device rd;
    std::filesystem::path dir;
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
    plat::SeedRandom(12345);

    EnsureFormLoaded();
    st.windowOpen = true;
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
    const int stride = (w * 3 + 3) & ~3;
    const int imageSize = stride * h;
    std::string out(54, '\0');
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    out[0] = 'B';
    out[1] = 'M';
    put32(2, static_cast<uint32_t>(54 + imageSize));
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(w));
    put32(22, static_cast<uint32_t>(h));
    out[26] = 1;
    out[28] = 24;
    put32(34, static_cast<uint32_t>(imageSize));
    for (int y = h - 1; y >= 0; --y) {
        std::string row(static_cast<size_t>(stride), '\0');
        for (int x = 0; x < w; ++x) {
            plat::Color c = colorAt(x, y);
            row[static_cast<size_t>(x) * 3] = static_cast<char>((c >> 16) & 0xFF);
            row[static_cast<size_t>(x) * 3 + 1] = static_cast<char>((c >> 8) & 0xFF);
            row[static_cast<size_t>(x) * 3 + 2] = static_cast<char>(c & 0xFF);
        }
        out += row;
    }
    WriteFile(path, out);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

bool SameBitmap(const plat::raster::Bitmap& a, const plat::raster::Bitmap& b) {
    return a.width == b.width && a.height == b.height && a.px == b.px;
}

}  // namespace testing_support
