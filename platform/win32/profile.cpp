// The profile (INI) functions over kernel32. The core speaks UTF-8; the
// system's ANSI entry points take and give text in the ANSI code page, so
// every string is converted on its way across.
#include <algorithm>
#include <cstring>

#include "platform/common/text.h"
#include "platform/win32/win32.h"

namespace plat {
using win32::AnsiToUtf8;
using win32::Utf8ToAnsi;

size_t GetPrivateProfileString(const std::string& section, const std::string& key, const std::string& def,
                               char* buf, size_t size, const std::string& path) {
    if (size == 0) return 0;
    // The system fills a buffer of the caller's size in ANSI text; its UTF-8
    // form then goes to the caller, cut to what fits before the NUL, and never
    // inside a character.
    std::vector<char> ansi(size, '\0');
    ::GetPrivateProfileStringA(Utf8ToAnsi(section).c_str(), Utf8ToAnsi(key).c_str(), Utf8ToAnsi(def).c_str(),
                               ansi.data(), static_cast<DWORD>(std::min<size_t>(size, MAXDWORD)),
                               Utf8ToAnsi(path).c_str());
    ansi.back() = '\0';
    std::string text = AnsiToUtf8(ansi.data());
    const size_t n = Utf8CutLength(text, size - 1);
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
    return n;
}

int GetPrivateProfileInt(const std::string& section, const std::string& key, int def, const std::string& path) {
    return static_cast<int>(::GetPrivateProfileIntA(Utf8ToAnsi(section).c_str(), Utf8ToAnsi(key).c_str(), def,
                                                    Utf8ToAnsi(path).c_str()));
}

// kernel32 writes a value as it is given: one with a line break would
// start another line, and spaces around it would be lost on reading. The
// value goes through the same rule as on Linux first (ProfileLineValue), so
// both builds write and refuse the same values.
bool WritePrivateProfileString(const std::string& section, const std::string& key, const std::string& value,
                               const std::string& path) {
    std::string line;
    if (!ProfileLineValue(value, line)) return false;
    return ::WritePrivateProfileStringA(Utf8ToAnsi(section).c_str(), Utf8ToAnsi(key).c_str(),
                                        Utf8ToAnsi(line).c_str(), Utf8ToAnsi(path).c_str()) != 0;
}

}  // namespace plat
