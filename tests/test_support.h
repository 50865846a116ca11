// The GoogleTest side of the fixtures: the support library's builders and runners, with the checks
// that make a test fail when a fixture cannot be read, written or run.
#pragma once

#include "common/version.h"
#include "save/save_format.h"
#include "save/save_load.h"
#include "save/save_pack.h"
#include "support/buffers.h"
#include "support/files.h"
#include "support/save_builder.h"
#include "support/tool_runs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

// Skips the test it stands in when the suite is built with AddressSanitizer (the asan preset): the
// test runs the tool under an address-space limit (RLIMIT_AS) of at most 256 MiB, and the
// sanitizer's shadow memory alone reserves terabytes of address space, so no run could start. The
// default preset runs it.
#if defined(__SANITIZE_ADDRESS__)
#define KV_SKIP_UNDER_ADDRESS_SANITIZER()                                                                              \
    GTEST_SKIP() << "under AddressSanitizer, whose shadow memory needs more address space than the limit this test "   \
                    "sets; the default preset runs it"
#else
#define KV_SKIP_UNDER_ADDRESS_SANITIZER() static_cast<void>(0)
#endif

namespace kvtest {

using kv::Bytes;
using kvsupport::buildSave;
using kvsupport::ByteOrder;
using kvsupport::consoleText;
using kvsupport::describeArgs;
using kvsupport::describeText;
using kvsupport::kNoFill;
using kvsupport::kPathSeparator;
using kvsupport::saveFile;
using kvsupport::SaveOptions;
using kvsupport::toBytes;
using kvsupport::toString;
using kvsupport::toText;
using kvsupport::zlibStream;

// A GoogleTest name made of a row's label: ASCII letters and digits kept, every other run of bytes
// one '_'.
std::string paramName(std::string_view label);

// Names each row of a value-parameterised test after its `name` field; a row of a combined table
// (a tuple) after the names of its parts, joined by '_'.
struct RowName {
    template <class Row>
    std::string operator()(const testing::TestParamInfo<Row>& info) const {
        return nameOf(info.param);
    }
    template <class Row>
    static std::string nameOf(const Row& row) {
        return paramName(row.name);
    }
    template <class... Rows>
    static std::string nameOf(const std::tuple<Rows...>& rows) {
        std::string name;
        // Appended piece by piece: a "_" + name temporary makes GCC 12 warn of an overlapping copy.
        std::apply([&](const auto&... row) { ((name += name.empty() ? "" : "_", name += nameOf(row)), ...); }, rows);
        return name;
    }
};

// The header a sound save of `text` carries, for the body `body`.
kv::SaveHeader headerFor(std::string_view text, const Bytes& body);

// A sound PC save, or console save as the game writes it (version 21, big-endian), of `text`.
Bytes pcSave(std::string_view text);
Bytes consoleSave(std::string_view text);

// The header words of a file read in `order`; fails the test if the file is shorter than a header.
kv::SaveHeader headerOf(const Bytes& file, ByteOrder order);

// The text inside a save file, inflated with the system zlib; fails the test if it does not inflate.
std::string textOf(const Bytes& file, ByteOrder order);

// Whole files; each fails the test when the file cannot be read or written.
Bytes readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const Bytes& bytes);
void writeFile(const std::filesystem::path& path, std::string_view text);

// Why a test that needs a permission to stop a write skips itself where it does not: root (and Wine's
// processes run by root) writes into read-only files and folders anyway, so nothing can be refused
// there; a user other than root runs the test.
inline constexpr std::string_view kRootWritesAnyway =
    "this user writes into read-only files and folders anyway, as root does, so no write can be refused "
    "here; the test runs for any other user";

// Why a test that plants a symbolic link skips itself when the link cannot be made (`error`, from
// the attempt): on Windows only an administrator or developer mode may make one, and the MinGW
// library the Windows suite is built with makes none under Wine, so there those rows are skipped;
// the Linux suite runs them.
std::string noSymbolicLink(const std::error_code& error);

// A fresh folder, removed with everything in it when the object goes. The test's working folder is
// set to it while it lives, so that tests name files the way a user in that folder would.
class ScratchDir {
public:
    ScratchDir() = default;
    const std::filesystem::path& path() const { return scratch_.path(); }
    std::filesystem::path operator/(std::string_view name) const { return scratch_ / name; }
    // Every file below the folder with its bytes, sorted by name, to see that nothing else was written
    // or changed.
    std::vector<std::pair<std::string, Bytes>> snapshot() const;

private:
    kvsupport::TempFolder scratch_;
    kvsupport::CurrentFolder here_{scratch_.path()};
};

// Runs the command line in-process with `args` after the program name; returns what it printed.
// Fails the test if the exit status is not 1. With KV_TOOL_COMMAND set in the environment (words
// such as `node build-web/KVsavetool.cjs`), this and runBinary start that command instead, and a
// run fails the test also when it prints on standard error.
std::string runTool(const std::vector<std::string>& args);

using BinaryRun = kvsupport::ToolRun;

// The built executable, named absolutely while the working folder is still the build's (on Windows
// a path without a drive letter is taken on the current drive).
const std::filesystem::path& toolPath();

// Runs the built executable in the current folder with `args`, as a user would from a console.
BinaryRun runBinary(const std::vector<std::string>& args);

// How a test runs the tool: in-process through the command line, or as the built executable.
enum class Way { InProcess, Executable };
inline void PrintTo(Way way, std::ostream* out) { *out << (way == Way::InProcess ? "in-process" : "executable"); }

