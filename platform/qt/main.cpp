// The program's entry on Linux: answer --help and --version, keep the
// arguments, make sure a display can be reached before Qt tries (Qt aborts
// when it cannot connect) and hold that connection until Qt has its own,
// then run the core's Main inside a QApplication.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/form.h"
#include "platform/posix/leak_check.h"
#include "platform/posix/process.h"
#include "platform/qt/backend.h"
#include "platform/qt/wayland.h"
#include "platform/qt/x11.h"
#include "platform/qt/xgone.h"

namespace {
using plat::qt::backend;

// SIGTERM, SIGINT and SIGHUP close the window like any other way out. The
// handler only writes the signal's number into a pipe; the event loop reads
// it and unloads the window there, where the program's code may run.
void OnTerminationSignal(int sig) {
    const int saved = errno;
    const char byte = static_cast<char>(sig);
    ssize_t ignored = ::write(backend.signalPipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

void CatchTerminationSignals() {
    if (::pipe2(backend.signalPipe, O_NONBLOCK | O_CLOEXEC) != 0) return;
    struct sigaction sa {};
    sa.sa_handler = OnTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

void WatchTerminationSignals() {
    if (backend.signalPipe[0] < 0) return;
    backend.signalNotifier = new QSocketNotifier(backend.signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(backend.signalNotifier, &QSocketNotifier::activated, [] {
        char buf[64];
        while (::read(backend.signalPipe[0], buf, sizeof buf) > 0) {
        }
        // Before the window exists there is nothing to unload yet.
        if (backend.open)
            plat::UnloadMainWindow();
        else if (!backend.unloading)
            plat::EndProcess();
    });
}

// What --help prints: no display is opened and no settings are read.
constexpr const char* kUsage =
    "Usage: flurn [--help | --version]\n"
    "\n"
    "Covers the screen with falling snow over a picture of your choice.\n"
    "\n"
    "  right click    open the menu: no picture / open a picture (BMP, JPEG),\n"
    "                 heavy, medium or light snow, blizzard, 640x480 16-bit\n"
    "                 display mode, white, black or automatic background, quit\n"
    "  any key        quit\n"
    "\n"
    "Settings are read at start and written at exit, to flurn.ini beside the\n"
    "executable; for an installed copy, or when that folder cannot be written,\n"
    "to $XDG_CONFIG_HOME/flurn/flurn.ini (~/.config/flurn/flurn.ini), read\n"
    "from beside the executable until that file exists.\n"
    "See flurn(6).\n";

// --help and --version as the first argument answer on standard output and
// end the program with the status returned (1 when the text could not be
// written); -1 for any other command line.
int AnswerInfoRequest(int argc, char** argv) {
    if (argc < 2) return -1;
    if (std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
    } else if (std::strcmp(argv[1], "--version") == 0) {
        std::fputs("flurn " FLURN_VERSION "\n", stdout);
    } else {
        return -1;
    }
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

// Whether a Wayland compositor takes a connection on its socket; the socket
// is kept in backend.waylandProbe until Qt has connected too, like the X
// probe (see x11::OpenProbe).
bool WaylandReachable() {
    if (backend.waylandProbe >= 0) return true;
    const char* name = std::getenv("WAYLAND_DISPLAY");
    std::string path = name && *name ? name : "wayland-0";
    if (path[0] != '/') {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime || !*runtime) return false;
        path = std::string(runtime) + "/" + path;
    }
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return false;
    }
    backend.waylandProbe = fd;
    return true;
}

bool WaylandPluginInstalled() {
    QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms");
    return !platforms.entryList({"libqwayland*"}, QDir::Files).isEmpty();
}

// Whether an X server answers on DISPLAY; its connection is kept in
// backend.probe until Qt has opened its own (see x11::OpenProbe).
bool X11Reachable() {
    if (!backend.probe) backend.probe = plat::qt::x11::OpenProbe();
    return backend.probe != nullptr;
}

// Once Qt's connection is open, the server has a client left without them.
void CloseProbes() {
    plat::qt::x11::CloseProbe(backend.probe);
    backend.probe = nullptr;
    if (backend.waylandProbe >= 0) ::close(backend.waylandProbe);
    backend.waylandProbe = -1;
}

// Whether one of the platforms Qt would try can start here. A platform named
// in QT_QPA_PLATFORM is taken at its word unless it is X11 or Wayland, the two
// that need a server.
bool DisplayReachable() {
    const char* forced = std::getenv("QT_QPA_PLATFORM");
    if (forced && *forced) {
        for (const QString& entry : QString::fromLocal8Bit(forced).split(';', Qt::SkipEmptyParts)) {
            const QString name = entry.section(':', 0, 0).trimmed();
            if (name == "xcb") {
                if (X11Reachable()) return true;
            } else if (name.startsWith("wayland")) {
                if (WaylandReachable()) return true;
            } else {
                return true;
            }
        }
        return false;
    }
    if (X11Reachable()) return true;
    if (WaylandReachable() && WaylandPluginInstalled()) {
        ::setenv("QT_QPA_PLATFORM", "wayland", 1);
        return true;
    }
    return false;
}

// How often the way out may start anew after the server has gone: once per
// connection that can find it gone, and a little room.
constexpr int kMaxLeaveRuns = 8;

// The X server went away under the running program (the session ended, the
// server was killed). Nothing of the screen is left to restore, but the
// settings can still be written: run the unload, which ends the process.
// Its restore of the display mode, if a switch was made, fails at once on
// the broken connections. Before the start has shown the window the
// settings are not all read and applied yet, so nothing is written then and
// the process ends with status 1, as it would have without this.
void LeaveWithoutServer() {
    static int runs = 0;
    const bool shown = backend.window && backend.window->isVisible();
    if (!shown || !backend.handlers.Unload || ++runs > kMaxLeaveRuns) {
        std::fflush(nullptr);
        plat::posix::CheckLeaksBeforeExit();
        ::_exit(1);
    }
    backend.open = false;
    backend.unloading = true;
    backend.handlers.Unload();
    plat::EndProcess();
}

QtMessageHandler passOn = nullptr;

// Qt's xcb platform ends the process with exit(1) when its event processing
// finds the connection to the server broken, in whichever event loop runs at
// the time; this warning of its own comes just before, and is the last
// moment the program's code can run.
void WatchQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (plat::qt::wl::IsOwnWarning(context.category, text.toUtf8().constData())) return;
    passOn(type, context, text);
    if (type == QtWarningMsg && text.startsWith(QLatin1String("The X11 connection broke"))) LeaveWithoutServer();
}

// Blocks this large and larger get pages of their own, given back when freed.
constexpr int kOwnPagesFrom = 256 << 10;

// Pictures, their decoded images and the surfaces that take them are large
// blocks that come and go with each choice. glibc raises its threshold for
// mapping a block on pages of its own to the size of each such block freed,
// and later ones then come from the heap, where the free room between them
// is kept: over a long run with the chooser the heap grew in steps. A fixed
// threshold keeps them apart.
void KeepLargeBlocksApart() {
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, kOwnPagesFrom);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    if (const int status = AnswerInfoRequest(argc, argv); status >= 0) return status;
    plat::posix::SetArguments(argc, argv);
    CatchTerminationSignals();
    KeepLargeBlocksApart();
    if (!DisplayReachable()) {
        std::fputs("flurn: cannot open a display (is DISPLAY set?)\n", stderr);
        return 1;
    }
    plat::qt::wl::KeepOpenGlOut();
    QApplication app(argc, argv);
    CloseProbes();
    // Both after Qt's start: it installs an Xlib handler of its own, which
    // warns and exits; ours takes its place, and does not go through a
    // warning, which would not reach WatchQtMessages while it already runs.
    passOn = qInstallMessageHandler(WatchQtMessages);
    plat::qt::x11::OnServerGone(LeaveWithoutServer);
    WatchTerminationSignals();
    Main();
    return 0;
}
