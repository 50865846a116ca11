// The command line: which command runs on which files, for which target platform.
#pragma once

#include "platform/process/console.h"
#include "save/save_format.h"

#include <optional>
#include <ostream>
#include <span>
#include <string>

namespace kv {

enum class Command { None = 0, Unpack = 1, Repack = 2, Convert = 3, ResetPawns = 4 };

// What the arguments ask for, before the resolution rules are applied.
struct ScannedArguments {
    Command command = Command::None;
    std::optional<std::string> firstPath;
    std::optional<std::string> secondPath;
    TargetPlatform platform = TargetPlatform::Pc;
};

// Scans the arguments after the program name once, left to right: option words (ASCII case ignored)
// set the command or the platform, the last one winning; every other argument is the first path, or
// else replaces the second.
ScannedArguments scanArguments(std::span<const std::string> arguments);

// The extension of a file argument: the text after its last dot that has at least one byte after it,
// over the whole argument (directories included). Empty when there is none.
std::string_view fileExtension(std::string_view argument);

// Runs the tool on `argv` (the program name first): one command, or the usage text. Everything the
// tool reports goes to `out`. Running out of memory ends the command with one error line and no file
// changed. Returns the process exit status, which is 1 on every path.
int runCommandLine(std::span<const std::string> argv, std::ostream& out);

// Whether runCommandLine on `argv` (the program name first) prints the usage text, because the
// arguments name nothing it can run, and why: ForAFolder when the one path given names a folder
// (links followed), ForNoExtension when the one path given, with no command word, has no extension,
// NothingToRun otherwise. Reads no file; looks up the one path only when the usage text is printed.
UsageShown usageShown(std::span<const std::string> argv);

} // namespace kv
