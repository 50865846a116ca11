// Locked reads of files and in-place writes behind a chain of backups: the one place that opens files.
#pragma once

#include "common/bytes.h"
#include "platform/backup_chain.h"
#include "platform/os_file.h"

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>

namespace kv {

// What a command does with a file it reads: reads it only, or writes its new content back over it.
enum class Use { Read, Update };

// A file opened and locked for the length of one command, read on from its start by the caller: a
// save's header first, then as much more as the header says. Held for Update, the same open, locked
// file is what writeWholeFile writes into, so that no other run can change it between the read of
// its content and the write of the new one.
class HeldFile {
public:
    HeldFile() = default;
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    // Opens the file at `path` and locks it before anything of it is read: exclusively for Update,
    // shared for Read, waiting for another run's lock as writeWholeFile does. A file that cannot be
    // opened for writing is held for reading alone (with the same lock), and its write later fails
    // with the open-for-writing line. Prints one line and returns false when the file cannot be
    // opened (also when it is no regular file: its type is tested before it is opened and the open
    // does not wait, so a FIFO never blocks the tool, or when its lock fails otherwise than for a
    // file system without locks), its size read, when it is 4 GiB or larger, or when another run
    // keeps it locked for longer than a run waits.
    bool open(const std::string& path, Use use, std::ostream& out);

    // The path it was opened by, and its size when it was opened.
    const std::string& path() const { return path_; }
    std::uint64_t size() const { return size_; }

    // Reads on from where the last read ended and appends to `bytes` the next `count` bytes, or all
    // that remain of size() when fewer do. Prints the read-failure line and returns false when the
    // read fails, the file ends before its size, or (once the read reaches its size) holds more.
    bool readMore(UnzeroedBytes& bytes, std::uint64_t count, std::ostream& out);

    // Reads the rest of the file in pieces and keeps none of it, with the checks of readMore: a file
    // that cannot be read to its end is refused as one read whole would be, in little memory.
    bool readRest(std::ostream& out);

    // True when `path` names this file (the same file under a second name included).
    bool isNamed(const std::string& path) const;

    // Lets the file go, and its lock with it.
    void close() { file_.close(); }

    // The file, open for reading and writing and locked exclusively, when it is held for Update and
    // could be opened for writing; else null.
    os::File* forUpdate() { return use_ == Use::Update && writable_ && file_.isOpen() ? &file_ : nullptr; }

private:
    std::string path_;
    os::File file_;
    std::uint64_t size_ = 0;
    std::uint64_t read_ = 0;
    bool writable_ = false;
    Use use_ = Use::Read;
};

// Writes `bytes` as the whole content of `path`. An existing file is written in place and keeps its
// name, links and permissions; a new one appears whole or not at all. Returns true only once the
// content is flushed to disk.
//
// The file is locked from the read of its previous content to the flush of the new one; a run that
// finds it locked by another waits for at most 10 s, then prints one line and changes nothing. A file
// system without locks lets the write go on unlocked; any other failure of a lock refuses the write
// with the open-for-writing line. A symbolic link at `path` is followed as os::File::openExisting
// says (in a shared sticky folder, only the user's own or the folder owner's).
//
// Every name the write makes (the backups, the working names of `workingPath`) is checked against
// the longest name the file systems take before anything is created: a name too long for its backups
// is refused with one line, so that no system can cut a name short.
//
// When the file exists and its content differs from `bytes`, its previous content first becomes
// NAME.bak (see backupPath), and the backups already there each move one step older by a rename to a
// free name; with all ten there, the oldest waits under its working name until the new content is
// flushed, and only then goes. When NAME.bak already holds exactly the previous content as the file's
// own backup would (a regular file of one name, not a link, of the file's owner and no more open
// than the file), nothing moves and no backup is written; NAME.bak is given the file's permissions,
// and when it cannot be, the backup cannot be made (a second copy would hold that state twice).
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
// ever removed. The oldest backup a stopped run left aside is the exception (writeBehindBackups):
// it goes back into the chain when a chain name is free, and beside a full chain it goes only once
// the new content is flushed, in a run that changes the file or not.
//
// When a write or the flush fails after that, the previous content is copied back from the backup
// and flushed, and the backups are moved back as they were (or a new file is removed); the one error
// line names the file. When the previous content cannot be put back, the line says it is in
// NAME.bak (and, with ten backups, that the oldest stands under its working name) and the backups
// stay as they are. When a move back fails, the undo stops there, every file stays where it stands,
// and the line says which backups stand one name older.
//
// Prints one error line and returns false when the file cannot be opened for writing (also when it is
// no regular file), when the backup cannot be made (then no file is changed, every backup is as it
// was, and a partly written new backup is removed), or when the write fails. Every allocation happens
// before the first file is changed, so an out-of-memory exception never leaves a file half written.
bool writeWholeFile(const std::string& path, std::span<const std::uint8_t> bytes, std::ostream& out);

// As writeWholeFile, into the file `target` holds for Update, which stays locked from its read to
// the flush of the new content. A target held for Read, or held for reading alone, gets the
// open-for-writing line and is not changed.
bool writeWholeFile(HeldFile& target, std::span<const std::uint8_t> bytes, std::ostream& out);

} // namespace kv
