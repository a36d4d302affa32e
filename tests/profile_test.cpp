// The profile (INI) functions of the POSIX layer: first the table of cases
// that the Windows test also runs against kernel32, then what only a Linux
// file system shows (names that differ in case, permissions, a failed rename,
// a symbolic link, a FIFO, the temporary files of killed writers).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/headless/headless.h"
#include "platform/platform.h"
#include "platform/posix/profile.h"
#include "settings/inifile.h"
#include "tests/support/fixture.h"
#include "tests/support/odd_files.h"
#include "tests/support/profile_cases.h"

namespace {
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// A fresh empty folder, removed with its content at the end.
class Folder {
public:
    Folder() {
        std::string tmpl = (fs::temp_directory_path() / "flurn-profile-XXXXXX").string();
        if (::mkdtemp(tmpl.data())) path_ = tmpl;
    }
    ~Folder() {
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    Names List(const std::string& sub = "") const {
        Names names;
        for (const auto& e : fs::directory_iterator(sub.empty() ? path_ : *this / sub))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string path_;
};

using testing_support::ReadFile;
using testing_support::WriteFile;

// CR, LF and tabs made visible, so that a failure shows the line breaks.
std::string Visible(const std::string& s) {
    std::string out;
    for (char c : s) out += c == '\r' ? "\\r" : c == '\n' ? "\\n" : c == '\t' ? "\\t" : std::string(1, c);
    return out;
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// ------------------------------------------------------------ the table
void RunStep(const profile_cases::Step& s, const std::string& path) {
    using profile_cases::Op;
    if (s.op == Op::ReadString) {
        // "kumquat", NUL, then a guard that the call must not touch past size.
        const size_t size = static_cast<size_t>(s.number);
        std::vector<char> buf(size + 32, '\xCC');
        std::memcpy(buf.data(), "kumquat", 8);
        const std::vector<char> before = buf;
        const size_t n = plat::GetPrivateProfileString(s.section, s.key, s.text, buf.data(), size, path);
        EXPECT_EQ(static_cast<long long>(n), s.returns);
        if (s.hasBuffer) {
            EXPECT_EQ(std::string(buf.data(), ::strnlen(buf.data(), buf.size())), s.buffer);
        }
        EXPECT_TRUE(std::equal(buf.begin() + static_cast<long>(size), buf.end(), before.begin() + static_cast<long>(size)))
            << "wrote at or past byte " << size;
    } else if (s.op == Op::ReadInt) {
        EXPECT_EQ(plat::GetPrivateProfileInt(s.section, s.key, static_cast<int>(s.number), path), s.returns);
    } else {
        EXPECT_EQ(plat::WritePrivateProfileString(s.section, s.key, s.text, path) ? 1 : 0, s.returns);
    }
}

TEST(ProfileCases, EveryCaseOfTheTable) {
    std::ifstream in(FLURN_SOURCE_DIR "/tests/data/profile_cases.txt", std::ios::binary);
    ASSERT_TRUE(in) << "tests/data/profile_cases.txt is missing";
    std::vector<profile_cases::Case> cases;
    std::string error;
    ASSERT_TRUE(profile_cases::Parse(in, cases, error)) << error;
    ASSERT_GE(cases.size(), 40u);

    for (const profile_cases::Case& c : cases) {
        SCOPED_TRACE("case \"" + c.name + "\", profile_cases.txt:" + std::to_string(c.line));
        Folder dir;
        const std::string path = dir / "flurn.ini";
        if (c.hasFile) WriteFile(path, c.file);
        bool exists = c.hasFile;
        std::string content = c.file;
        for (const profile_cases::Step& s : c.steps) {
            SCOPED_TRACE("step at profile_cases.txt:" + std::to_string(s.line));
            RunStep(s, path);
            if (s.hasAfter) {
                exists = true;
                content = s.after;
            }
            // The file holds what the table says (reads leave it alone), and
            // nothing else lies beside it: no temporary file stays behind.
            EXPECT_EQ(dir.List(), exists ? Names{"flurn.ini"} : Names{});
            if (exists) {
                EXPECT_EQ(Visible(ReadFile(path)), Visible(content));
            }
        }
    }
}

// ------------------------------------------------------ one file, any case
// Points the headless executable at a folder and a name, as the settings
// reader and writer see them, for the life of the object.
class ExeAt {
public:
    ExeAt(const std::string& folder, const std::string& name)
        : oldPath_(plat::headless::Get().appPath), oldName_(plat::headless::Get().exeName) {
        plat::headless::Get().appPath = folder;
        plat::headless::Get().exeName = name;
    }
    ~ExeAt() {
        plat::headless::Get().appPath = oldPath_;
        plat::headless::Get().exeName = oldName_;
    }

private:
    std::string oldPath_, oldName_;
};

TEST(ProfileFile, OneFileDespiteTheCaseOfItsName) {
    {  // An existing Flurn.ini serves the readers (Flurn.ini) and the writer (flurn.ini).
        Folder dir;
        ExeAt exe(dir.path(), "Flurn");
        WriteFile(dir / "Flurn.ini", "[MAIN]\r\nFLURN=1\r\n");
        EXPECT_EQ(ReadIniInt("MAIN", "FLURN", 3), 1);
        EXPECT_TRUE(WriteIniString("MAIN", "FLURN", "2"));
        EXPECT_EQ(dir.List(), Names{"Flurn.ini"});
        EXPECT_EQ(ReadFile(dir / "Flurn.ini"), "[MAIN]\r\nFLURN=2\r\n");
        EXPECT_EQ(ReadIniInt("MAIN", "FLURN", 3), 2);
    }
    {  // No file yet: the writer creates flurn.ini, the readers find it.
        Folder dir;
        ExeAt exe(dir.path(), "Flurn");
        EXPECT_EQ(ReadIniString("MAIN", "FILE", "none"), "none");
        EXPECT_TRUE(WriteIniString("MAIN", "FILE", "a.bmp"));
        EXPECT_EQ(dir.List(), Names{"flurn.ini"});
        EXPECT_EQ(ReadIniString("MAIN", "FILE", "none"), "a.bmp");
        const mode_t mask = ::umask(0);
        ::umask(mask);
        EXPECT_EQ(ModeOf(dir / "flurn.ini") & 07777, 0644 & ~mask);
    }
    // Two names that differ only in case: whichever is chosen, the readers
    // and the writer choose the same one, also when one of them is spelt
    // exactly as the readers ask.
    for (const Names& pair : {Names{"FLURN.INI", "Flurn.ini"}, Names{"Flurn.ini", "flurn.ini"}}) {
        SCOPED_TRACE(pair[0] + " and " + pair[1]);
        Folder dir;
        ExeAt exe(dir.path(), "Flurn");
        WriteFile(dir / pair[0], "[MAIN]\r\nFLURN=1\r\n");
        WriteFile(dir / pair[1], "[MAIN]\r\nFLURN=1\r\n");
        EXPECT_TRUE(WriteIniString("MAIN", "FLURN", "2"));
        EXPECT_EQ(ReadIniInt("MAIN", "FLURN", 3), 2);
        const int changed = (ReadFile(dir / pair[0]) != "[MAIN]\r\nFLURN=1\r\n") +
                            (ReadFile(dir / pair[1]) != "[MAIN]\r\nFLURN=1\r\n");
        EXPECT_EQ(changed, 1);
        EXPECT_EQ(dir.List().size(), 2u);
    }
}

// --------------------------------------------------------- refused writes
// Runs the write in a child process that has given up every capability, so
// that permission bits bind even when the tests run as root. 2 means that the
// capabilities could not be dropped.
int WriteWithoutPrivilege(const std::string& path, const std::string& value) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
        if (::syscall(SYS_capset, &header, data) != 0) ::_exit(2);
        ::_exit(plat::WritePrivateProfileString("MAIN", "FLURN", value, path) ? 1 : 0);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(ProfileFile, ReadOnlyFolderOrFileRefusesTheWriteAndKeepsTheFile) {
    const std::string old = "[MAIN]\r\nFLURN=1\r\n";
    {  // A read-only folder: no temporary file can be made beside the file.
        Folder dir;
        const std::string path = dir / "flurn.ini";
        WriteFile(path, old);
        ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
        const int result = WriteWithoutPrivilege(path, "2");
        if (result == 2) GTEST_SKIP() << "cannot drop capabilities here";
        EXPECT_EQ(result, 0);
        EXPECT_EQ(ReadFile(path), old);
        EXPECT_EQ(dir.List(), Names{"flurn.ini"});
        EXPECT_EQ(plat::GetPrivateProfileInt("MAIN", "FLURN", 3, path), 1);
        // The same write in a writable folder goes through, so the refusal
        // above came from the folder.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        EXPECT_EQ(WriteWithoutPrivilege(path, "2"), 1);
        EXPECT_EQ(ReadFile(path), "[MAIN]\r\nFLURN=2\r\n");
    }
    {  // A read-only folder without a file: nothing is created.
        Folder dir;
        ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
        EXPECT_EQ(WriteWithoutPrivilege(dir / "flurn.ini", "2"), 0);
        EXPECT_EQ(dir.List(), Names{});
    }
    {  // A read-only file in a writable folder: Windows refuses it, so do we,
       // although the rename would replace it.
        Folder dir;
        const std::string path = dir / "flurn.ini";
        WriteFile(path, old);
        ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
        EXPECT_EQ(WriteWithoutPrivilege(path, "2"), 0);
        EXPECT_EQ(ReadFile(path), old);
        EXPECT_EQ(dir.List(), Names{"flurn.ini"});
    }
}

// What the rename hook saw of the temporary file.
struct RenameSeen {
    int calls = 0;
    std::string from, to, content;
    mode_t mode = 0;
} seen;

int FailingRename(const char* from, const char* to) {
    ++seen.calls;
    seen.from = from;
    seen.to = to;
    seen.content = ReadFile(from);
    seen.mode = ModeOf(from);
    errno = EIO;
    return -1;
}

struct HookGuard {
    explicit HookGuard(plat::posix::RenameFn fn) { plat::posix::SetRenameHookForTesting(fn); }
    ~HookGuard() { plat::posix::SetRenameHookForTesting(nullptr); }
};

TEST(ProfileFile, InterruptedWriteKeepsTheOldFile) {
    Folder dir;
    const std::string path = dir / "flurn.ini";
    const std::string old = "[MAIN]\r\nFLURN=1\r\n";
    WriteFile(path, old);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    seen = {};
    {
        HookGuard hook(FailingRename);
        EXPECT_FALSE(plat::WritePrivateProfileString("MAIN", "FLURN", "2", path));
    }
    // The new text was complete in a regular file beside the old one, with
    // the old file's mode, when the rename failed.
    ASSERT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.to, path);
    EXPECT_EQ(fs::path(seen.from).parent_path(), fs::path(dir.path()));
    EXPECT_TRUE(S_ISREG(seen.mode));
    EXPECT_EQ(seen.mode & 07777, 0640u);
    EXPECT_EQ(seen.content, "[MAIN]\r\nFLURN=2\r\n");
    // The old file survives and the temporary file is gone.
    EXPECT_EQ(ReadFile(path), old);
    EXPECT_EQ(dir.List(), Names{"flurn.ini"});
    // Without the hook the same write goes through and keeps the mode.
    EXPECT_TRUE(plat::WritePrivateProfileString("MAIN", "FLURN", "2", path));
    EXPECT_EQ(ReadFile(path), "[MAIN]\r\nFLURN=2\r\n");
    EXPECT_EQ(ModeOf(path) & 07777, 0640u);
    EXPECT_EQ(dir.List(), Names{"flurn.ini"});
}

TEST(ProfileFile, WritesThroughASymlinkToItsTarget) {
    Folder dir;
    fs::create_directory(dir / "real");
    WriteFile(dir / "real/flurn.ini", "[MAIN]\r\nFLURN=1\r\n");
    fs::create_symlink("real/flurn.ini", dir / "flurn.ini");
    EXPECT_TRUE(plat::WritePrivateProfileString("MAIN", "FLURN", "2", dir / "flurn.ini"));
    EXPECT_TRUE(S_ISLNK(ModeOf(dir / "flurn.ini")));
    EXPECT_EQ(ReadFile(dir / "real/flurn.ini"), "[MAIN]\r\nFLURN=2\r\n");
    EXPECT_EQ(dir.List(), (Names{"flurn.ini", "real"}));
    EXPECT_EQ(dir.List("real"), Names{"flurn.ini"});
}

}  // namespace

// ------------------------------------------------------------ odd files
namespace {
// Runs f in a child that an alarm ends after a few seconds, so that a call
// that blocks fails the test instead of hanging it. The child's exit status,
// or -1 when it did not end by itself.
template <class F>
int InChildWithin(unsigned seconds, F&& f) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(seconds);
        ::_exit(f());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}
}  // namespace

TEST(ProfileFile, NoRegularFileReadsAsNoFileAndIsNeverWritten) {
    for (const testing_support::OddFile& odd : testing_support::kNoRegularFiles) {
        SCOPED_TRACE(odd.what);
        Folder dir;
        ExeAt exe(dir.path(), "flurn");
        const std::string path = dir / "flurn.ini";
        odd.make(path);
        const Names before = dir.List();
        const mode_t mode = ModeOf(path);
        const int status = InChildWithin(5, [] {
            const bool defaults = ReadIniString("MAIN", "FILE", "none") == "none" &&
                                  ReadIniInt("MAIN", "FLURN", 3) == 3;
            const bool refused = !WriteIniString("MAIN", "FLURN", "1");
            return defaults && refused ? 0 : 1;
        });
        EXPECT_EQ(status, 0) << "-1: a call blocked; 1: it read or wrote something";
        EXPECT_EQ(dir.List(), before);
        EXPECT_EQ(ModeOf(path), mode);
    }
}

// ------------------------------------------------------ temporary files
TEST(ProfileFile, AWriteRemovesTheTemporaryFilesOfDeadWritersOnly) {
    Folder dir;
    const std::string path = dir / "flurn.ini";
    WriteFile(path, "[MAIN]\r\nFLURN=1\r\n");
    // Left by killed writers: removed.
    WriteFile(dir / ".flurn.ini.aB3xYz", "[MAIN]\r\nFL");
    WriteFile(dir / ".flurn.ini.000000", "");
    // A live writer's, locked: kept.
    WriteFile(dir / ".flurn.ini.Live01", "[MAIN]\r\n");
    const int live = ::open((dir / ".flurn.ini.Live01").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);
    // Not of the writer's naming pattern, or not a file: kept.
    const Names others = {".flurn.ini.abc", ".flurn.ini.abcdefg", ".flurn.ini.ab-def", ".other.ini.aB3xYz",
                          "flurn.ini.aB3xYz"};
    for (const std::string& name : others) WriteFile(dir / name, "x");
    fs::create_directory(dir / ".flurn.ini.Folder");
    fs::create_symlink("flurn.ini", dir / ".flurn.ini.Link01");

    EXPECT_TRUE(plat::WritePrivateProfileString("MAIN", "FLURN", "2", path));
    Names expected = others;
    expected.insert(expected.end(), {".flurn.ini.Folder", ".flurn.ini.Link01", ".flurn.ini.Live01", "flurn.ini"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.List(), expected);
    EXPECT_EQ(ReadFile(path), "[MAIN]\r\nFLURN=2\r\n");
    EXPECT_EQ(ReadFile(dir / ".flurn.ini.Live01"), "[MAIN]\r\n");

    // Once its writer is gone, the next write removes it too.
    ::close(live);
    EXPECT_TRUE(plat::WritePrivateProfileString("MAIN", "FLURN", "3", path));
    expected.erase(std::find(expected.begin(), expected.end(), ".flurn.ini.Live01"));
    EXPECT_EQ(dir.List(), expected);
}

namespace {
// What the rename hook saw of the folder while the temporary file waited.
Names tempsSeen;
std::string tempFolder;
int CountingRename(const char* from, const char* to) {
    tempsSeen.clear();
    for (const auto& e : fs::directory_iterator(tempFolder)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(".flurn.ini.", 0) == 0) tempsSeen.push_back(name);
    }
    // The waiting file is locked: another writer's sweep leaves it alone.
    const int fd = ::open(from, O_RDONLY | O_CLOEXEC);
    const bool locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (fd >= 0) ::close(fd);
    if (!locked) tempsSeen.push_back("(not locked)");
    return ::rename(from, to);
}
}  // namespace

TEST(ProfileFile, AtMostOneTemporaryFileWhileAWriteWaits) {
    Folder dir;
    tempFolder = dir.path();
    WriteFile(dir / ".flurn.ini.dead01", "[MAIN]\r\n");
    {
        HookGuard hook(CountingRename);
        EXPECT_TRUE(plat::WritePrivateProfileString("MAIN", "FLURN", "2", dir / "flurn.ini"));
    }
    ASSERT_EQ(tempsSeen.size(), 1u) << ::testing::PrintToString(tempsSeen);
    EXPECT_NE(tempsSeen[0], ".flurn.ini.dead01");
    EXPECT_EQ(dir.List(), Names{"flurn.ini"});
}