// Runs the tool `way` with `args` and expects `expected` (with LF line ends) on standard output,
// nothing on standard error and exit status 1.
void expectToolRun(Way way, const std::vector<std::string>& args, const std::string& expected);

// Texts several tests share, spelled out here rather than taken from the tool: the usage text, a save
// text with the three pawn counters at 3, 12 and 7, the same text with them zeroed, and the Steam
// account line of a PC save.
inline const std::string kUsageText =
    "Kelvorn savegame tool v" KV_VERSION "\n\n"
    "usage: KVsavetool [options] savefile\n"
    "\t-u\t\tUnpacks savefile to XML.\n"
    "\t-r\t\tRepacks savefile from XML.\n"
    "\t-pc\t\tDefine PC as target platform when repacking.\n"
    "\t-console\tDefine Xbox 360/PS3 as target platform when repacking.\n"
    "\t-c\t\tConvert xbox/ps3 Talvane savefile to pc.\n\t\t\tAlso requires a pc savefile for input.\n"
    "\t\t\tex. KVTVsavetool -c KV_Savedata KVTV.sav\n";
inline const std::string kPawnText = "<class>\n\t<u32 name=\"mFavoritePawnNum\" value=\"3\"/>\n"
                                     "\t<u32 name=\"mBorrowPawnNum\" value=\"12\"/>\n"
                                     "\t<u32 name=\"mLentPawnNum\" value=\"7\"/>\n</class>\n";
inline const std::string kZeroedPawnText = "<class>\n\t<u32 name=\"mFavoritePawnNum\" value=\"0\"/>\n"
                                           "\t<u32 name=\"mBorrowPawnNum\" value=\"00\"/>\n"
                                           "\t<u32 name=\"mLentPawnNum\" value=\"0\"/>\n</class>\n";
inline const std::string kSteamLine = "<u64 name=\"mSteamID\" value=\"76561190000000042\"/>";

// The tool's error lines that tests expect, each spelled once here (LF line ends) rather than taken
// from the tool, so that a changed byte of a line fails every test that sees it.
namespace line {
inline const std::string kNotASave = "Error: Not a valid savegame.\n";
inline const std::string kTruncated = "Error: Savegame is truncated (its body runs past the end of the file).\n";
inline const std::string kDataError = "Error: Uncompress failed. Data error.\n";
inline const std::string kBufferError = "Error: Uncompress failed. Buffer error.\n";
inline const std::string kOutOfMemory = "Error: Out of memory; no file was changed.\n";
inline const std::string kNoPcSave = "Error: Neither file is a PC savegame.\n";
inline const std::string kNoConsoleSave = "Error: Neither file is a Talvane console savegame.\n";
inline const std::string kNoAccountLine = "Error: Could not find steam id or gog id in PC savegame.\n";
inline const std::string kBadFinalLine = "Error: Final line is not as expected in console savegame.\n";
inline const std::string kNoPawnKey = "Error: Failed to reset online pawn data (could not find string).\n";
inline std::string noQuotedValue(const std::string& key) {
    return "Error: Failed to reset online pawn data (no quoted value after " + key + ").\n";
}
inline std::string cannotOpenForReading(const std::string& name) {
    return "Error: Could not open file " + name + " for reading.\n";
}
inline std::string cannotOpenForWriting(const std::string& name) {
    return "Error: Could not open file " + name + " for writing.\n";
}
inline std::string cannotRead(const std::string& name) { return "Error: Could not read file " + name + ".\n"; }
inline std::string cannotWrite(const std::string& name) { return "Error: Could not write file " + name + ".\n"; }
inline std::string fileTooLarge(const std::string& name) {
    return "Error: File " + name + " is too large (4 GiB or more).\n";
}
inline std::string textTooLarge(const std::string& bytes) {
    return "Error: Text of " + bytes + " bytes is too large: its compressed form does not fit in a savegame.\n";
}
inline std::string nameTooLong(const std::string& name) {
    return "Error: The name " + name + " is too long for the names of its backups; use a shorter name.\n";
}
inline std::string cannotBackUp(const std::string& name) {
    return "Error: Could not back up file " + name + " to " + name + ".bak, so it was not changed.\n";
}
inline std::string inUse(const std::string& name) {
    return "Error: File " + name + " is in use by another program, so it was not changed.\n";
}
// A failed write whose undo failed too: the previous content is in NAME.bak.
inline std::string previousInBackup(const std::string& name) {
    return "Error: Could not write file " + name + ", nor put its previous content back: that content is in " + name +
           ".bak.\n";
}
// The same, when the oldest backup of a full chain stands under its working name NAME~kvold.
inline std::string previousInBackupOldestAside(const std::string& name) {
    return "Error: Could not write file " + name + ", nor put its previous content back: that content is in " + name +
           ".bak, and the oldest backup stands as " + name + "~kvold.\n";
}
inline std::string cannotRemoveIncomplete(const std::string& name) {
    return "Error: Could not write file " + name + ", nor remove the incomplete file.\n";
}
// The undo lines of a failed backup and of a failed write whose backups did not all move back, up to
// the first backup name they give.
inline std::string backUpUndoStopped(const std::string& name) {
    return "Error: Could not back up file " + name + ", so it was not changed, but could not move its backups back: ";
}
inline std::string writeUndoStopped(const std::string& name) {
    return "Error: Could not write file " + name + "; its previous content is back, but not all its backups: ";
}
} // namespace line

} // namespace kvtest
