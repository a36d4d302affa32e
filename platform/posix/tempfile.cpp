// Locked temporary files and the sweep of dead ones; see tempfile.h.
#include "platform/posix/tempfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <vector>

namespace plat::posix {
namespace {

// name is one of stem's temporary files: stem, '.', six letters or digits.
bool IsTempName(std::string_view name, std::string_view stem) {
    if (name.size() != stem.size() + 7 || name.substr(0, stem.size()) != stem || name[stem.size()] != '.')
        return false;
    for (const char c : name.substr(stem.size() + 1))
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// fd is open on the file that path names now (not on one that has gone).
bool StillNamed(int fd, const std::string& path) {
    struct stat mine {}, named {};
    return ::fstat(fd, &mine) == 0 && ::lstat(path.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
           mine.st_ino == named.st_ino;
}

}  // namespace

void RemoveDeadTemps(const std::string& folder, const std::string& stem) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return;
    std::vector<std::string> dead;
    while (const dirent* e = ::readdir(dir))
        if (IsTempName(e->d_name, stem)) dead.push_back(folder + e->d_name);
    ::closedir(dir);
    for (const std::string& path : dead) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            StillNamed(fd, path))
            ::unlink(path.c_str());
        ::close(fd);  // drops the lock
    }
}

// A sweep of another process may take a new file in the moment before it is
// locked; then it is given up and another made.
int MakeLockedTemp(const std::string& folder, const std::string& stem, std::string& temp) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        temp = folder + stem + ".XXXXXX";
        const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // O_EXCL: never opens an existing name or link
        if (fd < 0) return -1;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && StillNamed(fd, temp)) return fd;
        ::close(fd);  // the sweep that holds it removes it
    }
    return -1;
}

}  // namespace plat::posix
