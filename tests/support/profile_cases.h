// Reader of tests/data/profile_cases.txt, the table of profile (INI) cases.
// Header-only and standard C++ only: the Linux test of our profile layer and
// the Windows test of kernel32's profile functions read the same table.
//
// The table, line by line; lines starting with '#' and empty lines are skipped:
//
//   case <name>          starts a case
//   flags <word>...      optional. linux-only: the case states a choice of our
//                        Linux layer (UTF-8 text, line breaks of LF files) that
//                        Windows need not share, so a Windows run skips it.
//                        wine-differs: Windows edits the file in place and so
//                        keeps bytes that Wine's kernel32 (which writes the whole
//                        file anew) drops or changes; Wine is expected to fail it.
//   file <text>          the file before the first step; several file lines are
//                        joined; a case without a file line starts without a file
//   read-string <section>|<key>|<default>|<size>
//   read-int <section>|<key>|<default>
//   write <section>|<key>|<value>
//                        one step each: GetPrivateProfileString(A) with a buffer
//                        that the call is told holds <size> bytes,
//                        GetPrivateProfileInt(A), WritePrivateProfileString(A)
//   returns <n>          after a step: what the call returns (the count that
//                        read-string copied, the number of read-int, 1 or 0 for
//                        a write's true or false)
//   buffer <text>        after read-string: the buffer's text up to its first NUL
//   after <text>         after a write: the whole file; several after lines are
//                        joined. Every write states it; a read leaves the file as
//                        it was (or missing).
//   end                  ends the case
//
// <text> and the fields of a step take escapes: \r, \n, \t, \s (a space), \\ and
// \xHH (one byte, two hex digits); everything else stands for itself (the table
// is UTF-8). A line may not end in a space or tab, so no blank goes unseen; write
// \s. Fields are split at '|' before the escapes are read; write \x7C for a '|'.
//
// The runner fills the read-string buffer with "kumquat", a NUL and then 0xCC
// bytes before the call and passes <size>; no byte at or past <size> may
// change. So with size 0, "buffer kumquat" states that the buffer was not
// touched.
#pragma once

#include <cstdlib>
#include <istream>
#include <string>
#include <vector>

namespace profile_cases {

enum class Op { ReadString, ReadInt, Write };

struct Step {
    Op op = Op::ReadString;
    int line = 0;
    std::string section;
    std::string key;
    std::string text;      // read-string: the default; write: the value
    long long number = 0;  // read-string: the buffer size; read-int: the default
    bool hasReturns = false;
    long long returns = 0;
    bool hasBuffer = false;
    std::string buffer;
    bool hasAfter = false;
    std::string after;
};

struct Case {
    std::string name;
    int line = 0;
    bool linuxOnly = false;
    bool wineDiffers = false;
    bool hasFile = false;
    std::string file;
    std::vector<Step> steps;
};

inline bool Unescape(const std::string& in, std::string& out) {
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '\\') {
            out += in[i];
            continue;
        }
        if (++i == in.size()) return false;
        switch (in[i]) {
            case 'r': out += '\r'; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 's': out += ' '; break;
            case '\\': out += '\\'; break;
            case 'x': {
                auto hex = [](char h) {
                    return h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                                          : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
                };
                if (i + 2 >= in.size() || hex(in[i + 1]) < 0 || hex(in[i + 2]) < 0) return false;
                out += static_cast<char>(hex(in[i + 1]) * 16 + hex(in[i + 2]));
                i += 2;
                break;
            }
            default: return false;
        }
    }
    return true;
}

inline bool ParseNumber(const std::string& s, long long& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    out = std::strtoll(s.c_str(), &end, 10);
    return *end == '\0';
}

// Reads the whole table. On a malformed line, returns false with error naming
// the line.
inline bool Parse(std::istream& in, std::vector<Case>& cases, std::string& error) {
    cases.clear();
    std::string raw;
    int lineNo = 0;
    bool open = false;
    auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(lineNo) + ": " + why;
        return false;
    };
    while (std::getline(in, raw)) {
        ++lineNo;
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();  // a checkout with CR LF
        if (raw.empty() || raw[0] == '#') continue;
        if (raw.back() == ' ' || raw.back() == '\t') return fail("ends in a blank; write \\s");
        const size_t space = raw.find(' ');
        const std::string word = raw.substr(0, space);
        const std::string rest = space == std::string::npos ? std::string() : raw.substr(space + 1);

        if (word == "case") {
            if (open) return fail("case inside a case");
            cases.emplace_back();
            cases.back().name = rest;
            cases.back().line = lineNo;
            open = true;
            continue;
        }
        if (!open) return fail("'" + word + "' outside a case");
        Case& c = cases.back();
        std::string text;
        if (word == "end") {
            if (c.steps.empty()) return fail("case without steps");
            for (const Step& s : c.steps) {
                if (!s.hasReturns) return fail("a step of '" + c.name + "' has no returns");
                if ((s.op == Op::Write) != s.hasAfter) return fail("after belongs to every write and only there");
            }
            open = false;
        } else if (word == "flags") {
            size_t pos = 0;
            while (pos <= rest.size()) {
                const size_t next = rest.find(' ', pos);
                const std::string flag = rest.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
                if (flag == "linux-only") c.linuxOnly = true;
                else if (flag == "wine-differs") c.wineDiffers = true;
                else return fail("unknown flag '" + flag + "'");
                if (next == std::string::npos) break;
                pos = next + 1;
            }
        } else if (word == "file") {
            if (!c.steps.empty()) return fail("file after the first step");
            if (!Unescape(rest, text)) return fail("bad escape");
            c.hasFile = true;
            c.file += text;
        } else if (word == "read-string" || word == "read-int" || word == "write") {
            std::vector<std::string> fields;
            size_t pos = 0;
            for (;;) {
                const size_t bar = rest.find('|', pos);
                if (!Unescape(rest.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos), text))
                    return fail("bad escape");
                fields.push_back(text);
                if (bar == std::string::npos) break;
                pos = bar + 1;
            }
            Step s;
            s.line = lineNo;
            s.op = word == "read-string" ? Op::ReadString : word == "read-int" ? Op::ReadInt : Op::Write;
            const size_t want = s.op == Op::ReadString ? 4 : 3;
            if (fields.size() != want) return fail(word + " takes " + std::to_string(want) + " fields");
            s.section = fields[0];
            s.key = fields[1];
            if (s.op == Op::ReadInt) {
                if (!ParseNumber(fields[2], s.number)) return fail("bad default");
            } else {
                s.text = fields[2];
            }
            if (s.op == Op::ReadString && (!ParseNumber(fields[3], s.number) || s.number < 0))
                return fail("bad size");
            c.steps.push_back(s);
        } else if (word == "returns" || word == "buffer" || word == "after") {
            if (c.steps.empty()) return fail(word + " before any step");
            Step& s = c.steps.back();
            if (word == "returns") {
                if (s.hasReturns || !ParseNumber(rest, s.returns)) return fail("bad returns");
                s.hasReturns = true;
            } else if (!Unescape(rest, text)) {
                return fail("bad escape");
            } else if (word == "buffer") {
                if (s.op != Op::ReadString || s.hasBuffer) return fail("buffer belongs to one read-string");
                s.hasBuffer = true;
                s.buffer = text;
            } else {
                s.hasAfter = true;
                s.after += text;
            }
        } else {
            return fail("unknown word '" + word + "'");
        }
    }
    if (open) return fail("the last case has no end");
    return true;
}

}  // namespace profile_cases
