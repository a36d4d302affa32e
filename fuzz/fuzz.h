// What the fuzz targets share: a folder for the files they write and the
// fields of an input.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace fuzz {

// A folder of this process's own: under $FLURN_FUZZ_TMP (fuzz/run puts it
// in memory, where the profile writer's syncs cost nothing), else the
// system's temporary folder. fuzz/run removes it afterwards.
inline const std::string& Folder() {
    static const std::string folder = [] {
        const char* base = std::getenv("FLURN_FUZZ_TMP");
        std::string t = std::string(base && *base ? base : "/tmp") + "/flurn-fuzz-XXXXXX";
        if (!::mkdtemp(t.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        return t;
    }();
    return folder;
}

inline void WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The next field of an input whose fields are separated by NUL bytes, taken
// off the front of rest; the last field is the rest itself.
inline std::string Field(std::string_view& rest) {
    const size_t at = rest.find('\0');
    const std::string field(rest.substr(0, at));
    rest.remove_prefix(at == std::string_view::npos ? rest.size() : at + 1);
    return field;
}

// Ends the run as a finding, with what was seen.
[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

}  // namespace fuzz
