// The program's arguments and console as the tool wants them: UTF-8 byte strings in, UTF-8 bytes out.
#pragma once

#include <string>
#include <vector>

namespace kv {

// The program's arguments, the program name first, as UTF-8 byte strings. On POSIX systems these
// are `argv` as given. On Windows they are taken from the process's UTF-16 command line, so that a
// name outside the console's code page ("Zoë", "存档") arrives whole; `argc` and `argv` are unused.
std::vector<std::string> programArguments(int argc, char** argv);

// Prepares standard output for the tool's UTF-8 messages. On Windows, when standard output is a
// console window, its output code page is set to UTF-8 until the process ends; a file or a pipe
// receives the bytes as they are. Elsewhere it does nothing.
void useUtf8Console();

} // namespace kv
