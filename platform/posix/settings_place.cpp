// The settings file's place on a POSIX desktop; see settings_place.h.
#include "platform/posix/settings_place.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace plat::posix {
namespace {

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether this process may create and replace files in folder: the effective
// ids and capabilities count, as they do for the write itself, and so does a
// file system mounted read-only.
bool FolderWritable(const std::string& folder) {
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

bool IsFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Absolute(const char* value) {
    return value && value[0] == '/' ? std::string(value) : std::string();
}

}  // namespace

std::string UserSettingsPath() {
    std::string base = Absolute(std::getenv("XDG_CONFIG_HOME"));
    if (base.empty()) {
        std::string home = Absolute(std::getenv("HOME"));
        if (home.empty()) {
            const passwd* pw = ::getpwuid(::geteuid());
            if (pw) home = Absolute(pw->pw_dir);
        }
        if (home.empty()) return {};
        while (home.size() > 1 && home.back() == '/') home.pop_back();
        base = (home == "/" ? "" : home) + "/.config";
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return (base == "/" ? "" : base) + "/flurn/flurn.ini";
}

std::string SettingsReadPath(const std::string& besideExe) {
    if (FolderWritable(FolderOf(besideExe))) return besideExe;
    const std::string user = UserSettingsPath();
    return !user.empty() && IsFile(user) ? user : besideExe;
}

std::string SettingsWritePath(const std::string& besideExe) {
    if (FolderWritable(FolderOf(besideExe))) return besideExe;
    const std::string user = UserSettingsPath();
    return user.empty() ? besideExe : user;
}

bool MakeParentFolders(const std::string& path) {
    const std::string folder = FolderOf(path);
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at < folder.size() && folder[at] != '/') continue;
        const std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string SettingsPath(const std::string& besideExe, bool forWriting) {
    if (!forWriting) return SettingsReadPath(besideExe);
    const std::string path = SettingsWritePath(besideExe);
    if (path != besideExe) MakeParentFolders(path);  // a failure shows in the write that follows
    return path;
}

}  // namespace plat::posix
