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

// path through its links, or path as it is when it cannot be resolved (a
// folder that does not exist yet matches only itself).
std::string RealPath(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return path;
    std::string out = real;
    std::free(real);
    return out;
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

std::vector<std::string> InstallFolders() {
#if defined(FLURN_INSTALL_BINDIR) && defined(FLURN_PACKAGE_BINDIR)
    return {FLURN_INSTALL_BINDIR, FLURN_PACKAGE_BINDIR};
#else
    return {};  // a build without install rules (the headless one): no copy of it is installed
#endif
}

bool IsInstallFolder(const std::string& exeFolder, const std::vector<std::string>& installFolders) {
    const std::string exe = RealPath(exeFolder);
    for (const std::string& folder : installFolders)
        if (!folder.empty() && RealPath(folder) == exe) return true;
    return false;
}

std::string SettingsReadPath(const std::string& besideExe, bool installed) {
    if (!installed && FolderWritable(FolderOf(besideExe))) return besideExe;
    const std::string user = UserSettingsPath();
    return !user.empty() && IsFile(user) ? user : besideExe;
}

// With no per-user place known, the write goes beside the executable as
// before, unless that is an install folder: an installed copy then
// remembers nothing (the write fails on the empty name).
std::string SettingsWritePath(const std::string& besideExe, bool installed) {
    if (!installed && FolderWritable(FolderOf(besideExe))) return besideExe;
    const std::string user = UserSettingsPath();
    if (!user.empty()) return user;
    return installed ? std::string() : besideExe;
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

bool InstalledCopy(const std::string& besideExe) { return IsInstallFolder(FolderOf(besideExe), InstallFolders()); }

std::string SettingsPath(const std::string& besideExe, bool forWriting, bool installed) {
    if (!forWriting) return SettingsReadPath(besideExe, installed);
    const std::string path = SettingsWritePath(besideExe, installed);
    if (!path.empty() && path != besideExe) MakeParentFolders(path);  // a failure shows in the write that follows
    return path;
}

}  // namespace plat::posix
