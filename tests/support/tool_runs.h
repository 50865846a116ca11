// Runs of the tool: its command line in-process, or a built program as a user starts it.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvsupport {

struct ToolRun {
    int exitStatus = -1;   // -1 when the process did not exit normally
    int signal = 0;        // the signal that ended it, if one did (POSIX)
    bool timedOut = false; // ended by the deadline
    std::string out;
    std::string err; // always empty for a run in-process
};

// Runs the command line in-process, in the current folder, with `args` after the program name.
ToolRun runInProcess(const std::vector<std::string>& args);

// How runProgram treats the process it starts.
struct RunOptions {
    // POSIX: an RLIMIT_ resource set, soft and hard, to `limit` in the child before the program starts.
    int resource = -1;
    unsigned long long limit = 0;
    // POSIX: SIGKILL this long after the start.
    std::optional<std::chrono::microseconds> killAfter = std::nullopt;
    // Killed when it has not ended by then, against a program that blocks.
    std::chrono::milliseconds deadline{60000};
    // POSIX: standard output a pipe whose reading end is closed before the start (nothing is read).
    bool closedOutput = false;
    // Standard input, output and error (in that order) that the program starts without: closed on
    // POSIX, given no handle on Windows. What it would have printed there is not collected.
    std::array<bool, 3> closedStreams{};
    // Called with the process id once the program has started, while it runs; its output is read
    // only after this returns, so the call must not wait for the program to print much.
    std::function<void(long processId)> whileRunning;
};

// Runs `program` in the current folder with `args`, standard input empty, and collects both output
// streams. A program named without a folder is looked up on PATH. The arguments are UTF-8; on
// Windows they reach the program through its UTF-16 command line.
ToolRun runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const RunOptions& options = {});

#ifndef _WIN32
// Starts a child process, a copy of this one, that runs `child` and ends with _exit of what it
// returns (a `child` that execs a program returns only when the exec fails). Returns the child's
// process id, for waitpid, or -1 when no process can be made. Every fork of the tests and their
// helpers goes through here. `child` runs in a forked copy of the process: what it needs is made
// before the call.
long startForked(const std::function<int()>& child);
#endif

// `text` in double quotes for failure messages and test listings, with quotes, backslashes and bytes
// below 0x20 escaped ("\n", "\x00"), so that it reads on one line exactly as it is.
std::string describeText(std::string_view text);

// The words of a command line, each in brackets, for failure messages: " [-c] [a] [b]", " (none)".
// Bytes below 0x20 show as escapes ("\r", "\x01"), so that every word reads as it was given.
std::string describeArgs(const std::vector<std::string>& args);

// What a program's standard output holds when it prints `text` into a file or a pipe: the text
// itself, except on Windows, where the console streams end each line with CR LF.
std::string consoleText(std::string_view text);

// The separator a user types between folder and file: "\\" on Windows, "/" elsewhere.
#ifdef _WIN32
inline constexpr std::string_view kPathSeparator = "\\";
#else
inline constexpr std::string_view kPathSeparator = "/";
#endif

} // namespace kvsupport
