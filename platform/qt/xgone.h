// The Xlib side of the X server going away under the running program. Kept
// apart from the files that see Qt, as x11.h is.
#pragma once

namespace plat::qt::x11 {

// From now on an Xlib connection of this process (Qt's own and ours alike)
// that finds the server gone calls leave, where Xlib's handler, or the one Qt
// installs, would end the process with status 1. leave does not return.
void OnServerGone(void (*leave)());

}  // namespace plat::qt::x11
