// The system calls of a log written by strace -f -y, for tests that check the order of a run's
// writes, flushes and renames: each call parsed into the fields those checks read, and searches over
// the calls by position.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kvsupport {

// One system call of a trace: its name, the file its first argument (a descriptor) is open on,
// the file an open gave or a rename made, the text written for a write, and whether it succeeded.
struct Call {
    std::string name;
    std::string file;     // what the descriptor argument names, as strace -y shows it
    std::string made;     // openat: the file opened; rename*: the new name; unlink*: the name removed
    std::string named;    // openat: the name as the tool gave it
    int fd = -1;          // the descriptor argument, or the descriptor an openat gave
    bool creates = false; // openat with O_CREAT
    std::string data;     // write: the bytes written, as far as strace shows them
    bool failed = false;
    std::string line; // the trace line, for failure messages
};

// The calls of `log` in order. A line without a whole call (an unfinished call, or the line that
// resumes one) or of another kind is left out. A rename's new name, and the name an unlink removes,
// is made absolute against the folder its call names, else against `folder`, the working folder of
// the traced run.
std::vector<Call> parseTrace(const std::string& log, const std::filesystem::path& folder);

// Kinds of call: a flush of a file to disk, and a change of a file's bytes or size.
bool isFlush(const Call& call);
bool isChange(const Call& call);

// The trace lines of the calls on files below `folder` and on standard output, each on a line of
// its own, for failure messages.
std::string shown(const std::vector<Call>& calls, const std::filesystem::path& folder);

// No position: what a search that finds no call gives.
constexpr std::size_t kNoCall = std::size_t(-1);

using CallMatch = std::function<bool(const Call&)>;

// The position of the first (or the last) call at `from` or after and before `to` that `matches`,
// or kNoCall.
std::size_t firstCall(const std::vector<Call>& calls, const CallMatch& matches, std::size_t from = 0,
                      std::size_t to = kNoCall);
std::size_t lastCall(const std::vector<Call>& calls, const CallMatch& matches, std::size_t from = 0,
                     std::size_t to = kNoCall);

// Whether a flush of a file that `on` matches comes at `from` or after and before `to`.
bool flushedBetween(const std::vector<Call>& calls, const CallMatch& on, std::size_t from, std::size_t to);

} // namespace kvsupport
