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

} // namespace kvtest
