// Process-wide settings the tool needs before it touches a file.
#pragma once

namespace kv {

// Makes a write beyond the file-size limit (`ulimit -f`) fail as a write error that the tool reports
// and undoes, rather than ending the process in the middle of it, and a message written to a closed
// pipe fail as a lost line rather than end the process with a signal's status: SIGXFSZ and SIGPIPE
// are ignored on POSIX systems. Windows has neither; there it does nothing.
void prepareProcess();

} // namespace kv
