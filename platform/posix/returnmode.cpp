// The record of the display mode to return to, on POSIX: one small file in
// the session's runtime folder ($XDG_RUNTIME_DIR), which goes away with the
// session. Without that folder nothing is kept: a file in /tmp would outlive
// the session and could put back a mode from another day.
//
// The file is ours but its content is not trusted: a record is taken only
// when it has the exact size, the tag, the check sum and the X display of
// this run. The modes inside are checked again by the display code before
// anything is set.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "platform/platform.h"
#include "platform/posix/tempfile.h"

namespace plat {
namespace {

constexpr char kTag[8] = {'F', 'L', 'R', 'N', 'M', 'O', 'D', '1'};
constexpr size_t kDisplayChars = 64;

struct RecordFile {
    char tag[8];
    uint32_t size;  // sizeof(RecordFile)
    uint32_t reserved;
    char display[kDisplayChars];  // $DISPLAY of the run that wrote it, NUL-padded
    DisplayMode returnTo;
    DisplayMode switched;
    uint64_t sum;  // FNV-1a of everything before it
};

static_assert(std::is_trivially_copyable_v<RecordFile>);

uint64_t Sum(const RecordFile& r) {
    const auto* p = reinterpret_cast<const unsigned char*>(&r);
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < offsetof(RecordFile, sum); ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// The display the modes belong to; a record made on another X server means
// nothing here.
void DisplayName(char (&out)[kDisplayChars]) {
    std::memset(out, 0, sizeof out);
    const char* d = std::getenv("DISPLAY");
    if (d) std::strncpy(out, d, sizeof out - 1);
}

constexpr char kRecordName[] = "flurn-display-mode";

// The runtime folder with its final '/', or "" when there is none of ours.
std::string RuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (!runtime || *runtime != '/' || ::stat(runtime, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return {};
    return std::string(runtime) + "/";
}

bool WriteAll(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

void KeepReturnMode(const DisplayMode& returnTo, const DisplayMode& switched) {
    const std::string folder = RuntimeFolder();
    if (folder.empty()) return;
    const std::string path = folder + kRecordName;
    RecordFile r{};
    std::memcpy(r.tag, kTag, sizeof r.tag);
    r.size = sizeof r;
    DisplayName(r.display);
    r.returnTo = returnTo;
    r.switched = switched;
    r.sum = Sum(r);
    // Written aside and renamed over, so that a kill never leaves half a
    // record under the real name. The temporary file stays locked until it
    // is renamed; one that a killed run left is unlocked and goes first.
    posix::RemoveDeadTemps(folder, kRecordName);
    std::string temp;
    const int fd = posix::MakeLockedTemp(folder, kRecordName, temp);
    if (fd < 0) return;
    if (!WriteAll(fd, &r, sizeof r) || ::rename(temp.c_str(), path.c_str()) != 0) ::unlink(temp.c_str());
    ::close(fd);  // drops the lock
}

bool FindReturnMode(DisplayMode& returnTo, DisplayMode& switched) {
    const std::string folder = RuntimeFolder();
    if (folder.empty()) return false;
    const std::string path = folder + kRecordName;
    // Called at every start: the temporary file of a run killed while it
    // wrote the record goes here, whether or not this run switches.
    posix::RemoveDeadTemps(folder, kRecordName);
    // Never blocks and never follows a link: only a regular file of exactly
    // the record's size is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    RecordFile r{};
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() &&
              st.st_size == static_cast<off_t>(sizeof r);
    ok = ok && ::read(fd, &r, sizeof r) == static_cast<ssize_t>(sizeof r);
    ::close(fd);
    if (!ok || std::memcmp(r.tag, kTag, sizeof r.tag) != 0 || r.size != sizeof r || r.sum != Sum(r)) return false;
    char display[kDisplayChars];
    DisplayName(display);
    if (std::memcmp(display, r.display, sizeof display) != 0) return false;
    returnTo = r.returnTo;
    switched = r.switched;
    return true;
}

void ForgetReturnMode() {
    const std::string folder = RuntimeFolder();
    if (!folder.empty()) ::unlink((folder + kRecordName).c_str());
}

}  // namespace plat
