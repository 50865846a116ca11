// The program's arguments as the tool wants them: UTF-8 byte strings.
#pragma once

#include <string>
#include <vector>

namespace kv {

// The program's arguments, the program name first, as UTF-8 byte strings. On POSIX systems these
// are `argv` as given. On Windows they are taken from the process's UTF-16 command line, so that a
// name outside the console's code page ("Zoë", "存档") arrives whole; `argc` and `argv` are unused.
std::vector<std::string> programArguments(int argc, char** argv);

} // namespace kv
