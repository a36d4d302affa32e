// The Win32 backend's services that need no window: surfaces on DIB
// sections, picture loading through OLE, the file test, the command line,
// the pointer, text at the system boundary, the profile wrappers, the
// one-instance test, and what the display-mode and timer-resolution calls
// hand to the system.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "display/display.h"
#include "platform/platform.h"
#include "platform/win32/win32.h"
#include "tests/support/bmp.h"

namespace {
using plat::Color;
using plat::Picture;
using plat::Surface;

// The folders the tests made, removed with their files when the tests end;
// in the extended-length form, which reaches files at any depth.
std::vector<std::wstring> folders;
void RemoveTree(const std::wstring& dir) {
    WIN32_FIND_DATAW e;
    HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &e);
    for (bool more = h != INVALID_HANDLE_VALUE; more; more = FindNextFileW(h, &e)) {
        const std::wstring name = e.cFileName;
        if (name == L"." || name == L"..") continue;
        // A read-only, hidden or system file would stay.
        SetFileAttributesW((dir + L"\\" + name).c_str(), FILE_ATTRIBUTE_NORMAL);
        if (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveTree(dir + L"\\" + name);
        else DeleteFileW((dir + L"\\" + name).c_str());
    }
    if (h != INVALID_HANDLE_VALUE) FindClose(h);
    RemoveDirectoryW(dir.c_str());
}
struct RemoveFolders : ::testing::Environment {
    void TearDown() override {
        for (const std::wstring& f : folders) RemoveTree(f);
    }
};
const auto* const removeFolders = ::testing::AddGlobalTestEnvironment(new RemoveFolders);

// A fresh folder under the temporary folder, its path in UTF-8.
std::string FreshFolder(const std::string& name) {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    const std::string path = plat::win32::Narrow(base) + name + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(folders.size());
    folders.push_back(plat::win32::Widen("\\\\?\\" + path));
    CreateDirectoryW(folders.back().c_str(), nullptr);
    return path;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    HANDLE f = CreateFileW(plat::win32::Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD done = 0;
    WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
    CloseHandle(f);
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(plat::win32::Widen(path).c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A 24-bit BMP of the given pixels (0x00BBGGRR, rows from the top).
std::string Bmp(int w, int h, const std::vector<Color>& px) {
    return testing_support::EncodeBmp24(w, h, [&](int x, int y) { return px[static_cast<size_t>(y) * w + x]; });
}

Picture MakePicture(int w, int h, Color base) {
    Picture p;
    p.width = w;
    p.height = h;
    for (int i = 0; i < w * h; ++i) p.pixels.push_back((base + static_cast<Color>(i) * 0x010307) & 0xFFFFFF);
    return p;
}

// ------------------------------------------------------------ surfaces
TEST(Win32Surface, SizesClearsAndReadsItsBitmap) {
    Surface* s = plat::CreateSurface(false);
    plat::SetBackColor(s, 0x123456);
    plat::MoveSurface(s, 7, 9, 5, 4);
    EXPECT_EQ(plat::SurfaceLeft(s), 7);
    EXPECT_EQ(plat::SurfaceTop(s), 9);
    EXPECT_EQ(plat::SurfaceWidth(s), 5);
    EXPECT_EQ(plat::SurfaceHeight(s), 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) ASSERT_EQ(plat::GetPixel(s, x, y), 0x123456u) << x << "," << y;
    // Outside the bitmap: the back colour.
    plat::SetBackColor(s, 0xABCDEF);
    EXPECT_EQ(plat::GetPixel(s, -1, 0), 0xABCDEFu);
    EXPECT_EQ(plat::GetPixel(s, 5, 0), 0xABCDEFu);
    EXPECT_EQ(plat::GetPixel(s, 0, 4), 0xABCDEFu);
    EXPECT_EQ(plat::GetPixel(s, 0, 0), 0x123456u);  // a new back colour clears nothing by itself
    EXPECT_EQ(plat::BackColor(s), 0xABCDEFu);
}

TEST(Win32Surface, PictureSetsSizeAndPixelsAndEmptyPictureClears) {
    Surface* s = plat::CreateSurface(false);
    plat::SetBackColor(s, 0x00FF00);
    plat::MoveSurface(s, 0, 0, 10, 10);
    Picture pic = MakePicture(3, 2, 0x102030);
    const std::vector<Color> want = pic.pixels;
    plat::SetPicture(s, std::move(pic));
    EXPECT_TRUE(plat::HasPicture(s));
    ASSERT_EQ(plat::SurfaceWidth(s), 3);
    ASSERT_EQ(plat::SurfaceHeight(s), 2);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(plat::GetPixel(s, i % 3, i / 3), want[static_cast<size_t>(i)]) << i;

    plat::SetPicture(s, {});  // clears to the back colour, keeps the size
    EXPECT_FALSE(plat::HasPicture(s));
    EXPECT_EQ(plat::SurfaceWidth(s), 3);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(plat::GetPixel(s, i % 3, i / 3), 0x00FF00u);

    plat::SetPicture(s, MakePicture(3, 2, 0));
    plat::SetBackColor(s, 0x0000FF);
    plat::MoveSurface(s, 0, 0, 4, 1);  // a new size: a new bitmap of the back colour, no picture
    EXPECT_FALSE(plat::HasPicture(s));
    for (int x = 0; x < 4; ++x) EXPECT_EQ(plat::GetPixel(s, x, 0), 0x0000FFu);

    plat::MoveSurface(s, 0, 0, 0, 0);  // and none at all
    EXPECT_EQ(plat::SurfaceWidth(s), 0);
    EXPECT_EQ(plat::GetPixel(s, 0, 0), 0x0000FFu);
}

TEST(Win32Surface, BlockTransfersCombineAndClip) {
    Surface* dest = plat::CreateSurface(false);
    Surface* src = plat::CreateSurface(false);
    plat::SetBackColor(dest, 0xF0F0F0);
    plat::MoveSurface(dest, 0, 0, 4, 3);
    plat::SetPicture(src, MakePicture(3, 3, 0x0F0F0F));
    const Color s00 = plat::GetPixel(src, 0, 0), s11 = plat::GetPixel(src, 1, 1), s22 = plat::GetPixel(src, 2, 2);

    plat::BitBlt(dest, -1, -1, 3, 3, src, 0, 0, SRCCOPY);  // only the source's lower right 2x2 lands, at (0, 0)
    EXPECT_EQ(plat::GetPixel(dest, 0, 0), s11);
    EXPECT_EQ(plat::GetPixel(dest, 1, 1), s22);
    EXPECT_EQ(plat::GetPixel(dest, 2, 0), 0xF0F0F0u);
    EXPECT_EQ(plat::GetPixel(dest, 0, 2), 0xF0F0F0u);

    plat::BitBlt(dest, 3, 2, 16, 16, src, 0, 0, SRCAND);
    EXPECT_EQ(plat::GetPixel(dest, 3, 2), 0xF0F0F0u & s00);
    plat::BitBlt(dest, 3, 2, 1, 1, src, 0, 0, SRCPAINT);
    EXPECT_EQ(plat::GetPixel(dest, 3, 2), (0xF0F0F0u & s00) | s00);

    plat::BitBlt(dest, 2, 0, 2, 2, src, 2, 2, SRCCOPY);  // the source runs out after one pixel
    EXPECT_EQ(plat::GetPixel(dest, 2, 0), s22);
    EXPECT_EQ(plat::GetPixel(dest, 3, 0), 0xF0F0F0u);
    EXPECT_EQ(plat::GetPixel(dest, 2, 1), 0xF0F0F0u);

    Surface* empty = plat::CreateSurface(false);
    plat::BitBlt(dest, 0, 0, 4, 3, empty, 0, 0, SRCCOPY);  // nothing to give
    EXPECT_EQ(plat::GetPixel(dest, 0, 0), s11);
}

TEST(Win32Surface, SpriteStripsDecodeToTheirSize) {
    Surface* s = plat::CreateSurface(false);
    plat::SetPicture(s, plat::DecodeBmp(kMaskStripBmp, kMaskStripBmpSize));
    EXPECT_EQ(plat::SurfaceWidth(s), 48);
    EXPECT_EQ(plat::SurfaceHeight(s), 16);
    EXPECT_EQ(plat::GetPixel(s, 0, 0), 0xFFFFFFu);  // outside every flake
    EXPECT_EQ(plat::GetPixel(s, 40, 8), 0u);        // the middle of the large flake
}

// ------------------------------------------------------------- pictures
TEST(Win32Picture, BmpLoadsPixelForPixelAlsoFromAJapanesePath) {
    const std::string dir = FreshFolder("flurn-pictures") + "\\写真";
    CreateDirectoryW(plat::win32::Widen(dir).c_str(), nullptr);
    std::vector<Color> px;
    for (int i = 0; i < 5 * 3; ++i) px.push_back((0x1F2E3D * static_cast<Color>(i + 1)) & 0xFFFFFF);
    for (const std::string& name : {std::string("\\plain.bmp"), std::string("\\雪の木.bmp")}) {
        SCOPED_TRACE(name);
        WriteBytes(dir + name, Bmp(5, 3, px));
        Picture pic = plat::LoadPictureFile(dir + name);
        ASSERT_EQ(pic.width, 5);
        ASSERT_EQ(pic.height, 3);
        EXPECT_EQ(pic.pixels, px);
    }
}

TEST(Win32Picture, JpegLoadsAsDecoded) {
    Picture pic = plat::LoadPictureFile(FLURN_SOURCE_DIR "/tests/win32/data/quadrants.jpg");
    ASSERT_EQ(pic.width, 32);
    ASSERT_EQ(pic.height, 32);
    auto nearly = [](Color c, Color want) {
        for (int shift = 0; shift < 24; shift += 8) {
            const int a = static_cast<int>(c >> shift & 0xFF), b = static_cast<int>(want >> shift & 0xFF);
            if (a - b > 12 || b - a > 12) return false;
        }
        return true;
    };
    EXPECT_PRED2(nearly, pic.pixels[8 * 32 + 8], 0x0000FFu);     // red, top left
    EXPECT_PRED2(nearly, pic.pixels[8 * 32 + 24], 0xFF0000u);    // blue, top right
    EXPECT_PRED2(nearly, pic.pixels[24 * 32 + 16], 0xFFFFFFu);   // white below
}

TEST(Win32Picture, AnythingElseGivesTheEmptyPicture) {
    const std::string dir = FreshFolder("flurn-notpictures");
    WriteBytes(dir + "\\text.bmp", "this is not a picture at all");
    WriteBytes(dir + "\\empty.jpg", "");
    std::string bmp = Bmp(4, 4, std::vector<Color>(16, 0x808080));
    WriteBytes(dir + "\\cut.bmp", bmp.substr(0, 20));
    for (const std::string& path : {std::string(), dir + "\\missing.bmp", dir + "\\text.bmp", dir + "\\empty.jpg",
                                    dir + "\\cut.bmp", dir}) {
        Picture pic = plat::LoadPictureFile(path);
        EXPECT_TRUE(pic.empty()) << path;
    }
}

// ---------------------------------------------------------- file test
TEST(Win32Files, OnlyOrdinaryVisibleFilesExist) {
    const std::string dir = FreshFolder("flurn-files");
    struct Case {
        const char* name;
        DWORD attrs;  // 0: a folder
        bool exists;
    } cases[] = {
        {"plain.txt", FILE_ATTRIBUTE_NORMAL, true},
        {"readonly.txt", FILE_ATTRIBUTE_READONLY, true},
        {"archived.txt", FILE_ATTRIBUTE_ARCHIVE, true},
        {"hidden.txt", FILE_ATTRIBUTE_HIDDEN, false},
        {"system.txt", FILE_ATTRIBUTE_SYSTEM, false},
        {"a folder", 0, false},
        {"雪.bmp", FILE_ATTRIBUTE_NORMAL, true},
    };
    for (const Case& c : cases) {
        const std::string path = dir + "\\" + c.name;
        if (c.attrs == 0) {
            CreateDirectoryW(plat::win32::Widen(path).c_str(), nullptr);
        } else {
            WriteBytes(path, "x");
            SetFileAttributesW(plat::win32::Widen(path).c_str(), c.attrs);
        }
        EXPECT_EQ(plat::FileExists(path), c.exists) << c.name;
    }
    EXPECT_FALSE(plat::FileExists(dir + "\\missing.txt"));
    EXPECT_FALSE(plat::FileExists(""));
}

// ------------------------------------------------------- command line
TEST(Win32Process, ArgumentsLeaveTheProgramPathOut) {
    struct Case {
        const wchar_t* line;
        const wchar_t* args;
    } cases[] = {
        {L"Flurn.exe", L""},
        {L"Flurn.exe /s", L"/s"},
        {L"Flurn.exe   /c  x ", L"/c  x "},
        {L"Flurn.exe\t/p", L"/p"},
        {L"\"C:\\Program Files\\Flurn\\Flurn.exe\" /s", L"/s"},
        {L"\"C:\\Program Files\\Flurn\\Flurn.exe\"", L""},
        {L"\"C:\\a b\\Flurn.exe\"/p", L"/p"},
        {L"\"C:\\pics /c\\Flurn.exe\" /s", L"/s"},
        {L"C:\\Toys\\Flurn.exe \"C:\\My Pictures\\a.bmp\"", L"\"C:\\My Pictures\\a.bmp\""},
        {L"\"unterminated /c", L""},
        {L"", L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plat::win32::Narrow(plat::win32::ArgumentsOf(c.line)), plat::win32::Narrow(c.args))
            << plat::win32::Narrow(c.line);
}

TEST(Win32Process, ExecutableFolderAndName) {
    wchar_t full[MAX_PATH];
    GetModuleFileNameW(nullptr, full, MAX_PATH);
    std::string path = plat::win32::Narrow(full);
    EXPECT_EQ(plat::AppPath() + "\\" + plat::AppExeName() + ".exe", path);
    EXPECT_EQ(plat::AppExeName(), "flurn_win32_backend_tests");
    EXPECT_NE(plat::AppPath().back(), '\\');
    EXPECT_EQ(plat::PathSeparator(), '\\');
    EXPECT_FALSE(plat::CurrentDir().empty());
}

TEST(Win32Process, TheSecondClaimSeesTheFirst) {
    EXPECT_FALSE(plat::OtherInstanceRunning());
    HANDLE first = plat::win32::Get().instanceMutex;
    EXPECT_TRUE(plat::OtherInstanceRunning());  // as a second process would
    CloseHandle(plat::win32::Get().instanceMutex);
    CloseHandle(first);
    EXPECT_FALSE(plat::OtherInstanceRunning());  // gone with its last holder
    CloseHandle(plat::win32::Get().instanceMutex);
}

// ------------------------------------------------------------- pointer
TEST(Win32Pointer, InvisibleCursorLeavesEveryPixelAlone) {
    const std::vector<unsigned char> res = plat::win32::CursorResource(kInvisibleCursor, kInvisibleCursorSize);
    ASSERT_EQ(res.size(), 4u + 304u);
    EXPECT_EQ(res[0] | res[1] << 8, 0);  // hot spot (0, 0)
    EXPECT_EQ(res[2] | res[3] << 8, 0);
    HCURSOR cursor = reinterpret_cast<HCURSOR>(CreateIconFromResourceEx(
        const_cast<unsigned char*>(res.data()), static_cast<DWORD>(res.size()), FALSE, 0x00030000, 32, 32, 0));
    ASSERT_NE(cursor, nullptr);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(cursor, &info));
    EXPECT_FALSE(info.fIcon);
    EXPECT_EQ(info.xHotspot, 0u);
    EXPECT_EQ(info.yHotspot, 0u);
    // A monochrome cursor: one 32 x 64 bitmap, the AND mask over the XOR mask.
    BITMAP bm{};
    ASSERT_TRUE(GetObjectW(info.hbmMask, sizeof bm, &bm));
    ASSERT_EQ(bm.bmWidth, 32);
    ASSERT_EQ(bm.bmHeight, 64);
    std::vector<unsigned char> bits(static_cast<size_t>(bm.bmWidthBytes) * 64);
    ASSERT_GT(GetBitmapBits(info.hbmMask, static_cast<LONG>(bits.size()), bits.data()), 0);
    for (int row = 0; row < 64; ++row)
        for (int b = 0; b < 4; ++b)
            ASSERT_EQ(bits[static_cast<size_t>(row * bm.bmWidthBytes + b)], row < 32 ? 0xFF : 0x00) << "row " << row;
    EXPECT_TRUE(plat::win32::CursorResource(kMaskStripBmp, kMaskStripBmpSize).empty());
}

// ------------------------------------------------ text and the profile
TEST(Win32Text, TheAnsiCodePageSubstitutesWhatItLacks) {
    using plat::win32::AnsiToUtf8;
    using plat::win32::Utf8ToAnsi;
    EXPECT_EQ(Utf8ToAnsi("C:\\Pictures\\tree.jpg"), "C:\\Pictures\\tree.jpg");
    EXPECT_EQ(AnsiToUtf8(Utf8ToAnsi("FLURN=3")), "FLURN=3");
    if (GetACP() != 1252) GTEST_SKIP() << "the checks below are for code page 1252; this system uses " << GetACP();
    EXPECT_EQ(Utf8ToAnsi("café"), "caf\xE9");
    EXPECT_EQ(AnsiToUtf8("caf\xE9"), "café");
    EXPECT_EQ(Utf8ToAnsi("雪"), "?");
    // No look-alike from the code page: that would name another file.
    EXPECT_EQ(Utf8ToAnsi("ｚｚ.bmp"), "??.bmp");
    EXPECT_EQ(plat::win32::Narrow(plat::win32::Widen(std::string("a\0b", 3))), std::string("a\0b", 3));
}

TEST(Win32Profile, UnicodeTextCrossesInTheAnsiCodePage) {
    if (GetACP() != 1252) GTEST_SKIP() << "the file bytes below are for code page 1252";
    const std::string path = FreshFolder("flurn-profile") + "\\flurn.ini";
    EXPECT_TRUE(plat::WritePrivateProfileString("MAIN", "FILE", "C:\\café\\雪.bmp", path));
    EXPECT_TRUE(plat::WritePrivateProfileString("MAIN", "FLURN", "2", path));
    EXPECT_EQ(ReadBytes(path), "[MAIN]\r\nFILE=C:\\caf\xE9\\?.bmp\r\nFLURN=2\r\n");
    std::vector<char> buf(32768, ' ');
    EXPECT_EQ(plat::GetPrivateProfileString("MAIN", "FILE", "", buf.data(), buf.size(), path), 14u);
    EXPECT_STREQ(buf.data(), "C:\\café\\?.bmp");
    EXPECT_EQ(plat::GetPrivateProfileInt("MAIN", "FLURN", 3, path), 2);
    // A cut never splits a character: "é" takes two bytes in UTF-8.
    char small[5];
    EXPECT_EQ(plat::GetPrivateProfileString("MAIN", "NONE", "caféx", small, sizeof small, path), 3u);
    EXPECT_STREQ(small, "caf");
    EXPECT_FALSE(plat::WritePrivateProfileString("MAIN", "FILE", "x", FreshFolder("flurn-profile") + "\\no\\such\\dir\\f.ini"));
}

// A file named name at the end of folders made under a fresh folder, so
// that its full path is length characters long; the folders' names are
// width characters (the last one fills up). Their path in UTF-8.
std::string DeepFile(size_t length, const std::string& name, size_t width) {
    std::string path = FreshFolder("flurn-deep");
    for (int i = 0;; ++i) {
        size_t left = length - path.size() - 1 - name.size();  // for "\\name"
        if (left == 0) break;
        // Each folder costs its name and a backslash; none is left with
        // room for the backslash alone.
        size_t n = std::min(left - 1, width);
        if (left - 1 - n == 1) n = n > 1 ? n - 1 : n + 1;
        std::string folder = "Folder " + std::to_string(i) + " of many";
        folder.resize(n, 'x');
        if (folder.back() == ' ') folder.back() = 'x';
        path += "\\" + folder;
        EXPECT_TRUE(CreateDirectoryW(plat::win32::Widen("\\\\?\\" + path).c_str(), nullptr)) << path;
    }
    path += "\\" + name;
    EXPECT_EQ(path.size(), length);
    return path;
}

// A settings path of MAX_PATH characters or more keeps its settings as a
// shorter one does: the same bytes in a file under its own long name.
TEST(Win32Profile, AnyPathLengthKeepsTheSettings) {
    const std::string shortPath = FreshFolder("flurn-profile") + "\\flurn.ini";
    const std::string value = "C:\\café\\雪 and ｚｚ.bmp";
    ASSERT_TRUE(plat::WritePrivateProfileString("MAIN", "FILE", value, shortPath));
    ASSERT_TRUE(plat::WritePrivateProfileString("MAIN", "FLURN", "2", shortPath));
    const std::string bytes = ReadBytes(shortPath);
    std::vector<char> buf(32768, ' ');
    ASSERT_GT(plat::GetPrivateProfileString("MAIN", "FILE", "", buf.data(), buf.size(), shortPath), 0u);
    const std::string readBack = buf.data();  // what the code page keeps of value
    for (size_t length : {259, 260, 400, 1000}) {
        SCOPED_TRACE(length);
        const std::string path = DeepFile(length, "flurn.ini", 60);
        EXPECT_EQ(plat::GetPrivateProfileInt("MAIN", "FLURN", 3, path), 3);
        EXPECT_TRUE(plat::WritePrivateProfileString("MAIN", "FILE", value, path));
        EXPECT_TRUE(plat::WritePrivateProfileString("MAIN", "FLURN", "2", path));
        EXPECT_EQ(ReadBytes("\\\\?\\" + path), bytes);
        WIN32_FIND_DATAW found{};
        HANDLE h = FindFirstFileW(plat::win32::Widen("\\\\?\\" + path).c_str(), &found);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        if (h != INVALID_HANDLE_VALUE) FindClose(h);
        EXPECT_EQ(plat::win32::Narrow(found.cFileName), h != INVALID_HANDLE_VALUE ? "flurn.ini" : "");
        std::fill(buf.begin(), buf.end(), ' ');
        EXPECT_EQ(plat::GetPrivateProfileString("MAIN", "FILE", "", buf.data(), buf.size(), path), readBack.size());
        EXPECT_EQ(std::string(buf.data()), readBack);
        EXPECT_EQ(plat::GetPrivateProfileInt("MAIN", "FLURN", 3, path), 2);
        // The reader finds the file whatever the case of the name it is given.
        EXPECT_EQ(plat::GetPrivateProfileInt("MAIN", "FLURN", 3, path.substr(0, path.size() - 9) + "Flurn.ini"), 2);
    }
}

// Folders whose names are short already have no shorter form: such a path
// stays too long, and its settings are neither read nor written, anywhere.
TEST(Win32Profile, APathThatCannotBeShortenedKeepsNothing) {
    const std::string path = DeepFile(400, "flurn.ini", 1);
    const std::string here = FreshFolder("flurn-current");
    wchar_t before[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, before);
    ASSERT_TRUE(SetCurrentDirectoryW(plat::win32::Widen(here).c_str()));
    EXPECT_FALSE(plat::WritePrivateProfileString("MAIN", "FLURN", "2", path));
    char buf[16];
    EXPECT_EQ(plat::GetPrivateProfileString("MAIN", "FLURN", "3", buf, sizeof buf, path), 1u);
    EXPECT_STREQ(buf, "3");
    EXPECT_EQ(plat::GetPrivateProfileInt("MAIN", "FLURN", 3, path), 3);
    SetCurrentDirectoryW(before);
    EXPECT_EQ(GetFileAttributesW(plat::win32::Widen("\\\\?\\" + path).c_str()), INVALID_FILE_ATTRIBUTES);
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_empty(plat::win32::Widen(here), ec)) << "a file was written in the current folder";
}

// ------------------------------------- display modes and the timer
// The system calls the backend makes through State, replaced by recorders:
// what was asked for, in order.
struct SystemCall {
    std::string name;
    DWORD flags;     // the flags, or the timer period
    DEVMODEA mode;   // the record handed over (display calls)
};
std::vector<SystemCall> calls;
LONG changeResult = DISP_CHANGE_SUCCESSFUL;
LONG WINAPI RecordChange(DEVMODEA* dm, DWORD flags) {
    calls.push_back({"ChangeDisplaySettingsA", flags, *dm});
    return changeResult;
}
MMRESULT WINAPI RecordBegin(UINT period) {
    calls.push_back({"timeBeginPeriod", period, {}});
    return TIMERR_NOERROR;
}
MMRESULT WINAPI RecordEnd(UINT period) {
    calls.push_back({"timeEndPeriod", period, {}});
    return TIMERR_NOERROR;
}

class Win32SystemCalls : public ::testing::Test {
protected:
    void SetUp() override {
        saved = plat::win32::Get();
        plat::win32::State& st = plat::win32::Get();
        st.changeDisplaySettings = RecordChange;
        st.beginTimerPeriod = RecordBegin;
        st.endTimerPeriod = RecordEnd;
        st.timerResolutionHeld = false;
        calls.clear();
        changeResult = DISP_CHANGE_SUCCESSFUL;
    }
    void TearDown() override {
        plat::win32::State& st = plat::win32::Get();
        st.changeDisplaySettings = saved.changeDisplaySettings;
        st.beginTimerPeriod = saved.beginTimerPeriod;
        st.endTimerPeriod = saved.endTimerPeriod;
        st.timerResolutionHeld = saved.timerResolutionHeld;
        SavedDisplayMode = plat::DisplayMode{};
    }
    // A listed entry as the enumeration hands it on: 640 x 480 x 16 at 75 Hz.
    static plat::DisplayMode Entry(DWORD bits, DWORD w, DWORD h, DWORD hz) {
        DEVMODEA dm{};
        dm.dmSize = sizeof dm;
        dm.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY | DM_DISPLAYFLAGS;
        dm.dmBitsPerPel = bits;
        dm.dmPelsWidth = w;
        dm.dmPelsHeight = h;
        dm.dmDisplayFrequency = hz;
        plat::DisplayMode rec;
        rec.bitsPerPel = bits;
        rec.pelsWidth = w;
        rec.pelsHeight = h;
        rec.displayFrequency = hz;
        std::memcpy(rec.native, &dm, sizeof dm);
        return rec;
    }
    plat::win32::State saved;
};

// The test asks with CDS_TEST alone; the switch and the restore set a
// full-screen program's temporary mode (CDS_FULLSCREEN), which leaves the
// desktop's layout alone and ends with the process. Each hands the listed
// record over as it was enumerated, refresh rate included, and its result
// comes back unchanged.
TEST_F(Win32SystemCalls, DisplayCallsHandTheEntryOverWithTheirFlags) {
    const plat::DisplayMode request = Entry(16, 640, 480, 75);
    const plat::DisplayMode before = Entry(32, 1024, 768, 66);
    struct Case {
        const char* what;
        int (*call)(const plat::DisplayMode&);
        const plat::DisplayMode* rec;
        DWORD flags;
    };
    const Case cases[] = {
        {"test", plat::TestDisplaySettings, &request, CDS_TEST},
        {"switch", plat::ApplyDisplaySettings, &request, CDS_FULLSCREEN},
        {"restore", [](const plat::DisplayMode& m) {
             SavedDisplayMode = m;
             RestoreDisplayMode();
             return 0;
         },
         &before, CDS_FULLSCREEN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        calls.clear();
        c.call(*c.rec);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].name, "ChangeDisplaySettingsA");
        EXPECT_EQ(calls[0].flags, c.flags);
        EXPECT_EQ(std::memcmp(&calls[0].mode, c.rec->native, sizeof(DEVMODEA)), 0) << "the record changed on its way";
        EXPECT_EQ(calls[0].mode.dmDisplayFrequency, c.rec->displayFrequency);
    }
    changeResult = DISP_CHANGE_RESTART;
    EXPECT_EQ(plat::TestDisplaySettings(request), DISP_CHANGE_RESTART);
    changeResult = DISP_CHANGE_BADMODE;
    EXPECT_EQ(plat::ApplyDisplaySettings(request), DISP_CHANGE_BADMODE);
}

// The run holds the 1 ms timer resolution from its start and gives it back
// on the way out, once: a second release, or one with nothing held, asks
// the system for nothing.
TEST_F(Win32SystemCalls, TimerResolutionIsHeldForTheRunAndGivenBackOnce) {
    plat::win32::ReleaseTimerResolution();
    EXPECT_TRUE(calls.empty()) << "released what was never taken";
    plat::win32::HoldTimerResolution();
    plat::win32::HoldTimerResolution();
    ASSERT_EQ(calls.size(), 1u) << "asked twice";
    EXPECT_EQ(calls[0].name, "timeBeginPeriod");
    EXPECT_EQ(calls[0].flags, 1u);
    plat::win32::ReleaseTimerResolution();
    plat::win32::ReleaseTimerResolution();
    ASSERT_EQ(calls.size(), 2u) << "given back twice";
    EXPECT_EQ(calls[1].name, "timeEndPeriod");
    EXPECT_EQ(calls[1].flags, 1u);
}

}  // namespace

// Files that pass for BMP but leave pixels to the decoder's whim (an RLE
// stream that ends early, pixel data at offset 0, an unknown header size):
// no picture, as on the other backends. OLE alone would give the first as
// black and the second made of the file's own header bytes.
TEST(Win32Picture, BmpFilesThatLeavePixelsUndefinedGiveTheEmptyPicture) {
    for (const char* name : {"rle-ends-early.bmp", "offset-zero.bmp", "unknown-header.bmp"}) {
        Picture pic = plat::LoadPictureFile(std::string(FLURN_SOURCE_DIR "/tests/data/bmp/") + name);
        EXPECT_TRUE(pic.empty()) << name << ": " << pic.width << " x " << pic.height;
    }
}
