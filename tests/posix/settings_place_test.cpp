// Where the Linux build reads and writes its settings: beside the executable
// when that folder can be written and is not an install folder, else in the
// per-user XDG configuration folder. Every case runs in a child process that has given up all
// capabilities, so that a read-only folder binds even when the tests run as
// root.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/settings_place.h"
#include "tests/support/fixture.h"

namespace {
namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::WriteFile;

// Checks the choice of settings file against real folders, permissions and environment variables.
// For each table row the parent builds a tree, sets the environment and removes write permission,
// then forks a child that drops its capabilities, looks up the paths, reads and writes. The child
// inherits all of that, so it must be ready before the fork. It sends its findings back through a
// pipe, and the parent compares them and the files on disk with the row. The last two tests call
// the helpers for install folders and parent folders directly.
enum class Xdg { Set, Unset, Empty, Relative };
// Nowhere is used for writes only; a read addresses one of the two files even when neither exists,
// and then yields the default.
enum class Where { Beside, User, Nowhere };
// Two ways for making the per-user folder to fail: a regular file already has its name, or its
// parent does not allow new entries.
enum class Blocked { No, FileInTheWay, ReadOnlyParent };

// The values tell the files apart: 2 comes from beside the executable, 1 from the per-user file,
// and the child writes 3, so a value read shows which file it came from.
struct Case {
    const char* name;
    bool installed;       // the executable runs from an install folder
    bool folderWritable;  // the executable's folder
    bool fileBeside;      // FLURN=2 beside the executable
    bool userFile;        // FLURN=1 in the per-user file already
    Xdg xdg;
    Blocked blocked;      // the per-user folder cannot be made
    Where readFrom;       // the file the reads address
    int valueRead;        // FLURN as read: 2 beside, 1 per-user, 0 no file
    Where writtenTo;      // where the write lands (Nowhere: it fails)
};

// The rows follow one rule. A program that is not installed and whose folder is writable uses the
// file beside it for everything. Otherwise writes go to the per-user file, and reads do so only
// once that file exists, falling back to the one beside the executable until then.
const Case kCases[] = {
    {"writable folder, no file", false, true, false, false, Xdg::Set, Blocked::No, Where::Beside, 0, Where::Beside},
    {"writable folder, file beside", false, true, true, false, Xdg::Set, Blocked::No, Where::Beside, 2, Where::Beside},
    {"writable folder ignores a per-user file", false, true, true, true, Xdg::Set, Blocked::No, Where::Beside, 2,
     Where::Beside},
    {"read-only folder, no file beside", false, false, false, false, Xdg::Set, Blocked::No, Where::Beside, 0,
     Where::User},
    {"read-only folder, packager's file beside", false, false, true, false, Xdg::Set, Blocked::No, Where::Beside, 2,
     Where::User},
    {"read-only folder, existing per-user file", false, false, true, true, Xdg::Set, Blocked::No, Where::User, 1,
     Where::User},
    {"XDG_CONFIG_HOME unset: ~/.config", false, false, true, false, Xdg::Unset, Blocked::No, Where::Beside, 2,
     Where::User},
    {"XDG_CONFIG_HOME unset, existing ~/.config file", false, false, true, true, Xdg::Unset, Blocked::No, Where::User,
     1, Where::User},
    {"XDG_CONFIG_HOME empty: ~/.config", false, false, false, false, Xdg::Empty, Blocked::No, Where::Beside, 0,
     Where::User},
    {"XDG_CONFIG_HOME relative: ignored", false, false, false, false, Xdg::Relative, Blocked::No, Where::Beside, 0,
     Where::User},
    {"per-user folder blocked by a file", false, false, true, false, Xdg::Set, Blocked::FileInTheWay, Where::Beside, 2,
     Where::Nowhere},
    {"per-user folder in a read-only folder", false, false, true, false, Xdg::Set, Blocked::ReadOnlyParent,
     Where::Beside, 2, Where::Nowhere},
    // Installed: never beside the executable, even where it could write
    // there (root in /usr/bin).
    {"installed, writable folder, no file", true, true, false, false, Xdg::Set, Blocked::No, Where::Beside, 0,
     Where::User},
    {"installed, writable folder, packager's file beside", true, true, true, false, Xdg::Set, Blocked::No,
     Where::Beside, 2, Where::User},
    {"installed, writable folder, existing per-user file", true, true, true, true, Xdg::Set, Blocked::No,
     Where::User, 1, Where::User},
    {"installed, XDG_CONFIG_HOME unset: ~/.config", true, true, true, false, Xdg::Unset, Blocked::No, Where::Beside,
     2, Where::User},
    {"installed, per-user folder blocked", true, true, true, false, Xdg::Set, Blocked::FileInTheWay, Where::Beside,
     2, Where::Nowhere},
    {"installed, read-only folder", true, false, true, false, Xdg::Set, Blocked::No, Where::Beside, 2, Where::User},
};

// A fresh folder tree for one case, removed at the end.
class Tree {
public:
    Tree() {
        std::string tmpl = (fs::temp_directory_path() / "flurn-place-XXXXXX").string();
        // mkdtemp replaces the X's in place, which is why it gets the string's own buffer. On
        // failure root_ stays empty, and the table test stops on that.
        if (::mkdtemp(tmpl.data())) root_ = tmpl;
    }
    ~Tree() {
        std::error_code ec;
        // A case may leave folders at mode 0555, and an ordinary user cannot delete entries from
        // those, so the owner's rights are given back before the tree is removed.
        for (const auto& e : fs::recursive_directory_iterator(root_, ec))
            if (e.is_directory(ec)) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root_, ec);
    }
    // A copy would remove the same folder a second time, possibly while the first was still in
    // use.
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;
    std::string operator/(const std::string& rel) const { return root_ + "/" + rel; }
    const std::string& root() const { return root_; }

private:
    std::string root_;
};

