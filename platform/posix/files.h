// Reading files on POSIX systems without waiting on what is not a file.
#pragma once

#include <cstddef>
#include <string>

namespace plat::posix {

// Opens path with access (O_RDONLY, O_RDWR) without waiting on it (a FIFO
// would block an ordinary open for as long as nobody writes to it) and only
// when it is a regular file: the name is looked at before anything opens it,
// and the open file again, which is what every later read goes through.
// -1 for anything else.
int OpenRegular(const std::string& path, int access);

// The content of the regular file open at fd from where it stands to its
// end, read into one buffer of the file's size (one more read sees whether
// it grew meanwhile); a file that shrinks meanwhile gives the bytes it still
// had. False on an error, and when the file holds more than limit bytes: one
// whose size says so is not read, and of any other at most limit + 1 bytes
// are read, whatever its size said.
bool ReadAll(int fd, std::string& out, size_t limit = std::string::npos - 1);

// OpenRegular(path, O_RDONLY), then ReadAll: one open and one pass over the
// file, so that what is read is one file's bytes, even if the name is given
// to another file meanwhile.
bool ReadRegularFile(const std::string& path, std::string& out, size_t limit = std::string::npos - 1);

}  // namespace plat::posix
