// The profile (INI) functions on POSIX systems: our own reading and editing of
// the Windows profile format, so that a settings file behaves as it does under
// kernel32's GetPrivateProfileString / GetPrivateProfileInt /
// WritePrivateProfileString.
//
// The format as those functions read it:
//  - Lines end in CR LF, LF or a lone CR. White space (space, tab, VT, FF, CR,
//    LF, ^Z) around a line, a name or a value does not count.
//  - "[name]" opens a section; the name runs to the last ']' of the line. Lines
//    before the first header belong to no section.
//  - "key=value" splits at the first '='. A value enclosed in a matching pair
//    of '...' or "..." loses that pair when it is read. A line that starts
//    with ';' is a comment; a line without '=' names a key without a value,
//    which reads as the default. There are no comments after a value.
//  - Names compare without regard to ASCII case. Only the first section of a
//    name is searched, and in it the first line of the key counts.
// A write changes only its key's line, or adds one line (and a header when the
// section is missing), and keeps every other byte of the file as it was.
//
// Choices of our own, where Windows has nothing to copy:
//  - Text is UTF-8. A read that must be cut does not split a character.
//  - A value reads back as it was written: one with white space at either end
//    or in a pair of quotes is written in double quotes, and one with a CR or
//    LF, which no line can hold, is refused (the write fails, the key keeps
//    what it had). So is a name that a line cannot hold: one with a CR or LF,
//    and a key's name with '=' or that begins with ';' or '['
//    (ProfileNameFits). Both builds write values and names this way.
//  - Line breaks: a replaced line keeps its own break; added lines take the
//    file's first break (CR LF when it has none). A new file gets CR LF, as on
//    Windows, so that one file serves both builds unchanged.
//  - One file despite case: the last part of the path is matched without
//    regard to ASCII case in its folder (see ResolvePath), so the readers'
//    "Flurn.ini" and the writer's "flurn.ini" address the same file.
//  - A write never tears the file: the new text goes to a temporary file in
//    the same folder, is synced and renamed over the old file. A symbolic link
//    is written through: its target is replaced, the link stays.
//  - The temporary file (".flurn.ini.XXXXXX") is locked while its writer
//    lives. One that a killed writer left behind is unlocked, and the next
//    write removes it before it makes its own, so at most one is ever there.
//  - Only a regular file is a settings file. A FIFO, a device or a folder
//    under the name (or a link to one) reads as no file, without waiting on
//    it, and is never written.
//  - Each call reads the file anew, in one pass over its text and with no
//    copy of it beyond the text itself (and the edited text of a write).
#include "platform/posix/profile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/common/text.h"
#include "platform/platform.h"
#include "platform/posix/files.h"
#include "platform/posix/tempfile.h"

namespace {

plat::posix::RenameFn renameHook = nullptr;

constexpr size_t npos = std::string_view::npos;

using plat::IsProfileBlank;

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsProfileBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsProfileBlank(s.back())) s.remove_suffix(1);
    return s;
}

using plat::SameAsciiName;

// ------------------------------------------------------------------ parsing
enum class Kind { Blank, Comment, Section, Entry };

struct Line {
    size_t begin = 0;  // first byte of the line
    size_t end = 0;    // its line break (or the end of the text)
    size_t next = 0;   // first byte of the next line
    Kind kind = Kind::Blank;
    std::string_view name;   // section or key name, trimmed
    bool hasValue = false;   // the line holds '='
    std::string_view value;  // trimmed, quotes still on
};

Line Classify(std::string_view text, size_t begin, size_t end, size_t next) {
    Line line;
    line.begin = begin;
    line.end = end;
    line.next = next;
    const std::string_view t = Trim(text.substr(begin, end - begin));
    const size_t close = t.rfind(']');
    if (t.empty()) {
        line.kind = Kind::Blank;
    } else if (t.front() == '[' && close != npos) {
        line.kind = Kind::Section;
        line.name = Trim(t.substr(1, close - 1));
    } else if (t.front() == ';') {
        line.kind = Kind::Comment;
    } else {
        line.kind = Kind::Entry;
        const size_t eq = t.find('=');
        if (eq == npos) {
            line.name = t;
        } else {
            line.name = Trim(t.substr(0, eq));
            line.hasValue = true;
            line.value = Trim(t.substr(eq + 1));
        }
    }
    return line;
}

// Calls visit(line) for each line of text from the first, until visit
// returns false. Nothing is kept between lines.
template <class Visit>
void ForEachLine(std::string_view text, Visit&& visit) {
    size_t pos = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;  // a UTF-8 byte order mark
    while (pos < text.size()) {
        const size_t found = text.find_first_of("\r\n", pos);
        const size_t end = found == npos ? text.size() : found;
        size_t next = end;
        if (next < text.size()) next += text.compare(next, 2, "\r\n") == 0 ? 2 : 1;
        if (!visit(Classify(text, pos, end, next))) return;
        pos = next;
    }
}