// Crosses the pipe as raw bytes, so it holds plain arrays and numbers: a std::string would carry
// pointers that mean nothing in the parent. The -1 values mark what was never filled in.
struct Result {
    char readPath[1024] = {};
    char writePath[1024] = {};
    int valueRead = -1;
    int folderAfterRead = -1;  // the per-user folder existed after the reads
    int written = -1;
};

// Runs the lookups and one write as the program would, without any
// capability; false when the child could not run.
bool RunUnprivileged(const std::string& beside, bool installed, Result& out) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // The 0 is the process id and means the caller itself, here the child.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        // Version 3 of the call takes two of these structures for 64 capability bits; all zero
        // clears the effective, permitted and inheritable sets.
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
        // _exit and not exit: the child is a copy of the test program and must not run its exit
        // handlers or flush its buffered output a second time.
        if (::syscall(SYS_capset, &header, data) != 0) ::_exit(2);
        Result r;
        const std::string read = plat::posix::SettingsPath(beside, false, installed);
        r.valueRead = plat::GetPrivateProfileInt("MAIN", "FLURN", 0, read);
        const std::string user = plat::posix::UserSettingsPath();
        struct stat st {};
        // Looked up after the read and before the write, because the write may rightly make this
        // folder while a read must not. A regular file of that name counts as no folder.
        r.folderAfterRead = ::stat(user.substr(0, user.rfind('/')).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        // The true asks for the place to write, which can differ from the place to read: in a
        // read-only folder holding a file, reads stay beside it and writes go to the per-user
        // file.
        const std::string write = plat::posix::SettingsPath(beside, true, installed);
        r.written = plat::WritePrivateProfileString("MAIN", "FLURN", "3", write) ? 1 : 0;
        // copy adds no terminator; stopping one byte short leaves the last zero of the initialised
        // array to end the string.
        read.copy(r.readPath, sizeof r.readPath - 1);
        write.copy(r.writePath, sizeof r.writePath - 1);
        // The record is about 2 KB, below the 4096 bytes Linux writes to a pipe in one piece, so
        // the parent's single read gets it whole.
        const bool sent = ::write(fds[1], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
        ::_exit(sent ? 0 : 3);
    }
    ::close(fds[1]);
    // The parent has closed its own writing end by now, so if the child dies without reporting,
    // this read returns 0 instead of waiting for ever.
    const bool got = pid > 0 && ::read(fds[0], &out, sizeof out) == static_cast<ssize_t>(sizeof out);
    ::close(fds[0]);
    int status = 0;
    // got is tested last, so that the child is waited for even when its report did not arrive;
    // tested earlier, it would leave a zombie.
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && got;
}

