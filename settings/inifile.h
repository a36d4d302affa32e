// Access to the settings file beside the executable, one key at a time.
#pragma once

#include <cstdint>
#include <string>

// Large enough for any path the system can hand back, so a value is always
// read whole.
inline constexpr size_t kIniReadBuffer = 32768;

std::string SettingsFilePath(bool lowerCaseName);
std::string ReadIniString(const std::string& section, const std::string& key, const std::string& def);
int32_t ReadIniInt(const std::string& section, const std::string& key, int32_t def);
bool WriteIniString(const std::string& section, const std::string& key, const std::string& value);
