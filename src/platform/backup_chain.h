// The chain of backups behind an in-place write: NAME.bak to NAME.bak.9, the tool's working names.
#pragma once

#include "platform/os_file.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>

namespace kv {

// How many earlier states of a file its backups keep: NAME.bak, then NAME.bak.1 to NAME.bak.9.
inline constexpr std::size_t kBackupsKept = 10;

// The name of the backup of `path` of age `age` (0 to kBackupsKept - 1): `path` + ".bak" for the
// latest, `path` + ".bak.1" for the one before it, and on up to ".bak.9".
std::string backupPath(const std::string& path, std::size_t age = 0);

// The tool's working names beside a file, which it gives a file only while it works and which no
// player's file is expected to have: each is the file's name with "~kv" and three letters added,
// no longer than its backups' names.
enum class WorkingName {
    NewFile,      // `path` + "~kvnew": a new file, until it is whole and flushed and put at `path`
    NewBackup,    // `path` + "~kvbak": a new backup, until it is whole and flushed and put at NAME.bak
    OldestBackup, // `path` + "~kvold": the oldest backup, moved out of the chain, until the new content is flushed
};
std::string workingPath(const std::string& path, WorkingName which);

// Every name a write of one file makes or moves beside it, made before anything changes: the
// target, its folder, the chain (NAME.bak, then NAME.bak.1 to NAME.bak.9, oldest) and the three
// working names, each as the system takes it and, where a line names it, as text.
struct ChainNames {
    explicit ChainNames(const std::string& path);

    // Whether the target's own name, and every other name here, fits the name-length limit.
    bool targetFits() const;
    bool allFit() const;

    os::NativeName target, folder;
    std::array<std::string, kBackupsKept> chainText;
    std::array<os::NativeName, kBackupsKept> chain;
    os::NativeName newFile, newBackup, oldestBackup; // the working names, as WorkingName tells them
    std::string oldestBackupText;
};

// Frees `name`, a working name of the tool, of what a run killed at work there left: a regular file
// of one name, owned by this user, that no run holds locked. Anything else there is left alone.
// True when the name is free.
bool removeLeftover(const os::NativeName& name);

// Writes `bytes` over the existing file `target` (open for reading and writing and locked, at
// `path`, of the names `names`) behind its chain of backups; the contract is writeWholeFile's for
// an existing file (file_io.h). First what a stopped run left at the working name of the oldest is
// settled: with all ten chain names taken it is an eleventh state, removed once the new content is
// flushed (or when the backups' moves need its name); with a chain name free it is one of the ten and
// goes back into the chain as its oldest, the backups after the free name each one name younger. A
// read that fails while the file is compared with the new content or NAME.bak with the file ends the
// run as a failed backup, so that no state is taken for another. Prints one line and returns false
// on any failure; true once the new content is flushed.
bool writeBehindBackups(os::File& target, const ChainNames& names, const std::string& path,
                        std::span<const std::uint8_t> bytes, std::ostream& out);

} // namespace kv
