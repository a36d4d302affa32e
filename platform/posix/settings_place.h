// Where the settings file lives on a POSIX desktop.
//
// A copy whose folder can be written (the build tree, a portable folder)
// keeps its settings beside the executable. An installed copy cannot write
// there (/usr/bin), so it keeps a per-user file instead, in the XDG
// configuration folder: $XDG_CONFIG_HOME/flurn/flurn.ini, or
// ~/.config/flurn/flurn.ini when that variable is unset, empty or not an
// absolute path. The per-user file is read once it exists; until then the
// file beside the executable, if there is one, is read (a packager's
// defaults).
#pragma once

#include <string>

namespace plat::posix {

// The per-user settings file, or "" when neither XDG_CONFIG_HOME nor a home
// folder is known.
std::string UserSettingsPath();

// besideExe is the settings file as the core names it, in the executable's
// folder. Neither function creates or changes anything.
std::string SettingsReadPath(const std::string& besideExe);
std::string SettingsWritePath(const std::string& besideExe);

// Creates the folders above path that are missing, mode 0700 as the XDG
// rules ask; true when path's folder exists afterwards.
bool MakeParentFolders(const std::string& path);

// SettingsReadPath, or SettingsWritePath with its folders made: what the
// Linux backend hands the core.
std::string SettingsPath(const std::string& besideExe, bool forWriting);

}  // namespace plat::posix
