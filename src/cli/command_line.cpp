// The argument scan, the resolution rules and the dispatch to one command.
#include "cli/command_line.h"

#include "common/ascii.h"
#include "common/messages.h"
#include "edits/convert.h"
#include "edits/pawn_reset.h"
#include "platform/native_path.h"
#include "save/save_load.h"
#include "save/save_pack.h"

#include <filesystem>
#include <initializer_list>
#include <new>
#include <string_view>
#include <system_error>

namespace kv {
namespace {

// Whether `argument` is one of `words`, ASCII case ignored.
bool isAnyOf(std::string_view argument, std::initializer_list<std::string_view> words) {
    for (std::string_view word : words)
        if (equalsIgnoreAsciiCase(argument, word))
            return true;
    return false;
}

void printUsage(std::ostream& out) {
    for (std::string_view piece : msg::kUsage)
        out << piece;
}

// The command that runs for the scanned arguments, or None when the usage text is printed instead.
// A conversion for console is refused before its paths are looked at, so it stays Convert.
Command resolvedCommand(const ScannedArguments& args) {
    Command command = args.command;
    if (command == Command::None && args.firstPath) {
        const std::string_view extension = fileExtension(*args.firstPath);
        if (args.secondPath)
            command = Command::Convert;
        else if (isAnyOf(extension, {"txt", "xml"}))
            command = Command::Repack;
        else if (!extension.empty())
            command = Command::Unpack;
    }
    if (command == Command::Convert)
        return args.platform == TargetPlatform::Console || args.secondPath ? command : Command::None;
    return args.firstPath ? command : Command::None;
}

ScannedArguments scanAfterProgramName(std::span<const std::string> argv) {
    return scanArguments(argv.empty() ? argv : argv.subspan(1));
}

// Runs the one command the arguments resolve to, or prints the usage text.
void dispatch(std::span<const std::string> argv, std::ostream& out) {
    const ScannedArguments args = scanAfterProgramName(argv);
    switch (resolvedCommand(args)) {
    case Command::None:
        printUsage(out);
        break;
    case Command::Unpack:
        unpackSave(*args.firstPath, out);
        break;
    case Command::Repack:
        repackSave(*args.firstPath, args.platform, out);
        break;
    case Command::ResetPawns:
        resetOnlinePawns(*args.firstPath, args.platform, out);
        break;
    case Command::Convert:
        if (args.platform == TargetPlatform::Console)
            out << msg::kConvertNeedsPc;
        else
            convertConsoleSave(*args.firstPath, *args.secondPath, out);
        break;
    }
}

} // namespace

ScannedArguments scanArguments(std::span<const std::string> arguments) {
    ScannedArguments scanned;
    for (const std::string& argument : arguments) {
        if (isAnyOf(argument, {"-x", "-u", "-unpack"}))
            scanned.command = Command::Unpack;
        else if (isAnyOf(argument, {"-r", "-repack"}))
            scanned.command = Command::Repack;
        else if (isAnyOf(argument, {"-c", "-convert"}))
            scanned.command = Command::Convert;
        else if (isAnyOf(argument, {"-resetonlinepawns", "-reset"}))
            scanned.command = Command::ResetPawns;
        else if (isAnyOf(argument, {"-pc"}))
            scanned.platform = TargetPlatform::Pc;
        else if (isAnyOf(argument, {"-console"}))
            scanned.platform = TargetPlatform::Console;
        else if (!scanned.firstPath)
            scanned.firstPath = argument;
        else
            scanned.secondPath = argument;
    }
    return scanned;
}

std::string_view fileExtension(std::string_view argument) {
    if (argument.size() < 2)
        return {};
    const std::size_t dot = argument.rfind('.', argument.size() - 2);
    return dot == std::string_view::npos ? std::string_view{} : argument.substr(dot + 1);
}

UsageShown usageShown(std::span<const std::string> argv) {
    const ScannedArguments args = scanAfterProgramName(argv);
    if (resolvedCommand(args) != Command::None)
        return UsageShown::No;
    if (!args.firstPath || args.secondPath)
        return UsageShown::NothingToRun;
    std::error_code ec;
    if (std::filesystem::is_directory(nativePath(*args.firstPath), ec))
        return UsageShown::ForAFolder;
    return args.command == Command::None ? UsageShown::ForNoExtension : UsageShown::NothingToRun;
}

int runCommandLine(std::span<const std::string> argv, std::ostream& out) {
    // Every command makes all its allocations before it changes a file (see writeWholeFile), so when
    // memory runs out, nothing has been changed yet.
    try {
        dispatch(argv, out);
    } catch (const std::bad_alloc&) {
        out << msg::kOutOfMemory;
    }
    out.flush();
    return 1;
}

} // namespace kv
