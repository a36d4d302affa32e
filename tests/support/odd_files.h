// Names that are no regular file, made where a file is expected: what the
// readers of settings and pictures must neither wait on nor read. POSIX only.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace testing_support {

struct OddFile {
    const char* what;
    void (*make)(const std::string& path);
};

inline void MakeFifo(const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }
inline void MakeLinkToZero(const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); }
inline void MakeFolder(const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0); }
// A relative link, beside the FIFO it names.
inline void MakeLinkToFifo(const std::string& p) {
    MakeFifo(p + ".fifo");
    const std::string name = p.substr(p.find_last_of('/') + 1) + ".fifo";
    ASSERT_EQ(::symlink(name.c_str(), p.c_str()), 0);
}

inline constexpr OddFile kNoRegularFiles[] = {
    {"a FIFO", MakeFifo},
    {"a link to /dev/zero", MakeLinkToZero},
    {"a folder", MakeFolder},
    {"a link to a FIFO", MakeLinkToFifo},
};

}  // namespace testing_support
