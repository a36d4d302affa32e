// Preloaded into flurn by the e2e case of a resetting X server
// (snow_test.py, sole_client): it makes the moment a server resets under the
// program the same on every run, however busy the machine is.
//
// An X server started without -noreset resets as soon as its last client
// has gone, and a connection that reaches it in the same round of its event
// loop is dropped by that reset. So before the program first ends one of its
// X connections, the server (HOLD_SERVER_PID) is stopped, and it resumes
// only when the program connects to it again (or after two seconds, so that
// a program that keeps another connection can go on talking): the end and
// the next connection then reach the server in one round. Connections to
// other sockets are left alone.
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr int kMaxFds = 64;
int xFds[kMaxFds];  // the program's open connections to an X server
int xFdCount = 0;
bool held = false;  // the server is stopped by us
bool done = false;  // the one hold has been made
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

pid_t Server() {
    const char* pid = std::getenv("HOLD_SERVER_PID");
    return pid ? static_cast<pid_t>(std::atoi(pid)) : 0;
}

void SleepMs(long ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

// Waits until the kernel shows the server as stopped (at most two seconds).
void WaitStopped(pid_t pid) {
    char path[64], buf[512];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    for (int i = 0; i < 2000; ++i) {
        FILE* f = std::fopen(path, "r");
        if (!f) return;
        size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        buf[n] = 0;
        const char* state = std::strrchr(buf, ')');
        if (state && state[1] == ' ' && state[2] == 'T') return;
        SleepMs(1);
    }
}

void Resume() {
    pthread_mutex_lock(&lock);
    if (held) kill(Server(), SIGCONT);
    held = false;
    pthread_mutex_unlock(&lock);
}

void* ResumeLater(void*) {
    SleepMs(2000);
    Resume();
    return nullptr;
}

bool IsXSocket(const sockaddr* addr, socklen_t len) {
    if (!addr || addr->sa_family != AF_UNIX || len <= sizeof(sa_family_t)) return false;
    const auto* un = reinterpret_cast<const sockaddr_un*>(addr);
    const size_t n = len - sizeof(sa_family_t);
    static const char kDir[] = "/.X11-unix/X";
    // An abstract name starts with a zero byte: search the whole name.
    for (size_t i = 0; i + sizeof kDir - 1 <= n; ++i)
        if (std::memcmp(un->sun_path + i, kDir, sizeof kDir - 1) == 0) return true;
    return false;
}

template <typename F>
F Next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Stops the server before the first end of one of the program's X
// connections (the caller ends it right after), and has it resumed later.
void HoldBeforeEnd(int fd, bool forget) {
    bool hold = false;
    pthread_mutex_lock(&lock);
    for (int i = 0; i < xFdCount; ++i) {
        if (xFds[i] != fd) continue;
        if (!done && Server() > 0) hold = done = held = true;
        if (forget) xFds[i] = xFds[--xFdCount];
        break;
    }
    pthread_mutex_unlock(&lock);
    if (!hold) return;
    kill(Server(), SIGSTOP);
    WaitStopped(Server());
    pthread_t t;
    if (pthread_create(&t, nullptr, ResumeLater, nullptr) == 0) pthread_detach(t);
}

}  // namespace

extern "C" int connect(int fd, const sockaddr* addr, socklen_t len) {
    static auto real = Next<int (*)(int, const sockaddr*, socklen_t)>("connect");
    const int rc = real(fd, addr, len);
    if (rc == 0 && IsXSocket(addr, len)) {
        pthread_mutex_lock(&lock);
        if (xFdCount < kMaxFds) xFds[xFdCount++] = fd;
        pthread_mutex_unlock(&lock);
        Resume();
    }
    return rc;
}

// Xlib (through xcb) ends a connection with shutdown, then close: the server
// sees the end at the first of them.
extern "C" int shutdown(int fd, int how) {
    static auto real = Next<int (*)(int, int)>("shutdown");
    HoldBeforeEnd(fd, false);
    return real(fd, how);
}

extern "C" int close(int fd) {
    static auto real = Next<int (*)(int)>("close");
    HoldBeforeEnd(fd, true);
    return real(fd);
}
