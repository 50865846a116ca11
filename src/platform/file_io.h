// Whole-file reads and in-place writes behind a chain of backups: the one place that opens files.
#pragma once

#include "common/bytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace kv {

// How many earlier states of a file its backups keep: NAME.bak, then NAME.bak.1 to NAME.bak.9.
inline constexpr std::size_t kBackupsKept = 10;

// The name of the backup of `path` of age `age` (0 to kBackupsKept - 1): `path` + ".bak" for the
// latest, `path` + ".bak.1" for the one before it, and on up to ".bak.9".
std::string backupPath(const std::string& path, std::size_t age = 0);

// The tool's working names beside a file, which it gives a file only while it works and which no
// player's file is expected to have: each is the file's name with "~kv" and three letters added,
// no longer than its backups' names.
enum class Working {
    NewFile,      // `path` + "~kvnew": a new file, until it is whole and flushed and put at `path`
    NewBackup,    // `path` + "~kvbak": a new backup, until it is whole and flushed and put at NAME.bak
    OldestBackup, // `path` + "~kvold": the oldest backup, moved out of the chain, until the new content is flushed
};
std::string workingPath(const std::string& path, Working which);

// Reads the file at `path` whole. Prints one error line and returns nothing when the file cannot be
// opened, cannot be read whole, or is 4 GiB or larger. A path that names no regular file (a folder,
// a FIFO, a device) is refused with the open-failure line; its type is tested before it is opened
// and the open does not wait, so a FIFO never blocks the tool.
std::optional<UnzeroedBytes> readWholeFile(const std::string& path, std::ostream& out);

// Reads the first `size` bytes of the file at `path`, or all of it when it is shorter, so that a
// file can be told apart by its start whatever its length. Prints the lines of readWholeFile and
// returns nothing when the file cannot be opened or read, or is 4 GiB or larger.
std::optional<UnzeroedBytes> readFileHead(const std::string& path, std::size_t size, std::ostream& out);

// A test of the first bytes of a file.
using HeadTest = bool (*)(std::span<const std::uint8_t> head);

// As readWholeFile, but a file longer than `headSize` bytes is read whole only once `accepts` took
// its first `headSize` bytes; a shorter file is read whole and then tested. When `accepts` refuses,
// prints `refused` and returns nothing, so that memory and time do not grow with a file refused.
std::optional<UnzeroedBytes> readWholeFileIf(const std::string& path, std::size_t headSize, HeadTest accepts,
                                             std::string_view refused, std::ostream& out);

// Writes `bytes` as the whole content of `path`. An existing file is written in place and keeps its
// name, links and permissions; a new one appears whole or not at all. Returns true only once the
// content is flushed to disk.
//
// The file is locked from the read of its previous content to the flush of the new one; a run that
// finds it locked by another waits for at most 10 s, then prints one line and changes nothing. A file
// system without locks lets the write go on unlocked.
//
// Every name the write makes (the backups, the working names of `workingPath`) is checked against the
// longest name the file systems take before anything is created: a name too long for its backups is
// refused with one line, so that no system can cut a name short.
//
// When the file exists and its content differs from `bytes`, its previous content first becomes
// NAME.bak (see backupPath), and the backups already there each move one step older by a rename to a
// free name; with all ten there, the oldest waits under its working name until the new content is
// flushed, and only then goes. When NAME.bak already holds exactly the previous content as the file's
// own backup would (a regular file of one name, not a link, of the file's owner and no more open
// than the file), nothing moves and no backup is written; NAME.bak is given the file's permissions.
// A new backup is copied in pieces under its working name, created where nothing stands (a link
// there is never followed), given the file's permissions and flushed before any backup moves;
// whatever stands at a backup name (a link, dangling or not, included) is moved by its name, never
// written through. A file whose content is `bytes` already is left as it is (and flushed), and a
// file that did not exist gets no backup: it is written and flushed under its working name, then put
// at `path` where nothing appeared meanwhile; over a file that did appear, the write goes on as over
// any existing one.
//
// What a run killed at work left under a working name is removed, when it is a regular file of one
// name owned by this user that no run holds; nothing else at a working name, and no other name, is
// ever removed.
//
// When a write or the flush fails after that, the previous content is copied back from the backup
// and flushed, and the backups are moved back as they were (or a new file is removed); the one error
// line names the file. When the previous content cannot be put back, the line says it is in
// NAME.bak and the backups stay as they are. When a move back fails, the undo stops there, every file
// stays where it stands, and the line says which backups stand one name older.
//
// Prints one error line and returns false when the file cannot be opened for writing (also when it is
// no regular file), when the backup cannot be made (then no file is changed, every backup is as it
// was, and a partly written new backup is removed), or when the write fails. Every allocation happens
// before the first file is changed, so an out-of-memory exception never leaves a file half written.
bool writeWholeFile(const std::string& path, std::span<const std::uint8_t> bytes, std::ostream& out);

} // namespace kv
