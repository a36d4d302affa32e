// The profile (INI) reader and writer of the POSIX layer. An input is
// "section\0key\0value\0other\0file": the file holds the text, the write sets
// section/key to value. A write that is refused leaves the file as it was;
// one that is made reads back as the value, and another key of the section
// reads as it did before.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz.h"
#include "platform/common/text.h"
#include "platform/platform.h"

namespace {

std::string Read(const std::string& section, const std::string& key, const std::string& path) {
    std::vector<char> buf(1 << 17);
    const size_t n = plat::GetPrivateProfileString(section, key, "", buf.data(), buf.size(), path);
    return std::string(buf.data(), n);
}

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && plat::IsProfileBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && plat::IsProfileBlank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    const std::string section = fuzz::Field(in), key = fuzz::Field(in), value = fuzz::Field(in);
    const std::string other = fuzz::Field(in);
    const std::string text(in);
    const std::string path = fuzz::Folder() + "/flurn.ini";
    fuzz::WriteFile(path, text);

    const std::string otherBefore = Read(section, other, path);
    plat::GetPrivateProfileInt(section, other, 3, path);
    if (!plat::WritePrivateProfileString(section, key, value, path)) {
        if (fuzz::ReadFile(path) != text) fuzz::Fail("a refused write changed the file");
        return 0;
    }
    if (Read(section, key, path) != value) fuzz::Fail("the value written does not read back");
    if (!plat::SameAsciiName(Trimmed(other), Trimmed(key)) && Read(section, other, path) != otherBefore)
        fuzz::Fail("a write changed another key's value");
    return 0;
}
