// Temporary files that are renamed into place, on POSIX: made beside their
// target, locked by their writer for as long as it lives, and swept when a
// killed writer left one behind.
//
// The temporary files of a target are named stem + ".XXXXXX" in the target's
// folder, the six characters being mkstemp's. A live writer holds flock on
// its own file until the file has its final name; a killed one holds nothing,
// so a sweep before each new file keeps at most one of them at any time.
#pragma once

#include <string>

namespace plat::posix {

// Removes stem's temporary files in folder (which ends in '/', or is "" for
// the current folder) that nobody writes any more: the unlocked ones.
void RemoveDeadTemps(const std::string& folder, const std::string& stem);

// Makes one of stem's temporary files in folder, mode 0600, and locks it; its
// name goes to temp. -1 when none can be made.
int MakeLockedTemp(const std::string& folder, const std::string& stem, std::string& temp);

}  // namespace plat::posix
