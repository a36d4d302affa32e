#include "platform/qt/xgone.h"

#include <unistd.h>

#include "platform/posix/leak_check.h"

#include <X11/Xlib.h>

namespace plat::qt::x11 {
namespace {

void (*leaveNow)() = nullptr;

// Xlib marks the connection broken before it calls this, and every later
// call on it returns at once. A second connection that breaks while leave
// runs (its restore of the display mode meeting the dead server) comes back
// here and starts leave again, which then passes both.
int OnIOError(Display*) {
    if (leaveNow) leaveNow();
    posix::CheckLeaksBeforeExit();
    ::_exit(1);  // leave does not return; were it to, end as Xlib would
}

}  // namespace

void OnServerGone(void (*leave)()) {
    leaveNow = leave;
    XSetIOErrorHandler(OnIOError);
}

}  // namespace plat::qt::x11
