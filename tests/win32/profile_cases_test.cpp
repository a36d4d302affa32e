// The table of profile cases (tests/data/profile_cases.txt) against the real
// kernel32 profile functions: what the Linux layer answers must be what
// Windows answers. The ANSI entry points take the table's bytes as they are.
// A write's value first goes through the rule that both builds' profile
// layers apply above the system (ProfileLineValue: quotes where a read would
// lose something, no value with a line break; ProfileNameFits: no name that
// would not read back), as flurn's own writes do.
// Every difference is listed at the end, case by case.
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/common/text.h"
#include "tests/support/profile_cases.h"

namespace {
using profile_cases::Op;

// Works on unsigned char so that bytes from 0x80 up pass the >= 0x7F test instead of turning
// negative. A backslash is doubled, so a literal \n in a value cannot be mistaken for a line
// break: the bytes 'a', CR, 0x82 come out as a\r\x82.
std::string Visible(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\\') out += "\\\\";
        else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else out += static_cast<char>(c);
    }
    return out;
}

// A fresh empty folder under the temporary folder, removed with its files.
class Folder {
public:
    Folder() {
        char base[MAX_PATH];
        GetTempPathA(MAX_PATH, base);
        static unsigned serial = 0;
        // Creation also fails when the name is taken, for instance by a folder left from an
        // earlier process with the same id, so the next serial is tried until one is new to this
        // object.
        for (;;) {
            path_ = std::string(base) + "flurn-cases-" + std::to_string(GetCurrentProcessId()) + "-" +
                    std::to_string(++serial);
            if (CreateDirectoryA(path_.c_str(), nullptr)) break;
        }
    }
    ~Folder() {
        // The files have to go first, because RemoveDirectoryA removes only an empty folder.
        for (const std::string& name : List()) DeleteFileA((*this / name).c_str());
        RemoveDirectoryA(path_.c_str());
    }
    // A copy would share the path, and whichever object died first would delete the folder under
    // the other.
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    std::string operator/(const std::string& name) const { return path_ + "\\" + name; }
    std::vector<std::string> List() const {
        std::vector<std::string> names;
        WIN32_FIND_DATAA fd;
        HANDLE h = FindFirstFileA((*this / "*").c_str(), &fd);
        if (h == INVALID_HANDLE_VALUE) return names;
        do {
            const std::string n = fd.cFileName;
            if (n != "." && n != "..") names.push_back(n);
        } while (FindNextFileA(h, &fd));
        FindClose(h);
        // The system promises no order for the names found; sorting lets the caller compare the
        // list with ==.
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string path_;
};

// Binary mode keeps CR LF as it is on disk. A file that cannot be opened reads as an empty string.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One step on kernel32; every way its answer parts from the table's.
void RunStep(const profile_cases::Step& s, const std::string& path, std::vector<std::string>& diffs) {
    // Differences are collected rather than asserted, so one bad answer does not hide those of
    // later checks and steps.
    auto differ = [&](const std::string& what, const std::string& table, const std::string& kernel32) {
        diffs.push_back("line " + std::to_string(s.line) + " " + what + ": table (Linux) " + table + ", kernel32 " +
                        kernel32);
    };
    if (s.op == Op::ReadString) {
        const size_t size = static_cast<size_t>(s.number);
        // The call is told of size bytes only; the 32 behind them are a guard that shows any write
        // past the end. They also leave room for the 8 bytes of "kumquat" when size is 0.
        std::vector<char> buf(size + 32, '\xCC');
        // Known text in the buffer shows whether the call wrote at all: left alone, it still reads
        // "kumquat".
        std::memcpy(buf.data(), "kumquat", 8);
        // Taken after the text is placed, since a small size puts part of it in the guard: with
        // size 3, "quat" and its null lie past the end and must stay.
        const std::vector<char> before = buf;
        const DWORD n = GetPrivateProfileStringA(s.section.c_str(), s.key.c_str(), s.text.c_str(), buf.data(),
                                                 static_cast<DWORD>(size), path.c_str());
        if (static_cast<long long>(n) != s.returns)
            differ("read-string returns", std::to_string(s.returns), std::to_string(n));
        // The bounded length keeps the read inside the buffer even if the call leaves no
        // terminator.
        const std::string text(buf.data(), strnlen(buf.data(), buf.size()));
        if (s.hasBuffer && text != s.buffer)
            differ("read-string buffer", "\"" + Visible(s.buffer) + "\"", "\"" + Visible(text) + "\"");
        if (!std::equal(buf.begin() + static_cast<long>(size), buf.end(), before.begin() + static_cast<long>(size)))
            differ("read-string guard", "untouched past byte " + std::to_string(size), "written there");
    } else if (s.op == Op::ReadInt) {
        // The function returns an unsigned value; the cast brings negatives back, so 4294967295
        // compares as -1.
        const int n = static_cast<int>(
            GetPrivateProfileIntA(s.section.c_str(), s.key.c_str(), static_cast<INT>(s.number), path.c_str()));
        if (n != s.returns) differ("read-int returns", std::to_string(s.returns), std::to_string(n));
    } else {
        std::string line;
        // The order matters: ProfileLineValue fills line before the write uses it, and a refused
        // value or name stops the chain, so kernel32 is not called and the answer is 0. Any
        // nonzero BOOL becomes 1 to match the table.
        const int ok = plat::ProfileLineValue(s.text, line) && plat::ProfileNameFits(s.section, true) &&
                               plat::ProfileNameFits(s.key, false) &&
                               WritePrivateProfileStringA(s.section.c_str(), s.key.c_str(), line.c_str(), path.c_str())
                           ? 1
                           : 0;
        if (ok != s.returns) differ("write returns", std::to_string(s.returns), std::to_string(ok));
    }
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failure the
// caller still gets whatever was parsed.
std::vector<profile_cases::Case> LoadTable() {
    std::ifstream in(FLURN_SOURCE_DIR "/tests/data/profile_cases.txt", std::ios::binary);
    std::vector<profile_cases::Case> cases;
    std::string error;
    EXPECT_TRUE(in) << "tests/data/profile_cases.txt is missing";
    EXPECT_TRUE(profile_cases::Parse(in, cases, error)) << error;
    return cases;
}

TEST(ProfileCasesOnKernel32, AnswerAsTheTableSays) {
    const std::vector<profile_cases::Case> cases = LoadTable();
    // Without a lower bound, a missing or cut-off table would run few cases or none and pass.
    ASSERT_GE(cases.size(), 40u);
    int run = 0, skipped = 0, failedCases = 0, wineCases = 0;
    std::string report;
    for (const profile_cases::Case& c : cases) {
        if (c.linuxOnly) {
            ++skipped;
            continue;
        }
        ++run;
        // Each case gets its own folder, removed at the end of the iteration, also when continue
        // ends it early.
        Folder dir;
        const std::string path = dir / "flurn.ini";
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before the first step runs.
        if (c.hasFile) std::ofstream(path, std::ios::binary) << c.file;
        // exists and content hold the state the table expects and carry over from step to step: a
        // step without an "after" must leave the file, or its absence, as it was.
        bool exists = c.hasFile;
        std::string content = c.file;
        std::vector<std::string> diffs;
        for (const profile_cases::Step& s : c.steps) {
            RunStep(s, path, diffs);
            if (s.hasAfter) {
                exists = true;
                content = s.after;
            }
            // Checked after reads as well as writes, so a file created by a read, or a stray
            // second file, is noticed.
            const std::vector<std::string> names = dir.List();
            const std::vector<std::string> want = exists ? std::vector<std::string>{"flurn.ini"} : std::vector<std::string>{};
            if (names != want) {
                std::string got;
                for (const std::string& n : names) got += (got.empty() ? "" : " ") + n;
                diffs.push_back("line " + std::to_string(s.line) + " folder: table (Linux) " +
                                (exists ? "flurn.ini" : "empty") + ", kernel32 " + (got.empty() ? "empty" : got));
            }
            if (exists) {
                const std::string bytes = ReadBytes(path);
                if (bytes != content)
                    diffs.push_back("line " + std::to_string(s.line) + " file: table (Linux) \"" + Visible(content) +
                                    "\", kernel32 \"" + Visible(bytes) + "\"");
            }
        }
        if (diffs.empty()) continue;
        report += "\ncase \"" + c.name + "\" (profile_cases.txt:" + std::to_string(c.line) + ")" +
                  (c.wineDiffers ? " [wine-differs: expected under Wine]" : "") + "\n";
        for (const std::string& d : diffs) report += "  " + d + "\n";
        // A case marked wineDiffers is reported but stays out of failedCases, so it cannot fail
        // the test.
        if (c.wineDiffers) ++wineCases;
        else ++failedCases;
    }
    std::printf("profile cases: %d run, %d linux-only skipped, %d differ, %d differ as expected under Wine\n", run,
                skipped, failedCases, wineCases);
    // Printed even when the test passes, so that expected differences are seen too. The text goes
    // through "%s" because case data may hold percent signs.
    if (!report.empty()) std::printf("%s", report.c_str());
    EXPECT_EQ(failedCases, 0) << "cases whose kernel32 answers differ from the table" << report;
}

}  // namespace
