/*
 * Reads and writes single settings through the platform's profile functions. Each call works out
 * the file's path afresh from the executable's folder and name and keeps nothing between calls;
 * writes use the lower-case name, reads the name as it stands.
 */
#include "settings/inifile.h"

#include <vector>

#include "platform/common/text.h"
#include "platform/platform.h"

std::string SettingsFilePath(bool lowerCaseName) {
    std::string path = plat::AppPath();
    const char sep = plat::PathSeparator();
    // A drive root such as "C:\" already ends in the separator and gets no second one.
    if (path.empty() || path.back() != sep) path += sep;
    const std::string name = plat::AppExeName();
    return path + (lowerCaseName ? plat::AsciiLower(name) : name) + ".ini";
}

bool WriteIniString(const std::string& section, const std::string& key, const std::string& value) {
    return plat::WritePrivateProfileString(section, key, value, plat::SettingsFilePlace(SettingsFilePath(true), true));
}

std::string ReadIniString(const std::string& section, const std::string& key, const std::string& def) {
    std::vector<char> buffer(kIniReadBuffer, ' ');
    plat::GetPrivateProfileString(section, key, def, buffer.data(), buffer.size(),
                                  plat::SettingsFilePlace(SettingsFilePath(false), false));
    // Guarantees an end for the string built below, even if the buffer was filled completely.
    buffer.back() = '\0';
    return std::string(buffer.data());
}

int32_t ReadIniInt(const std::string& section, const std::string& key, int32_t def) {
    return plat::GetPrivateProfileInt(section, key, def, plat::SettingsFilePlace(SettingsFilePath(false), false));
}
