// The file test of the Windows backends: an ordinary file, as the system's
// directory lookup sees it. A folder, or a file marked hidden or system,
// counts as missing.
#include "platform/win32/win32.h"

namespace plat {

bool FileExists(const std::string& path) {
    if (path.empty()) return false;
    const DWORD attrs = GetFileAttributesW(win32::Widen(path).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return false;
    return (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) == 0;
}

}  // namespace plat