// Permission bits without the file type, or 0 when the path cannot be examined, which fails a
// comparison with 0700.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Puts both variables back when a test ends, also when an ASSERT returns early, so that later
// tests do not see a home folder that has been removed.
class EnvGuard {
public:
    EnvGuard() {
        for (int i = 0; i < 2; ++i)
            if (const char* v = std::getenv(kNames[i])) saved_[i] = v, had_[i] = true;
    }
    ~EnvGuard() {
        for (int i = 0; i < 2; ++i)
            had_[i] ? ::setenv(kNames[i], saved_[i].c_str(), 1) : ::unsetenv(kNames[i]);
    }

private:
    static constexpr const char* kNames[2] = {"XDG_CONFIG_HOME", "HOME"};
    std::string saved_[2];
    // Keeps a variable that was unset apart from one that was empty: the first must be unset
    // again, not set to "".
    bool had_[2] = {};
};

}  // namespace

TEST(SettingsPlace, TableOfCases) {
    EnvGuard env;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Tree t;
        ASSERT_FALSE(t.root().empty());
        fs::create_directories(t / "usr/bin");
        fs::create_directories(t / "home");
        const std::string beside = t / "usr/bin/flurn.ini";
        if (c.fileBeside) {
            WriteFile(beside, "[MAIN]\r\nFLURN=2\r\n");
        }

        // This default is the expected place for Unset, Empty and Relative alike; only Xdg::Set
        // replaces it.
        std::string configHome = t / "home/.config";
        ::setenv("HOME", (t / "home").c_str(), 1);
        switch (c.xdg) {
            case Xdg::Set:
                // locked is created further down, and config inside it is not, so the child would
                // have to make it in a folder that forbids that.
                configHome = c.blocked == Blocked::ReadOnlyParent ? t / "locked/config" : t / "xdg";
                ::setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
                break;
            case Xdg::Unset: ::unsetenv("XDG_CONFIG_HOME"); break;
            case Xdg::Empty: ::setenv("XDG_CONFIG_HOME", "", 1); break;
            case Xdg::Relative: ::setenv("XDG_CONFIG_HOME", "xdg", 1); break;
        }
        const std::string user = configHome + "/flurn/flurn.ini";
        EXPECT_EQ(plat::posix::UserSettingsPath(), user);
        if (c.userFile) {
            fs::create_directories(configHome + "/flurn");
            WriteFile(user, "[MAIN]\r\nFLURN=1\r\n");
        }
        if (c.blocked == Blocked::FileInTheWay) {
            fs::create_directories(configHome);
            WriteFile(configHome + "/flurn", "not a folder");
        }
        if (c.blocked == Blocked::ReadOnlyParent) {
            fs::create_directories(t / "locked");
            ASSERT_EQ(::chmod((t / "locked").c_str(), 0555), 0);
        }
        if (!c.folderWritable) {
            // Done after the file beside the executable is written, since the test itself could
            // not create it in a 0555 folder when run by an ordinary user.
            ASSERT_EQ(::chmod((t / "usr/bin").c_str(), 0555), 0);
        }
        // Kept to show later that a write sent elsewhere left this file exactly as it was.
        const std::string besideBefore = ReadFile(beside);

        Result r;
        ASSERT_TRUE(RunUnprivileged(beside, c.installed, r)) << "the unprivileged child did not report";
        const std::string expectRead = c.readFrom == Where::User ? user : beside;
        EXPECT_EQ(std::string(r.readPath), expectRead);
        EXPECT_EQ(r.valueRead, c.valueRead);
        EXPECT_EQ(r.folderAfterRead, c.userFile ? 1 : 0) << "reading made the per-user folder";
        // For Nowhere the per-user path is still expected: the lookup names where the write should
        // go, and the failure shows only in written.
        EXPECT_EQ(std::string(r.writePath), c.writtenTo == Where::Beside ? beside : user);
        EXPECT_EQ(r.written, c.writtenTo == Where::Nowhere ? 0 : 1);

        const std::string want = "FLURN=3";
        if (c.writtenTo == Where::Beside) {
            EXPECT_NE(ReadFile(beside).find(want), std::string::npos);
        } else {
            EXPECT_EQ(ReadFile(beside), besideBefore) << "the file beside the executable changed";
            EXPECT_EQ(fs::exists(t / "usr/bin/flurn.ini"), c.fileBeside);
        }
        if (c.writtenTo == Where::User) {
            EXPECT_NE(ReadFile(user).find(want), std::string::npos);
            // Only a folder the program made itself is checked; one prepared above has whatever
            // mode the test's umask gave it.
            if (!c.userFile) {
                EXPECT_EQ(ModeOf(configHome + "/flurn"), 0700u) << "a new per-user folder";
            }
            // The next start reads what was written.
            Result again;
            // The child reads before it writes, so the 3 it reports comes from the first run and
            // not from its own write.
            ASSERT_TRUE(RunUnprivileged(beside, c.installed, again));
            EXPECT_EQ(std::string(again.readPath), user);
            EXPECT_EQ(again.valueRead, 3);
        } else if (!c.userFile) {
            EXPECT_FALSE(fs::exists(user)) << "a per-user file appeared";
            // In the blocked cases the test may have made configHome itself, so its absence proves
            // something only when nothing was blocked.
            if (c.blocked == Blocked::No) {
                EXPECT_FALSE(fs::exists(configHome)) << "a per-user folder appeared";
            }
        }
        if (c.blocked == Blocked::FileInTheWay) {
            EXPECT_EQ(ReadFile(configHome + "/flurn"), "not a folder");
        }
    }
}

