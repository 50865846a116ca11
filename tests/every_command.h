// The commands that write a file, shared by the suites that run every command over a scenario (the
// backups, the kills, the failing writes, the traced runs): each command's arguments, the file it
// writes and its success line given once, the rows built over them, and the folder helpers they use.
#pragma once

#include "test_support.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvtest {

// A folder's files by name with their bytes.
using Files = std::map<std::string, Bytes>;

// A command as a player types it: its arguments, the file it writes and the line it prints when done.
struct Command {
    std::vector<std::string> args;
    std::string target;
    std::string success;

    // Whether the target is one of the arguments: a file the command reads and writes back, rather
    // than one it may make anew.
    bool targetIsInput() const;
};

// unpack game.sav, repack game.sav.xml, repack -r over the text itself (slot.dat), reset game.sav,
// and convert KV_Savedata onto KVTV.sav. Inline, so that each is made before the rows that a suite's
// file builds from it while the program starts (rows in another file than a plain global would be
// built from a command not yet made, as MinGW's start order shows).
inline const Command kUnpack{{"game.sav"}, "game.sav.xml", "Unpacked save to game.sav.xml\n"};
inline const Command kRepack{{"game.sav.xml"}, "game.sav", "Repacked save to game.sav\n"};
inline const Command kRepackInPlace{{"-r", "slot.dat"}, "slot.dat", "Repacked save to slot.dat\n"};
inline const Command kReset{{"-reset", "game.sav"}, "game.sav", "Successfully reset online pawn data in game.sav\n"};
inline const Command kConvert{{"-c", "KV_Savedata", "KVTV.sav"}, "KVTV.sav", "Converted save to KVTV.sav\n"};

// A row of an every-command table: a command over a scenario, named for both (its GoogleTest name,
// through RowName). Fields after `files` are read by the suites that need them.
struct CommandRow : Command {
    const char* name;
    Files (*files)();             // the folder before the run, built when the test runs
    Bytes (*written)() = nullptr; // what the command writes at its target, where a suite checks it
    std::size_t backups = 1;      // backups of the target made before each run (the kill suite)
};

inline void PrintTo(const CommandRow& row, std::ostream* os) { *os << row.name; }

// A game text with the three pawn counters at 3, 12 and 0 and at least `filler` bytes of other
// values before its end: sizes from a line to a full-sized save.
std::string gameText(std::size_t filler = 0);

// The text of a PC save that holds only its account line: the save convert takes the line from.
inline const std::string kAccountText = "<class>\n\t" + kSteamLine + "\n</class>\n";

// A sound save that ends where its body ends, so that it is small beside the 524,288 bytes the tool
// writes (readers take such a file).
Bytes shortSave(const std::string& text, ByteOrder order);

// Writes each of `files` into `dir`; fails the test when one cannot be written.
void writeAll(const std::filesystem::path& dir, const Files& files);

// Every file directly in `dir` with its bytes.
Files filesIn(const std::filesystem::path& dir);

// The name of the backup of `target` of age `age`: NAME.bak, then NAME.bak.1 to NAME.bak.9.
std::string backupName(const std::string& target, std::size_t age);

// The backups of `target` in `dir` that exist, latest first, with their bytes: NAME.bak,
// NAME.bak.1 to NAME.bak.9, and last NAME~kvold, the oldest on its way out while a run works.
std::vector<std::pair<std::string, Bytes>> backupsOf(const std::filesystem::path& dir, const std::string& target);

// A game text with the three pawn counters at the values given, as the tool reads and writes them.
std::string counters(const std::string& favorite, const std::string& borrow, const std::string& lent);

// Bytes of at least `size` that a text-mode write or a partial copy would spoil: the tag, then line
// ends, zero bytes and high bytes.
Bytes junk(std::string_view tag, std::size_t size);

// The game text of the ordinary scenario rows, the same with the counters zeroed as reset writes
// it, and the console text converted with the account line of kAccountText.
const std::string& ordinaryText();
const std::string& ordinaryZeroedText();
const std::string& ordinaryConvertedText();

// Each command over its ordinary scenario, with what it writes: unpack, repack, repack over its own
// text, reset of a console save, convert. With `newTargetsOnly`, only the commands whose target need
// not exist. Made on the first call, so that rows built from it while the program starts find it made.
const std::vector<CommandRow>& ordinaryRows();
std::vector<CommandRow> ordinaryRows(bool newTargetsOnly);

// The ordinary rows by name; fails the test when there is none of that name.
const CommandRow& ordinaryRow(std::string_view name);

// Expects a run of the executable to have printed `printed` (LF line ends) on standard output,
// nothing on standard error, and ended with status 1; `args` go into the failure message.
void expectRun(const BinaryRun& run, const std::string& printed, const std::vector<std::string>& args);

// The tool's working names beside a file: a new file, a new backup and the oldest backup while it works.
inline const char* const kWorkingEndings[] = {"~kvnew", "~kvbak", "~kvold"};

// Expects that none of the tool's working names beside `target` in `dir` is left.
void expectNoTemporaryNames(const ScratchDir& dir, const std::string& target);

// The permissions of the file overwritten in the tests of permissions (0640).
inline constexpr std::filesystem::perms kSaveMode =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::group_read;

} // namespace kvtest