// The file's own line break: its first one, CR LF when it has none.
std::string_view LineBreakOf(std::string_view text) {
    const size_t at = text.find_first_of("\r\n");
    if (at == npos) return "\r\n";
    if (text[at] == '\n') return "\n";
    return text.compare(at, 2, "\r\n") == 0 ? "\r\n" : "\r";
}

struct Place {
    bool hasHeader = false;
    bool hasKey = false;
    Line header;       // the section's header line
    Line key;          // the key's line in it
    Line lastContent;  // the section's last line that is not blank
};

Place Locate(std::string_view text, std::string_view section, std::string_view key) {
    Place place;
    ForEachLine(text, [&](const Line& line) {
        if (!place.hasHeader) {
            if (line.kind == Kind::Section && SameAsciiName(line.name, section)) {
                place.hasHeader = true;
                place.header = place.lastContent = line;
            }
            return true;
        }
        if (line.kind == Kind::Section) return false;  // the section ends here
        if (line.kind == Kind::Blank) return true;
        place.lastContent = line;
        if (!place.hasKey && line.kind == Kind::Entry && SameAsciiName(line.name, key)) {
            place.hasKey = true;
            place.key = line;
        }
        return true;
    });
    return place;
}

std::string_view Unquote(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

// The value of section/key in text; false when the section, the key or its
// '=' is missing.
bool FindValue(std::string_view text, const std::string& section, const std::string& key, std::string_view& value) {
    const Place place = Locate(text, Trim(section), Trim(key));
    if (!place.hasKey || !place.key.hasValue) return false;
    value = Unquote(place.key.value);
    return true;
}

// The leading number of a value, read as ntdll's RtlCharToInteger does with
// base 0: blanks, a sign, a 0x / 0o / 0b prefix, then digits until the first
// one that does not belong; 32 bits, wrapping.
int LeadingNumber(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && static_cast<unsigned char>(s[i]) <= ' ') ++i;
    bool minus = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) minus = s[i++] == '-';
    uint32_t base = 10;
    if (i + 1 < s.size() && s[i] == '0') {
        const char p = s[i + 1];
        base = p == 'x' ? 16 : p == 'o' ? 8 : p == 'b' ? 2 : 10;
        if (base != 10) i += 2;
    }
    uint32_t total = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        uint32_t digit = 99;
        if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'z') digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'Z') digit = static_cast<uint32_t>(c - 'A' + 10);
        if (digit >= base) break;
        total = total * base + digit;
    }
    if (minus) total = 0u - total;
    return static_cast<int32_t>(total);
}

// The text with the value of section/key set to value, the text of a line
// (see ProfileLineValue), every other byte kept.
std::string Edit(const std::string& text, const std::string& sectionIn, const std::string& keyIn,
                 std::string_view value) {
    const std::string_view section = Trim(sectionIn);
    const std::string_view key = Trim(keyIn);
    const std::string_view nl = LineBreakOf(text);
    const Place place = Locate(text, section, key);

    std::string out;
    out.reserve(text.size() + section.size() + key.size() + value.size() + 8);
    if (place.hasKey) {  // replace the line, keep its break
        const Line& line = place.key;
        out.append(text, 0, line.begin);
        out.append(line.name).append("=").append(value);
        out.append(text, line.end);
        return out;
    }
    if (place.hasHeader) {  // add the key after the section's last line that is not blank
        const Line& line = place.lastContent;
        out.append(text, 0, line.next);
        if (line.next == line.end) out.append(nl);
        out.append(key).append("=").append(value).append(nl);
        out.append(text, line.next);
        return out;
    }
    out = text;  // add the section at the end
    if (!out.empty() && out.back() != '\n' && out.back() != '\r') out.append(nl);
    out.append("[").append(section).append("]").append(nl);
    out.append(key).append("=").append(value).append(nl);
    return out;
}

