// The POSIX record of the display mode to return to: what a start may take
// from the runtime folder, and everything it must leave alone.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {
// The native bytes run tag, tag + 1 and so on, wrapping at 256, so two modes with different tags
// differ at each position and a shifted or swapped native block can't pass for the right one.
plat::DisplayMode Mode(uint32_t bits, uint32_t w, uint32_t h, uint32_t hz, unsigned char tag) {
    plat::DisplayMode m;
    m.bitsPerPel = bits;
    m.pelsWidth = w;
    m.pelsHeight = h;
    m.displayFrequency = hz;
    for (size_t i = 0; i < sizeof m.native; ++i) m.native[i] = static_cast<unsigned char>(tag + i);
    return m;
}

// The opaque native block is compared byte by byte too, so a record that brought back only the
// four plain numbers would not count as the same mode.
bool SameMode(const plat::DisplayMode& a, const plat::DisplayMode& b) {
    return a.bitsPerPel == b.bitsPerPel && a.pelsWidth == b.pelsWidth && a.pelsHeight == b.pelsHeight &&
           a.displayFrequency == b.displayFrequency && std::memcmp(a.native, b.native, sizeof a.native) == 0;
}

// A file that can't be opened reads as an empty string, which is why a caller that needs real
// contents asserts that they aren't empty.
std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Spit(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Each test gets a fresh runtime folder and display name. Both variables belong to the whole
// process, so SetUp sets them again even after a test that changed or unset them.
class ReturnModeRecord : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a writable array.
        char tmpl[] = "/tmp/flurn-record-test.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        ::setenv("DISPLAY", ":7", 1);
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path Record() const { return dir / "flurn-display-mode"; }
    // Drops the modes and tells only whether a record was taken. The call counts as a start and so
    // also sweeps dead temporary files: look at Temps() before it to see what a killed run left.
    bool Found() {
        plat::DisplayMode a, b;
        return plat::FindReturnMode(a, b);
    }
    // Counts whatever lies directly in the folder, hidden names and subfolders included, so a
    // stray file of any name shows.
    size_t Entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir), {})); }
    // The record's temporary files: its name, '.', six characters.
    std::vector<std::string> Temps() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) {
            const std::string name = e.path().filename().string();
            // The name has 18 characters, so a temporary has 25. The six at the end are not
            // checked here: "ab_123" would be counted although the sweep leaves it alone.
            if (name.size() == Record().filename().string().size() + 7 && name.rfind("flurn-display-mode.", 0) == 0)
                names.push_back(name);
        }
        return names;
    }

    fs::path dir;
    // The two modes differ in each field, so a mix-up of the mode to return to and the switched
    // one can't go unnoticed.
    const plat::DisplayMode user = Mode(24, 1024, 768, 60, 1);
    const plat::DisplayMode small = Mode(16, 640, 480, 75, 9);
};

TEST_F(ReturnModeRecord, KeptFoundAndForgotten) {
    EXPECT_FALSE(Found()) << "nothing kept yet";
    plat::KeepReturnMode(user, small);
    plat::DisplayMode a, b;
    ASSERT_TRUE(plat::FindReturnMode(a, b));
    EXPECT_TRUE(SameMode(a, user));
    EXPECT_TRUE(SameMode(b, small));
    EXPECT_EQ(Entries(), 1u) << "one file, no temporary left";
    struct stat st {};
    ASSERT_EQ(::stat(Record().c_str(), &st), 0);
    // The mask covers the group and other bits: 0600 gives 0, while 0644 would give 044.
    EXPECT_EQ(st.st_mode & 077, 0u) << "only the user may read it";

    // The arguments are swapped, so a record left over from the first call would show as user in
    // a.
    plat::KeepReturnMode(small, user);  // a later switch replaces it
    ASSERT_TRUE(plat::FindReturnMode(a, b));
    EXPECT_TRUE(SameMode(a, small));
    EXPECT_EQ(Entries(), 1u);

    plat::ForgetReturnMode();
    EXPECT_FALSE(Found());
    EXPECT_EQ(Entries(), 0u);
    plat::ForgetReturnMode();  // nothing there: nothing happens
}

TEST_F(ReturnModeRecord, NoRuntimeFolderKeepsNothing) {
    // Set but empty, not absolute, and absolute but missing; the unset variable follows after the
    // loop.
    for (const char* value : {"", "relative/dir", "/nonexistent/flurn"}) {
        ::setenv("XDG_RUNTIME_DIR", value, 1);
        plat::KeepReturnMode(user, small);
        EXPECT_FALSE(Found()) << value;
    }
    ::unsetenv("XDG_RUNTIME_DIR");
    plat::KeepReturnMode(user, small);
    EXPECT_FALSE(Found());
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    EXPECT_EQ(Entries(), 0u);
}

