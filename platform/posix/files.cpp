// File services shared by the POSIX backends.
#include <sys/stat.h>

#include "platform/platform.h"

namespace plat {

bool FileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);  // links followed
}

}  // namespace plat