// -------------------------------------------------------------------- files
bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The file that path names, found without regard to the ASCII case of its
// last part. Of several regular files whose names match, the one spelt in
// lower case wins (the name a new file gets), then the first in byte order;
// the choice does not depend on how the caller spells the name, so the
// readers and the writer always meet in one file. No match: path as given.
std::string ResolvePath(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string prefix = slash == npos ? std::string() : path.substr(0, slash + 1);
    const std::string base = path.substr(prefix.size());
    if (base.empty()) return path;
    DIR* dir = ::opendir(prefix.empty() ? "." : prefix.c_str());
    if (!dir) return path;
    const std::string lower = plat::AsciiLower(base);
    std::string best;
    bool bestIsLower = false;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (!SameAsciiName(name, base)) continue;
        struct stat st {};
        if (::stat((prefix + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const bool isLower = name == lower;
        if (best.empty() || (isLower && !bestIsLower) || (isLower == bestIsLower && name < best)) {
            best = name;
            bestIsLower = isLower;
        }
    }
    ::closedir(dir);
    return best.empty() ? path : prefix + best;
}

void SyncFolder(const std::string& prefix) {
    const int fd = ::open(prefix.empty() ? "." : prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);  // the rename has happened; a folder that cannot sync changes nothing
    ::close(fd);
}

// Puts data in place of target through a temporary file beside it. old is the
// target's status when it exists: its mode and owner carry over. The file
// stays open, and so locked, until it has its final name.
bool ReplaceFile(const std::string& target, const std::string& data, const struct stat* old) {
    const size_t slash = target.rfind('/');
    const std::string prefix = slash == npos ? std::string() : target.substr(0, slash + 1);
    const std::string base = target.substr(prefix.size());
    if (base.empty()) return false;  // no name, such as the empty path of an installed copy with no home: nowhere
    // The temporary files of a write to folder/base are ".base.XXXXXX".
    const std::string stem = "." + base;
    plat::posix::RemoveDeadTemps(prefix, stem);
    std::string temp;
    const int fd = plat::posix::MakeLockedTemp(prefix, stem, temp);
    if (fd < 0) return false;

    mode_t mode = 0;
    if (old) {
        mode = old->st_mode & 07777;
        if ((old->st_uid != ::geteuid() || old->st_gid != ::getegid()) && ::fchown(fd, old->st_uid, old->st_gid) != 0) {
        }  // only root may give the file away; the content matters more
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0644 & ~mask;
    }
    bool ok = WriteAll(fd, data) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    if (ok) ok = (renameHook ? renameHook : ::rename)(temp.c_str(), target.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    ::close(fd);  // the data is on disk already: fsync said so
    if (!ok) return false;
    SyncFolder(prefix);
    return true;
}

}  // namespace

namespace plat {

namespace posix {
void SetRenameHookForTesting(RenameFn fn) { renameHook = fn; }
}  // namespace posix

size_t GetPrivateProfileString(const std::string& section, const std::string& key, const std::string& def,
                               char* buf, size_t size, const std::string& path) {
    if (!buf || size == 0) return 0;
    std::string_view result = def;
    while (!result.empty() && result.back() == ' ') result.remove_suffix(1);  // as Windows does
    std::string text;
    std::string_view value;
    if (posix::ReadRegularFile(ResolvePath(path), text) && FindValue(text, section, key, value)) result = value;

    const size_t n = Utf8CutLength(result, size - 1);
    std::memcpy(buf, result.data(), n);
    buf[n] = '\0';
    return n;
}

int GetPrivateProfileInt(const std::string& section, const std::string& key, int def, const std::string& path) {
    std::string text;
    std::string_view value;
    if (!posix::ReadRegularFile(ResolvePath(path), text) || !FindValue(text, section, key, value) || value.empty())
        return def;
    return LeadingNumber(value);
}

bool WritePrivateProfileString(const std::string& section, const std::string& key, const std::string& value,
                               const std::string& path) {
    // A value that no line can hold is not written at all: cut at its line
    // break it would read back as another value.
    std::string line;
    if (!plat::ProfileLineValue(value, line)) return false;
    // Nor under a name that would not read back as itself.
    if (!plat::ProfileNameFits(section, true) || !plat::ProfileNameFits(key, false)) return false;
    std::string target = ResolvePath(path);
    struct stat st {};
    bool exists = false;
    if (::lstat(target.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {  // write through the link to its target
            char* real = ::realpath(target.c_str(), nullptr);
            if (!real) return false;
            target = real;
            std::free(real);
            if (::stat(target.c_str(), &st) != 0) return false;
        }
        if (!S_ISREG(st.st_mode)) return false;
        exists = true;
    } else if (errno != ENOENT) {
        return false;
    }

    std::string text;
    if (exists) {
        // Opening for writing is how Windows finds a read-only file; the
        // replacement below would not notice it.
        const int fd = posix::OpenRegular(target, O_RDWR);
        if (fd < 0) return false;
        const bool ok = posix::ReadAll(fd, text);
        ::close(fd);
        if (!ok) return false;
    }
    return ReplaceFile(target, Edit(text, section, key, line), exists ? &st : nullptr);
}

}  // namespace plat
