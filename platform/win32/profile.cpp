// The profile (INI) functions over kernel32. The core speaks UTF-8; the
// system's ANSI entry points take and give text in the ANSI code page, so
// every string is converted on its way across.
//
// kernel32 makes the file's name whole in a buffer of MAX_PATH characters
// (Wine's profile code does; Windows documents no more for these functions,
// and the long-path opt-in of Windows 10 does not name them). A settings
// file whose full path is that long goes through the wide entry points under
// a name that fits: its folder's short (8.3) form with the file's own name
// after it (see ProfileNameFor). The file itself stays in the ANSI code
// page, which kernel32 converts to and from for the wide calls as well; the
// text they take has been through the ANSI code page first (AnsiWide), so
// that the file holds the same bytes at any path length.
#include <algorithm>
#include <cstring>

#include "platform/common/text.h"
#include "platform/win32/win32.h"

namespace plat {
using win32::AnsiToUtf8;
using win32::Narrow;
using win32::Utf8ToAnsi;
using win32::Widen;

namespace {
const std::wstring kExtended = L"\\\\?\\";          // the prefix of an extended-length path
const std::wstring kExtendedUnc = L"\\\\?\\UNC\\";  // ... of a share's

// Text for the wide entry points as the ANSI code page holds it: what the
// code page lacks is "?" already, where kernel32's own conversion would take
// a look-alike (see Utf8ToAnsi).
std::wstring AnsiWide(const std::string& utf8) { return Widen(AnsiToUtf8(Utf8ToAnsi(utf8))); }

bool StartsWith(const std::wstring& text, const std::wstring& head) { return text.compare(0, head.size(), head) == 0; }

// A full path in the extended-length form, which the wide file functions
// take at any length.
std::wstring Extended(const std::wstring& full) {
    if (StartsWith(full, kExtended)) return full;
    if (StartsWith(full, L"\\\\")) return kExtendedUnc + full.substr(2);
    return kExtended + full;
}

// The same path in the ordinary form again.
std::wstring Ordinary(const std::wstring& path) {
    if (StartsWith(path, kExtendedUnc)) return L"\\\\" + path.substr(kExtendedUnc.size());
    if (StartsWith(path, kExtended)) return path.substr(kExtended.size());
    return path;
}

// How a call reaches the settings file at a path.
struct ProfileName {
    bool ansi = true;   // the path as given, through the ANSI entry points
    std::wstring wide;  // otherwise this name, through the wide ones; empty when none fits
};

// A path whose full form fits in MAX_PATH goes as it always has. A longer one
// goes by its folder's short form, which GetShortPathNameW gives at any length
// when asked in the extended-length form; the file's own name is appended as
// it is, since a file that does not exist yet has no short name, and so that
// a write makes the file under its long name.
//
// No name fits when the folder has no short form short enough: on a volume
// whose 8.3 names are turned off (GetShortPathNameW then hands the long
// names back), or under very many folders. The settings are then neither
// read nor written, as for a folder that cannot be written. The extended form
// itself is never handed to the profile functions: Wine's takes the call,
// finds no such file, and writes what it was given to a file of an arbitrary
// name in the current folder.
ProfileName ProfileNameFor(const std::string& path) {
    const std::wstring given = Widen(path);
    const DWORD need = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    // need counts the closing NUL. A path the system cannot make whole goes
    // as it is, for the profile functions to answer as they do.
    if (need == 0 || need <= MAX_PATH) return {};
    std::wstring full(need, L'\0');
    full.resize(GetFullPathNameW(given.c_str(), need, full.data(), nullptr));
    ProfileName name;
    name.ansi = false;
    const size_t slash = full.find_last_of(L'\\');
    if (slash == std::wstring::npos) return name;
    const std::wstring folder = Extended(full.substr(0, slash));
    // Fails (0) when the folder is missing, or a folder above it cannot be
    // listed: nothing to reach.
    const DWORD shortNeed = GetShortPathNameW(folder.c_str(), nullptr, 0);
    if (shortNeed == 0) return name;
    std::wstring shortFolder(shortNeed, L'\0');
    shortFolder.resize(GetShortPathNameW(folder.c_str(), shortFolder.data(), shortNeed));
    std::wstring shortName = Ordinary(shortFolder) + full.substr(slash);
    if (!shortFolder.empty() && shortName.size() < MAX_PATH) name.wide = std::move(shortName);
    return name;
}
}  // namespace

size_t GetPrivateProfileString(const std::string& section, const std::string& key, const std::string& def,
                               char* buf, size_t size, const std::string& path) {
    if (size == 0) return 0;
    // The system fills a buffer of the caller's size in ANSI text (or UTF-16);
    // its UTF-8 form then goes to the caller, cut to what fits before the NUL,
    // and never inside a character.
    const DWORD length = static_cast<DWORD>(std::min<size_t>(size, MAXDWORD));
    const ProfileName name = ProfileNameFor(path);
    std::string text = def;  // no name reaches the file: as for a missing file
    if (name.ansi) {
        std::vector<char> ansi(size, '\0');
        ::GetPrivateProfileStringA(Utf8ToAnsi(section).c_str(), Utf8ToAnsi(key).c_str(), Utf8ToAnsi(def).c_str(),
                                   ansi.data(), length, Utf8ToAnsi(path).c_str());
        ansi.back() = '\0';
        text = AnsiToUtf8(ansi.data());
    } else if (!name.wide.empty()) {
        std::vector<wchar_t> wide(size, L'\0');
        ::GetPrivateProfileStringW(AnsiWide(section).c_str(), AnsiWide(key).c_str(), AnsiWide(def).c_str(),
                                   wide.data(), length, name.wide.c_str());
        wide.back() = L'\0';
        text = Narrow(wide.data());
    }
    const size_t n = Utf8CutLength(text, size - 1);
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
    return n;
}

int GetPrivateProfileInt(const std::string& section, const std::string& key, int def, const std::string& path) {
    const ProfileName name = ProfileNameFor(path);
    if (name.ansi)
        return static_cast<int>(::GetPrivateProfileIntA(Utf8ToAnsi(section).c_str(), Utf8ToAnsi(key).c_str(), def,
                                                        Utf8ToAnsi(path).c_str()));
    if (name.wide.empty()) return def;  // no name reaches the file: as for a missing file
    return static_cast<int>(::GetPrivateProfileIntW(AnsiWide(section).c_str(), AnsiWide(key).c_str(), def,
                                                    name.wide.c_str()));
}

// kernel32 writes a value as it is given: one with a line break would
// start another line, and spaces around it would be lost on reading. The
// value goes through the same rule as on Linux first (ProfileLineValue), so
// both builds write and refuse the same values; the names likewise
// (ProfileNameFits): a key "A=B", written as it is, would read back as the
// key "A".
bool WritePrivateProfileString(const std::string& section, const std::string& key, const std::string& value,
                               const std::string& path) {
    std::string line;
    if (!ProfileLineValue(value, line)) return false;
    if (!ProfileNameFits(section, true) || !ProfileNameFits(key, false)) return false;
    const ProfileName name = ProfileNameFor(path);
    if (name.ansi)
        return ::WritePrivateProfileStringA(Utf8ToAnsi(section).c_str(), Utf8ToAnsi(key).c_str(),
                                            Utf8ToAnsi(line).c_str(), Utf8ToAnsi(path).c_str()) != 0;
    // No name reaches the file: the write fails, as for a folder that cannot
    // be written.
    if (name.wide.empty()) return false;
    return ::WritePrivateProfileStringW(AnsiWide(section).c_str(), AnsiWide(key).c_str(), AnsiWide(line).c_str(),
                                        name.wide.c_str()) != 0;
}

}  // namespace plat
