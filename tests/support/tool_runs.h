// Runs of the tool: its command line in-process, or a built program as a user starts it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kvsupport {

struct ToolRun {
    int exitStatus = -1; // -1 when the process did not exit normally
    std::string out;
    std::string err;     // always empty for a run in-process
};

// Runs the command line in-process, in the current folder, with `args` after the program name.
ToolRun runInProcess(const std::vector<std::string>& args);

// Runs `program` in the current folder with `args`, standard input empty, and collects both output
// streams. The arguments are UTF-8; on Windows they reach the program through its UTF-16 command line.
ToolRun runProgram(const std::filesystem::path& program, const std::vector<std::string>& args);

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
