// Where the settings file lives, from the environment. An input is
// "XDG_CONFIG_HOME\0HOME\0besideExe": a per-user file is absolute and named
// flurn/flurn.ini, and an installed copy writes there or nowhere.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz.h"
#include "platform/posix/settings_place.h"

namespace {
void Put(const char* name, const std::string& value) {
    if (value.empty()) {
        ::unsetenv(name);
        return;
    }
    ::setenv(name, value.c_str(), 1);
}

bool EndsWith(const std::string& s, std::string_view end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    Put("XDG_CONFIG_HOME", fuzz::Field(in));
    Put("HOME", fuzz::Field(in));
    const std::string besideExe(in);

    const std::string user = plat::posix::UserSettingsPath();
    if (!user.empty() && (user.front() != '/' || !EndsWith(user, "/flurn/flurn.ini")))
        fuzz::Fail("a per-user settings file that is not absolute or not flurn/flurn.ini");
    const std::string write = plat::posix::SettingsWritePath(besideExe, true);
    if (write != user) fuzz::Fail("an installed copy writes elsewhere than the per-user file");
    plat::posix::SettingsReadPath(besideExe, true);
    plat::posix::SettingsReadPath(besideExe, false);
    plat::posix::SettingsWritePath(besideExe, false);
    return 0;
}
