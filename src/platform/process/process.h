// Process-wide settings the tool needs before it touches a file.
#pragma once

namespace kv {

// Readies the process before it opens any file; returns false when it cannot, and the tool must then
// end at once (with status 1), having printed nothing.
//
// Standard input, output and error are made open: a stream the tool was started without (closed on
// POSIX, absent or no valid handle on Windows) is opened on the null device, so that no file the
// tool opens later takes its number, and a message or a runtime's complaint written to the stream
// can never land in a save or a text. It fails only when the null device cannot be opened.
//
// A write beyond the file-size limit (`ulimit -f`) then fails as a write error that the tool reports
// and undoes, rather than ending the process in the middle of it, and a message written to a closed
// pipe fails as a lost line rather than end the process with a signal's status: SIGXFSZ and SIGPIPE
// are ignored on POSIX systems (Windows has neither).
[[nodiscard]] bool prepareProcess();

} // namespace kv
