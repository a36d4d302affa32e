// Text at the system boundary: UTF-8 inside, UTF-16 or the ANSI code page
// outside.
#include "platform/win32/win32.h"

namespace plat::win32 {
namespace {
std::wstring ToWide(UINT codePage, const std::string& text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

std::string FromWide(UINT codePage, DWORD flags, const std::wstring& wide) {
    if (wide.empty()) return {};
    const int n =
        WideCharToMultiByte(codePage, flags, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(codePage, flags, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr, nullptr);
    return text;
}
}  // namespace

std::wstring Widen(const std::string& utf8) { return ToWide(CP_UTF8, utf8); }
std::string Narrow(const std::wstring& wide) { return FromWide(CP_UTF8, 0, wide); }

// Characters the code page lacks become its substitute, "?", and never a
// look-alike that it has (the system's best fit would make "ｚｚ.bmp" the
// name of another file, "zz.bmp"); "?" can stand in no file's name. UTF-8 as
// the ANSI code page (an option of Windows 10 and later) lacks nothing and
// refuses the flag, so the conversion then goes without it.
std::string Utf8ToAnsi(const std::string& utf8) {
    const std::wstring wide = Widen(utf8);
    std::string ansi = FromWide(CP_ACP, WC_NO_BEST_FIT_CHARS, wide);
    if (ansi.empty() && !wide.empty()) ansi = FromWide(CP_ACP, 0, wide);
    return ansi;
}
std::string AnsiToUtf8(const std::string& ansi) { return Narrow(ToWide(CP_ACP, ansi)); }

std::wstring ArgumentsOf(const wchar_t* commandLine) {
    const wchar_t* p = commandLine ? commandLine : L"";
    if (*p == L'"') {
        ++p;
        while (*p && *p != L'"') ++p;
        if (*p == L'"') ++p;
    } else {
        while (*p && *p != L' ' && *p != L'\t') ++p;
    }
    while (*p == L' ' || *p == L'\t') ++p;
    return p;
}

}  // namespace plat::win32
