// The POSIX record of the display mode to return to: what a start may take
// from the runtime folder, and everything it must leave alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {
plat::DisplayMode Mode(uint32_t bits, uint32_t w, uint32_t h, uint32_t hz, unsigned char tag) {
    plat::DisplayMode m;
    m.bitsPerPel = bits;
    m.pelsWidth = w;
    m.pelsHeight = h;
    m.displayFrequency = hz;
    for (size_t i = 0; i < sizeof m.native; ++i) m.native[i] = static_cast<unsigned char>(tag + i);
    return m;
}

bool SameMode(const plat::DisplayMode& a, const plat::DisplayMode& b) {
    return a.bitsPerPel == b.bitsPerPel && a.pelsWidth == b.pelsWidth && a.pelsHeight == b.pelsHeight &&
           a.displayFrequency == b.displayFrequency && std::memcmp(a.native, b.native, sizeof a.native) == 0;
}

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Spit(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

class ReturnModeRecord : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/flurn-record-test.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        ::setenv("DISPLAY", ":7", 1);
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path Record() const { return dir / "flurn-display-mode"; }
    bool Found() {
        plat::DisplayMode a, b;
        return plat::FindReturnMode(a, b);
    }
    size_t Entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir), {})); }

    fs::path dir;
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
    EXPECT_EQ(st.st_mode & 077, 0u) << "only the user may read it";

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
    Spit(dir / "elsewhere", good);
    fs::create_symlink(dir / "elsewhere", Record());
    EXPECT_FALSE(Found()) << "a link";
    fs::remove(Record());

    ASSERT_EQ(::mkfifo(Record().c_str(), 0600), 0);
    EXPECT_FALSE(Found()) << "a FIFO (and no hang)";
    fs::remove(Record());

    fs::create_directory(Record());
    EXPECT_FALSE(Found()) << "a folder";
    plat::KeepReturnMode(user, small);
    EXPECT_TRUE(fs::is_directory(Record())) << "not replaced";
    EXPECT_EQ(Entries(), 2u) << "the folder and the link's target; no temporary left";
}
}  // namespace
