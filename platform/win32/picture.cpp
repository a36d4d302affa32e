// Pictures and the picture chooser: BMP and JPEG files go through OLE's
// picture loader and are rendered into a DIB to take their pixels; the
// chooser is the common dialog's open-file box.
#include "platform/common/bmp.h"
#include "platform/win32/win32.h"

#include "platform/common/color.h"

#include <commdlg.h>
#include <olectl.h>

#include <cstddef>
#include <cstring>

#undef GetOpenFileName

namespace plat {
namespace {
constexpr long kHimetricPerInch = 2540;

void EnsureCom() {
    static bool done = false;
    if (done) return;
    done = true;
    OleInitialize(nullptr);  // the picture codecs and the chooser want a single-threaded apartment
}

// The whole file in a movable global block, which a stream can be laid over;
// the file is opened by its wide name, so any UTF-8 path works.
HGLOBAL ReadWholeFile(const std::string& path, DWORD& size) {
    HANDLE file = CreateFileW(win32::Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    HGLOBAL block = nullptr;
    LARGE_INTEGER length{};
    if (GetFileSizeEx(file, &length) && length.QuadPart > 0 && length.QuadPart < (1LL << 30)) {
        size = static_cast<DWORD>(length.QuadPart);
        block = GlobalAlloc(GMEM_MOVEABLE, size);
        void* bytes = block ? GlobalLock(block) : nullptr;
        DWORD got = 0;
        bool ok = bytes && ReadFile(file, bytes, size, &got, nullptr) && got == size;
        if (bytes) GlobalUnlock(block);
        if (!ok && block) {
            GlobalFree(block);
            block = nullptr;
        }
    }
    CloseHandle(file);
    return block;
}

// OLE's reader shows a BMP file that leaves pixels undefined all the same
// (skipped RLE pixels black, pixel data at offset 0 read from the headers);
// such a file is no picture here, as on the other backends. Other files pass.
bool BmpFilePixelsDefined(HGLOBAL block, DWORD size) {
    const auto* bytes = static_cast<const unsigned char*>(GlobalLock(block));
    if (!bytes) return false;
    const bool ok = size < 2 || bytes[0] != 'B' || bytes[1] != 'M' || BmpDefinesEveryPixel(bytes, size);
    GlobalUnlock(block);
    return ok;
}

// The picture's size in pixels: a bitmap's own, anything else from its
// HIMETRIC extent at the screen's resolution.
bool PixelSize(IPicture* pic, int& w, int& h) {
    SHORT type = PICTYPE_NONE;
    pic->get_Type(&type);
    OLE_HANDLE handle = 0;
    BITMAP bm{};
    if (type == PICTYPE_BITMAP && SUCCEEDED(pic->get_Handle(&handle)) &&
        GetObjectW(reinterpret_cast<HGDIOBJ>(static_cast<UINT_PTR>(handle)), sizeof bm, &bm)) {
        w = bm.bmWidth;
        h = bm.bmHeight < 0 ? -bm.bmHeight : bm.bmHeight;
    } else {
        OLE_XSIZE_HIMETRIC hmW = 0;
        OLE_YSIZE_HIMETRIC hmH = 0;
        pic->get_Width(&hmW);
        pic->get_Height(&hmH);
        HDC screen = GetDC(nullptr);
        w = MulDiv(hmW, GetDeviceCaps(screen, LOGPIXELSX), kHimetricPerInch);
        h = MulDiv(hmH, GetDeviceCaps(screen, LOGPIXELSY), kHimetricPerInch);
        ReleaseDC(nullptr, screen);
    }
    return w > 0 && h > 0 && w <= 65535 && h <= 65535 && static_cast<long long>(w) * h <= (1LL << 28);
}

// Renders the picture 1:1 into a 32-bit top-down DIB and takes its pixels.
Picture Rendered(IPicture* pic) {
    Picture out;
    int w = 0, h = 0;
    if (!PixelSize(pic, w, h)) return out;
    OLE_XSIZE_HIMETRIC hmW = 0;
    OLE_YSIZE_HIMETRIC hmH = 0;
    pic->get_Width(&hmW);
    pic->get_Height(&hmH);

    HDC dc = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    HBITMAP dib = win32::CreateTopDownDib(dc, w, h, &bits);
    if (dib) {
        HGDIOBJ old = SelectObject(dc, dib);
        // HIMETRIC runs upwards: the source starts at the bottom edge.
        if (SUCCEEDED(pic->Render(dc, 0, 0, w, h, 0, hmH, hmW, -hmH, nullptr))) {
            GdiFlush();
            const auto* px = static_cast<const uint32_t*>(bits);
            out.width = w;
            out.height = h;
            out.pixels.assign(px, px + static_cast<size_t>(w) * h);
            color::SwapRedBlue(out.pixels.data(), out.pixels.size());  // the DIB's order to colour values
        }
        SelectObject(dc, old);
        DeleteObject(dib);
    }
    DeleteDC(dc);
    return out;
}
}  // namespace

Picture LoadPictureFile(const std::string& path) {
    if (path.empty()) return {};
    DWORD size = 0;
    HGLOBAL block = ReadWholeFile(path, size);
    if (!block) return {};
    if (!BmpFilePixelsDefined(block, size)) {
        GlobalFree(block);
        return {};
    }
    EnsureCom();
    Picture out;
    IStream* stream = nullptr;
    if (SUCCEEDED(CreateStreamOnHGlobal(block, TRUE, &stream))) {  // the stream frees the block
        IPicture* pic = nullptr;
        if (SUCCEEDED(OleLoadPicture(stream, static_cast<LONG>(size), FALSE, IID_IPicture,
                                     reinterpret_cast<void**>(&pic))) &&
            pic) {
            out = Rendered(pic);
            pic->Release();
        }
        stream->Release();
    } else {
        GlobalFree(block);
    }
    return out;
}

// ----------------------------------------------------------------- chooser

// The record in its 76-byte form, which every version of the dialog takes.
constexpr DWORD kOfnSize400 = offsetof(OPENFILENAMEW, lpTemplateName) + sizeof(LPCWSTR);
static_assert(sizeof(void*) != 4 || kOfnSize400 == 76);

namespace {
// Copies UTF-8 text with its NUL into a caller's buffer; false when it does
// not fit.
bool CopyOut(const std::wstring& wide, char* buf, int max) {
    if (!buf || max <= 0) return true;
    const std::string text = win32::Narrow(wide);
    if (text.size() + 1 > static_cast<size_t>(max)) return false;
    std::memcpy(buf, text.c_str(), text.size() + 1);
    return true;
}
}  // namespace

bool GetOpenFileName(OpenFileName& ofn) {
    EnsureCom();
    const std::wstring filter = win32::Widen(ofn.filter);  // keeps its NULs; c_str() adds the last one
    const std::wstring initialDir = win32::Widen(ofn.initialDir);
    const std::wstring title = win32::Widen(ofn.title);
    std::vector<wchar_t> file(static_cast<size_t>(ofn.maxFile > 0 ? ofn.maxFile : 1), L'\0');
    std::vector<wchar_t> fileTitle(static_cast<size_t>(ofn.maxFileTitle > 0 ? ofn.maxFileTitle : 1), L'\0');
    if (ofn.file) {
        const std::wstring proposed = win32::Widen(std::string(ofn.file, strnlen(ofn.file, ofn.maxFile)));
        proposed.copy(file.data(), file.size() - 1);
    }

    OPENFILENAMEW rec{};
    rec.lStructSize = kOfnSize400;
    rec.hwndOwner = static_cast<HWND>(ofn.owner);
    rec.hInstance = static_cast<HINSTANCE>(ofn.instance);
    rec.lpstrFilter = ofn.filter.empty() ? nullptr : filter.c_str();
    rec.nFilterIndex = static_cast<DWORD>(ofn.filterIndex);
    rec.lpstrFile = file.data();
    rec.nMaxFile = static_cast<DWORD>(file.size());
    rec.lpstrFileTitle = ofn.fileTitle ? fileTitle.data() : nullptr;
    rec.nMaxFileTitle = ofn.fileTitle ? static_cast<DWORD>(fileTitle.size()) : 0;
    rec.lpstrInitialDir = ofn.initialDir.empty() ? nullptr : initialDir.c_str();
    rec.lpstrTitle = ofn.title.empty() ? nullptr : title.c_str();
    rec.Flags = ofn.flags;
    if (!GetOpenFileNameW(&rec)) return false;
    // The path ends at the buffer's first NUL.
    return CopyOut(file.data(), ofn.file, ofn.maxFile) &&
           CopyOut(fileTitle.data(), ofn.fileTitle, ofn.maxFileTitle);
}

}  // namespace plat
