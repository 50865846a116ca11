// Process-wide settings the tool needs before it touches a file.
#pragma once

namespace kv {

// Makes a write beyond the file-size limit (`ulimit -f`) fail as a write error that the tool reports
// and undoes, rather than ending the process in the middle of it: SIGXFSZ is ignored on POSIX
// systems. Windows has no such limit; there it does nothing.
void prepareProcess();

} // namespace kv
