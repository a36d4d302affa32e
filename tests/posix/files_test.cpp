// Reading a whole file on POSIX systems: regular files only, never waiting
// on a FIFO or a device, and never more than the limit.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/posix/files.h"
#include "tests/support/fixture.h"
#include "tests/support/odd_files.h"

namespace {
using testing_support::AppDir;
using testing_support::WriteFile;

struct Case {
    const char* what;
    void (*make)(const std::string& path);
    size_t limit;
    bool read;  // false: refused
};

void TenBytes(const std::string& path) { WriteFile(path, "0123456789"); }
void Empty(const std::string& path) { WriteFile(path, ""); }
void LinkToTenBytes(const std::string& path) {
    TenBytes(path + ".target");
    ::symlink((path + ".target").c_str(), path.c_str());
}
// A file that says it is one byte longer than the limit of 1 GiB and holds no
// data: refused by its size, before a byte of it is read.
void SparseOverAGiB(const std::string& path) {
    WriteFile(path, "");
    ASSERT_EQ(::truncate(path.c_str(), (off_t{1} << 30) + 1), 0);
}

const Case kCases[] = {
    {"a file at the limit", TenBytes, 10, true},
    {"a file one byte over the limit", TenBytes, 9, false},
    {"an empty file", Empty, 0, true},
    {"a link to a file", LinkToTenBytes, 10, true},
    {"a sparse file over the limit", SparseOverAGiB, size_t{1} << 30, false},
};

// A fresh name for each case.
std::string CasePath() {
    static int n = 0;
    return AppDir() + "/read-case-" + std::to_string(++n);
}

// Each test in a fresh folder of its own.
class ReadRegularFile : public ::testing::Test {
protected:
    void SetUp() override { testing_support::FreshProgram(); }
};
using ReadAll = ReadRegularFile;
}  // namespace

TEST_F(ReadRegularFile, ReadsRegularFilesWithinTheLimitOnly) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string path = CasePath();
        c.make(path);
        std::string bytes = "left over";
        EXPECT_EQ(plat::posix::ReadRegularFile(path, bytes, c.limit), c.read);
        if (c.read) {
            EXPECT_EQ(bytes, c.make == Empty ? "" : "0123456789");
        }
    }
}

TEST_F(ReadRegularFile, NoRegularFileIsRead) {
    for (const testing_support::OddFile& odd : testing_support::kNoRegularFiles) {
        SCOPED_TRACE(odd.what);
        const std::string path = CasePath();
        odd.make(path);
        std::string bytes;
        EXPECT_FALSE(plat::posix::ReadRegularFile(path, bytes, 100));
        EXPECT_EQ(plat::posix::OpenRegular(path, O_RDONLY), -1);
    }
}

TEST_F(ReadRegularFile, AFifoWithAWriterIsNoFileEither) {
    const std::string path = AppDir() + "/fifo-with-writer";
    std::remove(path.c_str());
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);  // lets the writer open without waiting
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "BM", 2), 2);
    std::string bytes;
    EXPECT_FALSE(plat::posix::ReadRegularFile(path, bytes, 100));
    ::close(writer);
    ::close(reader);
}

TEST_F(ReadAll, ReadsFromWhereTheFileStands) {
    const std::string path = AppDir() + "/ten";
    TenBytes(path);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, 4, SEEK_SET), 4);
    std::string bytes;
    EXPECT_TRUE(plat::posix::ReadAll(fd, bytes, 10));
    EXPECT_EQ(bytes, "456789");
    ::close(fd);
}

// The kernel's status files are regular files whose size reads 0 and whose
// text is longer: the limit holds for what is read, whatever the size said.
TEST_F(ReadAll, TheLimitHoldsForWhatIsReadNotForTheSize) {
    std::string bytes;
    EXPECT_FALSE(plat::posix::ReadRegularFile("/proc/self/status", bytes, 10));
    ASSERT_TRUE(plat::posix::ReadRegularFile("/proc/self/status", bytes, 1 << 20));
    EXPECT_GT(bytes.size(), 10u);
    EXPECT_EQ(bytes.substr(0, 5), "Name:");
}
