// Test seam of the POSIX profile (INI) functions.
#pragma once

namespace plat::posix {

// The last step of every profile write renames the finished temporary file
// over the settings file. A test can put its own function in place of
// rename(2) here, to see the temporary file or to make the step fail; nullptr
// puts rename(2) back.
using RenameFn = int (*)(const char* from, const char* to);
void SetRenameHookForTesting(RenameFn fn);

}  // namespace plat::posix
