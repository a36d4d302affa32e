// File services shared by the POSIX backends.
#include "platform/posix/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/platform.h"

namespace plat {

bool FileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);  // links followed
}

namespace posix {

int OpenRegular(const std::string& path, int access) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    const int fd = ::open(path.c_str(), access | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    // A regular file: reads that wait are right again (a file system that
    // honours the flag on files, as some network and FUSE ones do, would
    // answer a read with EAGAIN). Should this fail, the flag stays and such
    // a read fails, as any read error does.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool ReadAll(int fd, std::string& out, size_t limit) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (static_cast<uint64_t>(st.st_size) > limit) return false;  // too long already: not read at all
    const size_t most = limit + 1;  // one byte past the limit tells a file that is too long
    out.clear();
    out.resize(std::min(static_cast<size_t>(st.st_size) + 1, most));
    size_t done = 0;
    for (;;) {
        if (done == most) {
            out.clear();
            out.shrink_to_fit();
            return false;
        }
        if (done == out.size()) out.resize(std::min(out.size() + out.size() / 2 + 4096, most));
        const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    out.resize(done);
    return true;
}

bool ReadRegularFile(const std::string& path, std::string& out, size_t limit) {
    const int fd = OpenRegular(path, O_RDONLY);
    if (fd < 0) return false;
    const bool ok = ReadAll(fd, out, limit);
    ::close(fd);
    return ok;
}

}  // namespace posix
}  // namespace plat