// Whatever lies under the record's name that is not a whole record of this
// display is not taken; reading it never blocks.
TEST_F(ReturnModeRecord, AnythingButAWholeRecordOfThisDisplayIsNotTaken) {
    plat::KeepReturnMode(user, small);
    const std::string good = Slurp(Record());
    ASSERT_FALSE(good.empty());
    // Each row departs from the good record in its own way. The text row keeps the full length, so
    // size alone can't rule it out. The changed byte at index 200 must lie inside the record,
    // which matters if the format shrinks.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"cut short", good.substr(0, good.size() - 1)},
        {"one byte more", good + "x"},
        {"a byte changed in the modes", [&] { std::string s = good; s[200] ^= 1; return s; }()},
        {"another tag", [&] { std::string s = good; s[0] = 'X'; return s; }()},
        {"text", std::string(good.size(), 'a')},
    };
    for (const Case& c : cases) {
        Spit(Record(), c.bytes);
        EXPECT_FALSE(Found()) << c.what;
    }

    Spit(Record(), good);
    ::setenv("DISPLAY", ":8", 1);
    EXPECT_FALSE(Found()) << "made on another display";
    EXPECT_TRUE(fs::exists(Record())) << "and left for that display";
    ::setenv("DISPLAY", ":7", 1);
    EXPECT_TRUE(Found());

    fs::remove(Record());
    // The link's target holds a good record for this display, so only the link itself can be the
    // reason for refusal.
    Spit(dir / "elsewhere", good);
    fs::create_symlink(dir / "elsewhere", Record());
    EXPECT_FALSE(Found()) << "a link";
    // This removes the link and not its target; "elsewhere" stays and is counted at the end.
    fs::remove(Record());

    // Nobody has the FIFO open for writing, so a plain blocking open for reading would wait
    // forever.
    ASSERT_EQ(::mkfifo(Record().c_str(), 0600), 0);
    EXPECT_FALSE(Found()) << "a FIFO (and no hang)";
    fs::remove(Record());

    fs::create_directory(Record());
    EXPECT_FALSE(Found()) << "a folder";
    // A file can't be renamed over a folder, so the record can't be put in place here and its
    // temporary has to be cleaned up.
    plat::KeepReturnMode(user, small);
    EXPECT_TRUE(fs::is_directory(Record())) << "not replaced";
    EXPECT_EQ(Entries(), 2u) << "the folder and the link's target; no temporary left";
}

// The writer, run under strace and killed by it at its rename: true when it
// died of the signal.
bool KilledAtRename() {
    const pid_t pid = ::fork();
    // The child inherits XDG_RUNTIME_DIR and DISPLAY, so the writer works in this test's folder.
    // If strace can't be started, the child leaves with 127 and never runs on into the test
    // program.
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::execlp("strace", "strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=rename", "-e",
                 "inject=rename:signal=SIGKILL:when=1", FLURN_RECORD_WRITER, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    // Without a child, or without its status, there is no proof of a kill. Of the exit codes only
    // 137 (128 + 9) counts, so a writer that ends normally with 0 gives false.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return false;
    // strace passes the signal on as its own death, or as 128 + the signal.
    return (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ||
           (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGKILL);
}

bool HaveStrace() { return std::system("strace -V >/dev/null 2>&1") == 0; }

// A run killed between its write and its rename leaves its temporary file;
// the next record and the next start remove it, so at most one is ever there.
TEST_F(ReturnModeRecord, TemporaryFilesOfKilledRunsGoAtTheNextRecordOrStart) {
    if (!HaveStrace()) GTEST_SKIP() << "no strace to kill the writer at its rename";
    // Each run has to sweep the file of the one before and then leaves its own; without the sweep
    // the counts would be 1, 2, 3.
    for (int run = 1; run <= 3; ++run) {
        ASSERT_TRUE(KilledAtRename()) << "run " << run << " was not killed at its rename";
        EXPECT_EQ(Temps().size(), 1u) << "after kill " << run << " of the writer";
        EXPECT_FALSE(fs::exists(Record())) << "the record appeared though its rename never happened";
    }
    // This call does the sweeping that the next check looks at, so their order matters.
    EXPECT_FALSE(Found()) << "a start finds no record";
    EXPECT_TRUE(Temps().empty()) << "the start left the dead run's temporary file";

    ASSERT_TRUE(KilledAtRename());
    ASSERT_EQ(Temps().size(), 1u);
    plat::KeepReturnMode(user, small);
    EXPECT_TRUE(Temps().empty()) << "the next record left the dead run's temporary file";
    EXPECT_EQ(Entries(), 1u) << "the record alone";
    EXPECT_TRUE(Found());
}

// The sweep takes only what nobody writes: a live writer holds a lock on its
// temporary file, and other names that look alike are not the record's.
TEST_F(ReturnModeRecord, TheSweepLeavesLockedAndForeignFiles) {
    const fs::path live = dir / "flurn-display-mode.Live01";
    const int fd = ::open(live.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // flock belongs to the open file, not to the process: a second open of the same path conflicts
    // with this lock even from here, so the test can play the other, live writer.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    // Each name misses the pattern in one respect: eight characters at the end, five, an
    // underscore among six, a leading dot, an X before the dot.
    const char* foreign[] = {"flurn-display-mode.toolong1", "flurn-display-mode.short", "flurn-display-mode.ab_123",
                             ".flurn-display-mode.Abc123", "flurn-display-modeX.Abc123"};
    for (const char* name : foreign) Spit(dir / name, "");
    // Same shape as the live file but with no lock held, so the lock alone decides between the
    // two.
    Spit(dir / "flurn-display-mode.Dead01", "");

    plat::KeepReturnMode(user, small);
    EXPECT_TRUE(Found());
    EXPECT_TRUE(fs::exists(live)) << "a live writer's file was taken";
    EXPECT_FALSE(fs::exists(dir / "flurn-display-mode.Dead01")) << "an unlocked one stayed";
    for (const char* name : foreign) EXPECT_TRUE(fs::exists(dir / name)) << name;
    ::close(fd);
    // Closing the descriptor released the lock, and this call sweeps the file while still finding
    // the record.
    EXPECT_TRUE(Found());
    EXPECT_FALSE(fs::exists(live)) << "unlocked now, and so gone at the next start";
}
}  // namespace
