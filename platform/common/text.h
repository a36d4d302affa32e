// Text rules shared by the settings layer and the profile layers of every
// backend: names compare without regard to ASCII case, and a value that must
// be cut is never cut inside a UTF-8 character. Standard library only, so the
// portable core may include it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plat {

inline char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Lower-cases the ASCII letters of text; other bytes stay as they are.
inline std::string AsciiLower(std::string text) {
    for (char& c : text) c = AsciiLower(c);
    return text;
}

inline bool SameAsciiName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

// How many bytes of text to keep when at most max fit: max itself, or less so
// that the cut does not fall inside a character (a character has at most
// three continuation bytes 10xxxxxx after its first byte).
inline size_t Utf8CutLength(std::string_view text, size_t max) {
    if (text.size() <= max) return text.size();
    size_t n = max;
    for (int back = 0; back < 3 && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80; ++back) --n;
    return n;
}

// White space as the profile readers trim it around a name or a value.
inline bool IsProfileBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n' || c == '\x1a';
}

// The text that a profile line holds for value, so that a read gives the
// value back whole; false when no line can hold it, because a CR or LF in it
// would end the line there. The readers trim white space around a value and
// strip a matching pair of quotes around it, so a value that begins or ends
// with white space, or that is itself enclosed in such a pair, goes in
// double quotes. Every other value is written as it is.
inline bool ProfileLineValue(std::string_view value, std::string& line) {
    if (value.find_first_of("\r\n") != std::string_view::npos) return false;
    const bool quotedAlready =
        value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front();
    if (!value.empty() && (IsProfileBlank(value.front()) || IsProfileBlank(value.back()) || quotedAlready)) {
        line.assign(1, '"').append(value).append(1, '"');
    } else {
        line.assign(value);
    }
    return true;
}

// Whether a profile line can hold name as a section's name (section) or a
// key's, so that a read finds it again. No name may hold a CR or LF, which
// would end its line there. A key's line splits at its first '=', and reads
// as a comment when it begins with ';' and as a section's header when it
// begins with '[' (and a ']' follows), so a key's name holds no '=' and, once
// trimmed as the readers trim it, begins with neither.
inline bool ProfileNameFits(std::string_view name, bool section) {
    if (name.find_first_of("\r\n") != std::string_view::npos) return false;
    if (section) return true;
    while (!name.empty() && IsProfileBlank(name.front())) name.remove_prefix(1);
    return name.find('=') == std::string_view::npos && (name.empty() || (name.front() != ';' && name.front() != '['));
}

}  // namespace plat
