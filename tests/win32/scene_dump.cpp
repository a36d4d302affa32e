// One deterministic scene, built twice: on the headless backend and on the
// Win32 backend. Fixed seed, a picture centred on its own top-left colour,
// 91 flakes drifting in a wind, 50 frames of MoveFlakes and DrawFlakes; then
// the pixels of imgOut and of the last presented frame go to two files.
// scene-compare runs both builds and wants the files byte for byte equal.
//
//   flurn_scene_win32 OUTDIR                    the screen's own size
//   flurn_scene_headless OUTDIR WIDTH HEIGHT
//
// Files: OUTDIR/image.raw and OUTDIR/screen.raw, each WIDTH x HEIGHT colour
// values 0x00BBGGRR as 32-bit little-endian words, rows from the top. The
// last line of the output names the size and both checksums.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/form.h"
#include "platform/platform.h"
#include "scene/scene.h"
#include "snow/draw.h"
#include "snow/flakes.h"
#include "snow/level.h"

#ifdef FLURN_SCENE_HEADLESS
#include "platform/headless/headless.h"
#else
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace {
constexpr uint64_t kSeed = 0x0123'4567'89AB'CDEFull;
constexpr int kFrames = 50;
constexpr int kWind = 3;
constexpr int kPicW = 301, kPicH = 200;

uint32_t PictureColor(int x, int y) {
    if (x == 0 && y == 0) return 0x336699;  // the field takes this colour
    return static_cast<uint32_t>((x * 5 + y) & 0xFF) | static_cast<uint32_t>((y * 3) & 0xFF) << 8 |
           static_cast<uint32_t>((x ^ y) & 0xFF) << 16;
}

void WritePicture(const std::string& path) {
    const int stride = (kPicW * 3 + 3) & ~3;
    std::vector<unsigned char> out(54 + static_cast<size_t>(stride) * kPicH, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
    };
    out[0] = 'B';
    out[1] = 'M';
    put32(2, static_cast<uint32_t>(out.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, kPicW);
    put32(22, kPicH);
    out[26] = 1;
    out[28] = 24;
    put32(34, static_cast<uint32_t>(stride * kPicH));
    for (int y = 0; y < kPicH; ++y) {
        unsigned char* row = &out[54 + static_cast<size_t>(stride) * (kPicH - 1 - y)];
        for (int x = 0; x < kPicW; ++x) {
            const uint32_t c = PictureColor(x, y);
            row[x * 3] = static_cast<unsigned char>(c >> 16);
            row[x * 3 + 1] = static_cast<unsigned char>(c >> 8);
            row[x * 3 + 2] = static_cast<unsigned char>(c);
        }
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()),
                                                 static_cast<std::streamsize>(out.size()));
}

uint32_t Fnv1a(const std::vector<uint32_t>& px) {
    uint32_t h = 2166136261u;
    for (uint32_t v : px)
        for (int i = 0; i < 4; ++i) h = (h ^ ((v >> (8 * i)) & 0xFF)) * 16777619u;
    return h;
}

void Dump(const std::string& path, const std::vector<uint32_t>& px) {
    std::vector<unsigned char> bytes;
    bytes.reserve(px.size() * 4);
    for (uint32_t v : px)
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
}

#ifdef FLURN_SCENE_HEADLESS
std::vector<uint32_t> PresentedFrame(int, int) { return plat::headless::Get().screen.px; }
#else
// What the window shows, read back from its device context.
std::vector<uint32_t> PresentedFrame(int w, int h) {
    HWND window = static_cast<HWND>(plat::SurfaceHandle(imgOut));
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    HDC mem = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, dib);
    HDC screen = GetDC(window);
    BitBlt(mem, 0, 0, w, h, screen, 0, 0, SRCCOPY);
    ReleaseDC(window, screen);
    GdiFlush();
    std::vector<uint32_t> px(static_cast<size_t>(w) * h);
    const auto* p = static_cast<const uint32_t*>(bits);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = (p[i] & 0x0000FF00u) | (p[i] & 0xFFu) << 16 | (p[i] >> 16 & 0xFFu);
    SelectObject(mem, old);
    DeleteObject(dib);
    DeleteDC(mem);
    return px;
}
#endif
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTDIR [WIDTH HEIGHT]\n", argv[0]);
        return 2;
    }
    const std::string outDir = argv[1];
#ifdef FLURN_SCENE_HEADLESS
    if (argc < 4) return 2;
    plat::headless::Reset(std::atoi(argv[2]), std::atoi(argv[3]));
#endif
    plat::SeedRandom(kSeed);
    const std::string picture = outDir + "/scene.bmp";
    WritePicture(picture);

    EnsureFormLoaded();
    BackImagePath = picture;
    plat::SetPicture(imgBg, plat::LoadPictureFile(BackImagePath));
    if (!plat::HasPicture(imgBg)) {
        std::fprintf(stderr, "the picture did not load\n");
        return 1;
    }
    SetBackColorMode(2);
    SetSnowLevel(1);  // 91 flakes, scattered by the ResetScene inside
    Wind = kWind;
    plat::ShowMainWindow();
#ifndef FLURN_SCENE_HEADLESS
    for (int i = 0; i < 20; ++i) {  // let the window be mapped and painted
        plat::PumpEvents();
        plat::Sleep(25);
    }
#endif
    for (int frame = 0; frame < kFrames; ++frame) {
        plat::PumpEvents();
        MoveFlakes();
        DrawFlakes();
    }
    const int w = plat::SurfaceWidth(imgOut), h = plat::SurfaceHeight(imgOut);
    std::vector<uint32_t> image(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image[static_cast<size_t>(y) * w + x] = plat::GetPixel(imgOut, x, y);
    const std::vector<uint32_t> screen = PresentedFrame(w, h);
    Dump(outDir + "/image.raw", image);
    Dump(outDir + "/screen.raw", screen);
    std::printf("%d %d image=%08x screen=%08x flakes=%d\n", w, h, Fnv1a(image), Fnv1a(screen), FlakeMax + 1);
    std::fflush(stdout);
    return 0;
}
