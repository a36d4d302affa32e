// Where the settings file lives on a POSIX desktop.
//
// A copy run from a folder that it can write (the build tree, a portable or
// unpacked folder) keeps its settings beside the executable. An installed
// copy, and one whose folder it cannot write, keeps a per-user file instead,
// in the XDG configuration folder: $XDG_CONFIG_HOME/flurn/flurn.ini, or
// ~/.config/flurn/flurn.ini when that variable is unset, empty or not an
// absolute path. The per-user file is read once it exists; until then the
// file beside the executable, if there is one, is read (a packager's
// defaults).
//
// A copy counts as installed when it runs from the folder the build installs
// it to (cmake --install's, or the Debian package's /usr/bin): whoever runs
// it, root included, whose /usr/bin is writable, it never writes beside
// itself, so that one user's choices never become everyone's defaults.
#pragma once

#include <string>
#include <vector>

namespace plat::posix {

// The per-user settings file, or "" when neither XDG_CONFIG_HOME nor a home
// folder is known.
std::string UserSettingsPath();

// The folders an installed copy runs from, as the build configured them.
std::vector<std::string> InstallFolders();

// Whether exeFolder is one of installFolders, both taken through their links
// (the executable's folder comes from /proc/self/exe, which has none).
bool IsInstallFolder(const std::string& exeFolder, const std::vector<std::string>& installFolders);

// besideExe is the settings file as the core names it, in the executable's
// folder; installed says the executable runs from an install folder. Neither
// function creates or changes anything. The write path is "" (nowhere) for an
// installed copy that knows no per-user place.
std::string SettingsReadPath(const std::string& besideExe, bool installed);
std::string SettingsWritePath(const std::string& besideExe, bool installed);

// Creates the folders above path that are missing, mode 0700 as the XDG
// rules ask; true when path's folder exists afterwards.
bool MakeParentFolders(const std::string& path);

// Whether the executable whose settings file besideExe names runs from one
// of InstallFolders().
bool InstalledCopy(const std::string& besideExe);

// SettingsReadPath, or SettingsWritePath with its folders made: what the
// Linux backend hands the core.
std::string SettingsPath(const std::string& besideExe, bool forWriting, bool installed);

}  // namespace plat::posix
