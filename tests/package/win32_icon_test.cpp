// Flurn.exe's icon as Windows hands it out: the first icon of the file,
// loaded at each of its sizes and drawn over a known colour.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

std::wstring ExePath() {
    // The build hands over a path on the build machine; Wine maps the root
    // of that file system to Z:.
    std::wstring path = L"Z:";
    for (const char* p = FLURN_EXE; *p; ++p) path += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
    return path;
}

constexpr uint32_t kUnder = 0x00FF00FF;  // magenta, where the icon is transparent

struct Drawn {
    int size = 0;
    uint32_t* bits = nullptr;
    uint32_t At(double fx, double fy) const {
        const int x = static_cast<int>(fx * size), y = static_cast<int>(fy * size);
        return bits[y * size + x] & 0xFFFFFF;
    }
};

int Red(uint32_t c) { return (c >> 16) & 0xFF; }
int Green(uint32_t c) { return (c >> 8) & 0xFF; }
int Blue(uint32_t c) { return c & 0xFF; }

}  // namespace

TEST(Win32Icon, FirstIconOfTheExeAtEverySize) {
    const std::wstring exe = ExePath();
    EXPECT_EQ(ExtractIconExW(exe.c_str(), -1, nullptr, nullptr, 0), 1u) << "icons in the file";
    HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr) << "cannot open " << std::string(exe.begin(), exe.end());

    for (int size : {16, 24, 32, 48, 64, 256}) {
        SCOPED_TRACE(size);
        HICON icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0));
        ASSERT_NE(icon, nullptr);
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(icon, &info));
        BITMAP bm{};
        GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm);
        EXPECT_EQ(bm.bmWidth, size) << "the icon was scaled from another size";
        if (info.hbmColor) DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);

        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = size;
        bi.bmiHeader.biHeight = -size;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        Drawn d;
        d.size = size;
        HDC dc = CreateCompatibleDC(nullptr);
        HBITMAP dib = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&d.bits), nullptr, 0);
        ASSERT_NE(dib, nullptr);
        HGDIOBJ old = SelectObject(dc, dib);
        for (int i = 0; i < size * size; ++i) d.bits[i] = kUnder;
        ASSERT_TRUE(DrawIconEx(dc, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL));
        GdiFlush();

        EXPECT_EQ(d.At(0, 0), kUnder) << "the rounded corner is not transparent";
        const uint32_t sky = d.At(0.89, 0.5);  // between two arms
        EXPECT_GT(Blue(sky), Red(sky) + 60) << std::hex << sky;
        if (size >= 32) {  // smaller sizes blur the snowflake's fine parts together
            const uint32_t centre = d.At(0.5, 0.5);  // inside the ring at the middle
            EXPECT_GT(Blue(centre), Red(centre) + 40) << std::hex << centre;
            const uint32_t arm = d.At(0.5, 0.25);  // on the upper arm
            EXPECT_GT(Red(arm), 200) << std::hex << arm;
            EXPECT_GT(Green(arm), 200) << std::hex << arm;
            EXPECT_GT(Blue(arm), 200) << std::hex << arm;
        }
        SelectObject(dc, old);
        DeleteObject(dib);
        DeleteDC(dc);
        DestroyIcon(icon);
    }
    FreeLibrary(module);
}