// The executable's folder is an install folder when both name the same
// folder through their links; a copy anywhere else is not installed.
TEST(SettingsPlace, InstallFolderIsTheSameFolderThroughLinks) {
    Tree t;
    fs::create_directories(t / "usr/bin");
    fs::create_directories(t / "usr/bin2");
    fs::create_directories(t / "unpacked/usr/bin");
    fs::create_directory_symlink(t / "usr/bin", t / "bin");  // as /bin on a merged /usr
    // usr/local/bin is never created in this tree, so a listed folder that does not exist must not
    // keep the later entries from being compared.
    const std::vector<std::string> installed = {t / "usr/local/bin", t / "usr/bin"};
    const struct {
        const char* what;
        std::string exeFolder;
        std::vector<std::string> folders;
        bool expect;
    } cases[] = {
        {"the install folder", t / "usr/bin", installed, true},
        {"the same, its name with a trailing slash", t / "usr/bin", {t / "usr/bin/"}, true},
        {"reached through a link", t / "bin", installed, true},
        {"an install folder named through a link", t / "usr/bin", {t / "bin"}, true},
        {"a folder whose name starts alike", t / "usr/bin2", installed, false},
        {"the package unpacked elsewhere", t / "unpacked/usr/bin", installed, false},
        {"the folder above", t / "usr", installed, false},
        {"no install folders (a build without install rules)", t / "usr/bin", {}, false},
        {"an empty name among them", t / "usr/bin2", {""}, false},
    };
    // The expectations call for comparing folders, not spelling: bin matches usr/bin through its
    // link, while usr/bin2 shares the leading text and must not match.
    for (const auto& c : cases)
        EXPECT_EQ(plat::posix::IsInstallFolder(c.exeFolder, c.folders), c.expect) << c.what;
}

// Folders are made one level at a time, each private to the user.
TEST(SettingsPlace, MakeParentFoldersMakesEveryMissingLevel) {
    Tree t;
    // The last part of the path is the file's name and is not created; only a, a/b and a/b/c are
    // made.
    EXPECT_TRUE(plat::posix::MakeParentFolders(t / "a/b/c/flurn.ini"));
    EXPECT_TRUE(fs::is_directory(t / "a/b/c"));
    // Masking with 0077 leaves the rights of group and others, which must all be absent on the
    // topmost new folder as well as the innermost.
    EXPECT_EQ(ModeOf(t / "a") & 0077, 0u);
    EXPECT_EQ(ModeOf(t / "a/b/c"), 0700u);
    EXPECT_TRUE(plat::posix::MakeParentFolders(t / "a/b/c/flurn.ini"));  // already there
    WriteFile(t / "file", "x");
    // An existing parent is not enough, it has to be a folder: a regular file in its place must be
    // reported as failure.
    EXPECT_FALSE(plat::posix::MakeParentFolders(t / "file/flurn.ini"));
}
