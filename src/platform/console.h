// Standard output for the tool's messages, which are UTF-8 bytes.
#pragma once

#include <cstddef>
#include <ostream>
#include <string_view>

namespace kv {

// The stream every message of a run goes to: standard output. On POSIX systems, and on Windows when
// standard output is a file or a pipe, the bytes go out as they are (on Windows in text mode, so
// that each "\n" is written as CR LF). On Windows, when standard output is a console window, the
// UTF-8 text is handed to the console as UTF-16, so that a path such as "Zoë\存档" shows as typed
// whatever the console's code page; the console's settings are left as they were.
std::ostream& messageStream();

// The length of the longest prefix of `bytes` that does not end inside a UTF-8 sequence: all of
// it, less a lead byte and its continuation bytes at the end that are fewer than the lead byte
// announces. The console writer holds such an unfinished character back until the rest arrives.
std::size_t wholeUtf8Prefix(std::string_view bytes);

} // namespace kv
