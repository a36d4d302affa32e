// The sanitizer build's leak check for a program that ends through _exit,
// which skips LeakSanitizer's own check at exit: the ways out call this
// first. A leak found ends the process there with LeakSanitizer's report and
// its exit status. In any other build it does nothing.
#pragma once

#ifdef FLURN_LEAK_CHECK_AT_EXIT
#include <sanitizer/lsan_interface.h>
#endif

namespace plat::posix {

inline void CheckLeaksBeforeExit() {
#ifdef FLURN_LEAK_CHECK_AT_EXIT
    __lsan_do_leak_check();
#endif
}

}  // namespace plat::posix
