// Process services of the POSIX backends that need something from main().
#pragma once

namespace plat::posix {

// Keeps the program's arguments for CommandLine(): argv[1..] joined by
// single spaces.
void SetArguments(int argc, char** argv);

}  // namespace plat::posix
