// Process services on POSIX: the one-instance lock, the executable's own
// path, the command line, sleeping and the way out.
#include "platform/posix/process.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/platform.h"
#include "platform/posix/leak_check.h"
#include "platform/posix/settings_place.h"

namespace plat {
namespace {
std::string commandLine;

// The per-session lock file: in the user's runtime folder when there is one,
// else a per-user name in /tmp.
std::string LockPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (runtime && *runtime == '/' && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode))
        return std::string(runtime) + "/flurn.lock";
    return "/tmp/flurn-" + std::to_string(::getuid()) + ".lock";
}

std::string ExePath() {
    std::string buf(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return {};
    buf.resize(static_cast<size_t>(n));
    return buf;
}
}  // namespace

void posix::SetArguments(int argc, char** argv) {
    commandLine.clear();
    for (int i = 1; i < argc; ++i) {
        if (i > 1) commandLine += ' ';
        commandLine += argv[i];
    }
}

bool OtherInstanceRunning() {
    // The lock is held through the descriptor, which stays open for the life
    // of the process; the kernel drops it however the process ends. A lock
    // file that cannot be opened at all does not keep the program from
    // running.
    static int fd = -1;
    if (fd >= 0) return false;
    const std::string path = LockPath();
    int f = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (f < 0) return false;
    struct stat st {};
    if (::fstat(f, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
        ::close(f);
        return false;
    }
    int r;
    do {
        r = ::flock(f, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(f);
        return held;
    }
    fd = f;
    return false;
}

void EndProcess() {
    std::fflush(nullptr);
    posix::CheckLeaksBeforeExit();
    ::_exit(0);
}

std::string AppPath() {
    std::string exe = ExePath();
    size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return CurrentDir();
    return slash == 0 ? "/" : exe.substr(0, slash);
}

char PathSeparator() { return '/'; }

std::string AppExeName() {
    std::string exe = ExePath();
    std::string name = exe.substr(exe.rfind('/') + 1);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name.empty() ? "flurn" : name;
}

void* InstanceHandle() {
    static int anchor;
    return &anchor;
}

std::string CurrentDir() {
    std::string buf(4096, '\0');
    if (!::getcwd(buf.data(), buf.size())) return {};
    buf.resize(std::char_traits<char>::length(buf.c_str()));
    return buf;
}

std::string CommandLine() { return commandLine; }

std::string SettingsFilePlace(const std::string& besideExe, bool forWriting) {
    return posix::SettingsPath(besideExe, forWriting, posix::InstalledCopy(besideExe));
}

void Sleep(int ms) {
#ifdef __linux__
    // The kernel may let a sleep run on by the thread's timer slack (50 us
    // by default) to batch wake-ups; the frame's period is its sleep plus its
    // work, so ask for the least slack there is, once.
    static const bool slack = ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
    (void)slack;
#endif
    if (ms <= 0) return;
    timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace plat
