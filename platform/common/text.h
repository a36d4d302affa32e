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

}  // namespace plat
