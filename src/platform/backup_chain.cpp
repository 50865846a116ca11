// The chain of flushed backups behind an in-place write, its working names, and the undo of a write
// that fails; the system calls are those of os_file.h.
#include "platform/backup_chain.h"

#include "common/bytes.h"
#include "common/messages.h"
#include "platform/native_path.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <optional>
#include <string_view>

namespace kv {
namespace {

using os::File;
using os::Found;
using os::Moved;
using os::NativeName;

// Backups are copied and compared in pieces of this size, so that memory stays the same whatever
// the size of the file.
constexpr std::size_t kPiece = std::size_t(256) << 10;

NativeName nativeName(const std::string& path) { return nativePath(path).native(); }

// Whether the last part of `name`, in native units, fits the name-length limit.
bool fits(const NativeName& name) { return std::filesystem::path(name).filename().native().size() <= os::kMaxNamePart; }

// What a comparison of contents found: a read that fails tells nothing about them, and is no difference.
enum class Compared { Same, Different, Unread };

// Reads `bytes.size()` bytes from `file` where it stands: Different when the file ends first.
Compared readPiece(File& file, std::span<std::uint8_t> bytes) {
    const std::optional<std::size_t> got = file.read(bytes);
    return !got ? Compared::Unread : *got == bytes.size() ? Compared::Same : Compared::Different;
}

// Whether `file` ends where it stands (procfs files, whose size reads 0, do not).
Compared endsHere(File& file) {
    std::uint8_t beyond = 0;
    const std::optional<std::size_t> more = file.read(std::span(&beyond, 1));
    return !more ? Compared::Unread : *more == 0 ? Compared::Same : Compared::Different;
}

// The worse of two findings: a failed read before a difference, a difference before sameness.
Compared worse(Compared a, Compared b) {
    return a == Compared::Unread || b == Compared::Unread         ? Compared::Unread
           : a == Compared::Different || b == Compared::Different ? Compared::Different
                                                                  : Compared::Same;
}

// Whether `a` and `b`, both `size` bytes long by their sizes, hold the same bytes. Reads both from
// their start, in two halves of `buffer`.
Compared compareContent(File& a, File& b, std::uint64_t size, std::span<std::uint8_t> buffer) {
    const std::span<std::uint8_t> left = buffer.first(buffer.size() / 2), right = buffer.subspan(buffer.size() / 2);
    if (!a.rewind() || !b.rewind())
        return Compared::Unread;
    for (std::uint64_t done = 0; done < size;) {
        const std::size_t piece = std::size_t(std::min<std::uint64_t>(size - done, left.size()));
        const Compared read = worse(readPiece(a, left.first(piece)), readPiece(b, right.first(piece)));
        if (read != Compared::Same)
            return read;
        if (!std::equal(left.begin(), left.begin() + std::ptrdiff_t(piece), right.begin()))
            return Compared::Different;
        done += piece;
    }
    return worse(endsHere(a), endsHere(b));
}

// Whether `file`, read from its start, holds exactly `bytes`.
Compared compareContent(File& file, std::span<const std::uint8_t> bytes, std::span<std::uint8_t> buffer) {
    if (!file.rewind())
        return Compared::Unread;
    for (std::size_t done = 0; done < bytes.size();) {
        const std::size_t piece = std::min(bytes.size() - done, buffer.size());
        if (const Compared read = readPiece(file, buffer.first(piece)); read != Compared::Same)
            return read;
        if (!std::equal(buffer.begin(), buffer.begin() + std::ptrdiff_t(piece), bytes.begin() + std::ptrdiff_t(done)))
            return Compared::Different;
        done += piece;
    }
    return endsHere(file);
}

// Copies the `size` bytes of `from`, read from its start, to `to` from its start, and cuts `to`
// there. False when a read or write fails or `from` holds more or less than `size` bytes.
bool copyContent(File& from, File& to, std::uint64_t size, std::span<std::uint8_t> buffer) {
    if (!from.rewind() || !to.rewind())
        return false;
    for (std::uint64_t done = 0; done < size;) {
        const std::size_t piece = std::size_t(std::min<std::uint64_t>(size - done, buffer.size()));
        if (readPiece(from, buffer.first(piece)) != Compared::Same || !to.write(buffer.first(piece)))
            return false;
        done += piece;
    }
    return endsHere(from) == Compared::Same && to.resize(size);
}

// Writes `bytes` over the whole of the open `file` and flushes it.
bool writeFlushed(File& file, std::span<const std::uint8_t> bytes) {
    return file.rewind() && file.write(bytes) && file.resize(bytes.size()) && file.flush();
}

// The renames that put a new backup at NAME.bak: each backup there before moves one step older
// (NAME.bak to NAME.bak.1 and on, up to the first free name; with none free, NAME.bak.9 moves to
// the working name of the oldest backup). Each goes to a free name and replaces nothing. `done`
// counts the moves made and not undone, oldest first.
struct Rotation {
    struct Move {
        const NativeName* from;
        const NativeName* to;
        const std::string* fromText; // the backup name moved from, for a line; null for the new backup
    };
    std::array<Move, kBackupsKept + 1> moves{};
    std::size_t count = 0, done = 0;
    bool full = false;
};

// Plans the moves that make room at NAME.bak for the new backup. A name counts as free only when
// nothing at all stands there: a link, dangling or not, is moved as any file.
Rotation planRotation(const ChainNames& names) {
    Rotation r;
    std::size_t free = 0;
    while (free < names.chain.size() && os::lookUp(names.chain[free], os::Links::NotFollowed) != Found::Absent)
        ++free;
    r.full = free == names.chain.size();
    if (r.full) {
        --free;
        r.moves[r.count++] = {&names.chain[free], &names.oldestBackup, &names.chainText[free]};
    }
    for (std::size_t i = free; i > 0; --i)
        r.moves[r.count++] = {&names.chain[i - 1], &names.chain[i], &names.chainText[i - 1]};
    r.moves[r.count++] = {&names.newBackup, &names.chain[0], nullptr};
    return r;
}

// Makes the planned moves in order; true once all are made. When one fails, `r.done` counts those
// made, for undoRotation.
bool rotate(Rotation& r) {
    for (; r.done < r.count; ++r.done)
        if (os::renameToFree(*r.moves[r.done].from, *r.moves[r.done].to) != Moved::Done)
            return false;
    return true;
}

// Moves back what `r` moved, youngest first, each to the name it came from, which must be free
// (the new backup is removed from NAME.bak instead). Stops at the first move it cannot undo and
// leaves every file where it stands: then `r.done` counts the moves that still stand, and false is
// returned.
bool undoRotation(Rotation& r) {
    for (; r.done > 0; --r.done) {
        const Rotation::Move& move = r.moves[r.done - 1];
        const bool undone =
            move.fromText ? os::renameToFree(*move.to, *move.from) == Moved::Done : os::removeName(*move.to);
        if (!undone)
            return false;
    }
    return true;
}

// For the line of an undo that stopped: the name the youngest backup still moved had (NAME.bak when
// only the new backup stands), and the working name that holds the oldest, if one does.
std::string_view movedFrom(const Rotation& r, const ChainNames& names) {
    const Rotation::Move& youngest = r.moves[r.done - 1];
    return youngest.fromText ? std::string_view(*youngest.fromText) : std::string_view(names.chainText[0]);
}
std::string_view oldestAt(const Rotation& r, const ChainNames& names) {
    return r.full ? std::string_view(names.oldestBackupText) : std::string_view();
}

// True when a backup name stands in the way of the chain: a folder (a player's own, not moved
// about; a link to a folder is a link, and moves), or the target itself under a second name (a hard
// link, or a symbolic link to it), which would take the new content and be no backup.
bool chainBlocked(const ChainNames& names, const File& target) {
    return std::any_of(names.chain.begin(), names.chain.end(),
                       [&](const NativeName& name) { return os::isFolder(name) || target.isNamed(name); });
}

// True when what stands at `name`, a working name of the tool, is what a run killed at work there
// left: a regular file of one name, owned by this user, that no run holds locked.
bool isLeftover(const NativeName& name) {
    File left;
    if (os::lookUp(name, os::Links::NotFollowed) != Found::Regular ||
        left.openExisting(name, os::Access::Read, os::Links::NotFollowed) != Found::Regular)
        return false;
    const std::optional<os::FileInfo> info = left.info();
    if (!info || info->links != 1 || !info->mine || !left.isNamed(name))
        return false;
    const os::Lock lock = left.tryLock();
    return lock == os::Lock::Taken || lock == os::Lock::Unsupported;
}

// What stood at the working name of the oldest backup when a write began, left by a run that
// stopped before it was done with it.
enum class Oldest {
    None,     // nothing, or a backup that is back in the chain now
    Extra,    // an eleventh state beside a full chain, to go once the new content is flushed
    NotOwn,   // something the tool cannot tell for its own leftover: never touched
    Stranded, // moving it back into the chain stopped: `gap` is the chain name left free
};

// Settles what a stopped run left at the working name of the oldest backup, before the chain is
// used. With all ten chain names taken it is an eleventh state, older than the ten, and stays until
// the new content is on disk. With a chain name free (an undo that stopped leaves one, each backup
// after it standing one name older), it is one of the ten: the backups after the last free name each
// move one name younger and it becomes the oldest, NAME.bak.9; it is never deleted. When a move fails
// the rest stay where they stand, and `gap` names the chain name still free.
Oldest settleOldest(const ChainNames& names, std::size_t& gap) {
    if (os::lookUp(names.oldestBackup, os::Links::NotFollowed) == Found::Absent)
        return Oldest::None;
    if (!isLeftover(names.oldestBackup))
        return Oldest::NotOwn;
    std::size_t free = names.chain.size();
    while (free > 0 && os::lookUp(names.chain[free - 1], os::Links::NotFollowed) != Found::Absent)
        --free;
    if (free == 0)
        return Oldest::Extra;
    for (gap = free - 1; gap + 1 < names.chain.size(); ++gap)
        if (os::renameToFree(names.chain[gap + 1], names.chain[gap]) != Moved::Done)
            return Oldest::Stranded;
    const bool back = os::renameToFree(names.oldestBackup, names.chain[gap]) == Moved::Done;
    os::flushFolder(names.folder);
    return back ? Oldest::None : Oldest::Stranded;
}

// How a backup ended.
enum class BackedUp {
    Done,        // NAME.bak holds the previous content
    Failed,      // no backup; every file is as it was
    UndoStopped, // no backup, and backups moved aside could not all be moved back (see Rotation)
};

// What backUp made: how it ended and, for an undo of the write that follows, NAME.bak open, the moves
// that made room for it, and the mode a kept NAME.bak had before it was given the file's.
struct Backup {
    BackedUp outcome = BackedUp::Failed;
    File previous;
    Rotation rotation;
    std::optional<std::uint32_t> keptMode;
};

// Makes sure that NAME.bak holds the `info.size` bytes of the open `target`. When NAME.bak already
// holds exactly them as the file's own backup would (a regular file of one name, not a link, of the
// target's owner, no more open than the target), it is given the target's permissions and kept:
// nothing is written or moved. A look at it, its open, a read that fails while it is compared or
// permissions it cannot be given end the backup (Failed), so that no state is copied twice. Otherwise they are copied
// into a new file, created where nothing stands, given the target's permissions and flushed, and put in place by the
// moves of a rotation; an eleventh state at the working name of the oldest (`extra`) is removed to
// make room only when the moves need that name.
Backup backUp(File& target, const os::FileInfo& info, const ChainNames& names, bool extra,
              std::span<std::uint8_t> buffer) {
    Backup made;
    File& backup = made.previous;
    // Looked at before it is opened: a FIFO there is never opened, which would release a program
    // waiting to write into it.
    const Found at = os::lookUp(names.chain[0], os::Links::NotFollowed);
    const Found opened =
        at == Found::Regular ? backup.openExisting(names.chain[0], os::Access::Read, os::Links::NotFollowed) : at;
    if (opened == Found::Failed)
        return made;
    if (opened == Found::Regular) {
        const std::optional<os::FileInfo> existing = backup.info();
        if (!existing)
            return made;
        if (existing->links == 1 && existing->owner == info.owner && (existing->permissions & ~info.permissions) == 0 &&
            existing->size == info.size) {
            const Compared compared = compareContent(target, backup, info.size, buffer);
            if (compared == Compared::Unread)
                return made;
            if (compared == Compared::Same) {
                // NAME.bak is the backup already: one that cannot be given the file's permissions
                // ends the backup, as a failed read does, so that no state is copied twice.
                if (existing->permissions != info.permissions && !backup.setPermissions(info.permissions))
                    return made;
                if (existing->permissions != info.permissions)
                    made.keptMode = existing->permissions;
                made.outcome = BackedUp::Done;
                return made;
            }
        }
        backup.close();
    }
    if (backup.createNew(names.newBackup, 0600) != Found::Regular)
        return made;
    if (!backup.setPermissions(info.permissions) || !copyContent(target, backup, info.size, buffer) ||
        !backup.flush()) {
        backup.close();
        os::removeName(names.newBackup);
        return made;
    }
    made.rotation = planRotation(names);
    if ((made.rotation.full && extra && !os::removeName(names.oldestBackup)) || !rotate(made.rotation)) {
        const bool undone = undoRotation(made.rotation);
        backup.close();
        os::removeName(names.newBackup);
        // The names as the line will say they stand, on disk before it.
        os::flushFolder(names.folder);
        made.outcome = undone ? BackedUp::Failed : BackedUp::UndoStopped;
        return made;
    }
    os::flushFolder(names.folder);
    made.outcome = BackedUp::Done;
    return made;
}

} // namespace

std::string backupPath(const std::string& path, std::size_t age) {
    return age == 0 ? path + ".bak" : path + ".bak." + std::to_string(age);
}

std::string workingPath(const std::string& path, WorkingName which) {
    switch (which) {
    case WorkingName::NewFile:
        return path + "~kvnew";
    case WorkingName::NewBackup:
        return path + "~kvbak";
    case WorkingName::OldestBackup:
        break;
    }
    return path + "~kvold";
}

ChainNames::ChainNames(const std::string& path)
    : target(nativeName(path)), newFile(nativeName(workingPath(path, WorkingName::NewFile))),
      newBackup(nativeName(workingPath(path, WorkingName::NewBackup))),
      oldestBackupText(workingPath(path, WorkingName::OldestBackup)) {
    const std::filesystem::path parent = nativePath(path).parent_path();
    folder = parent.empty() ? std::filesystem::path(".").native() : parent.native();
    oldestBackup = nativeName(oldestBackupText);
    for (std::size_t i = 0; i < chain.size(); ++i) {
        chainText[i] = backupPath(path, i);
        chain[i] = nativeName(chainText[i]);
    }
}

bool ChainNames::targetFits() const { return fits(target); }

bool ChainNames::allFit() const {
    return fits(target) && fits(newFile) && fits(newBackup) && fits(oldestBackup) &&
           std::all_of(chain.begin(), chain.end(), fits);
}

bool removeLeftover(const NativeName& name) {
    if (os::lookUp(name, os::Links::NotFollowed) == Found::Absent)
        return true;
    return isLeftover(name) && os::removeName(name);
}

bool writeBehindBackups(File& target, const ChainNames& names, const std::string& path,
                        std::span<const std::uint8_t> bytes, std::ostream& out) {
    const std::string_view backupName = names.chainText[0];
    Bytes buffer(2 * kPiece);
    const std::optional<os::FileInfo> found = target.info();
    if (!found || found->size > std::numeric_limits<std::size_t>::max()) {
        out << msg::backupFailed(path, backupName);
        return false;
    }
    const os::FileInfo info = *found;
    const Compared unchanged = info.size == bytes.size() ? compareContent(target, bytes, buffer) : Compared::Different;
    if (unchanged == Compared::Unread) {
        out << msg::backupFailed(path, backupName);
        return false;
    }

    // The file holds the new content already: nothing to back up, nothing to write; only what a
    // stopped run left at the oldest's working name is settled, where no chain name is in the way.
    std::size_t gap = 0;
    if (unchanged == Compared::Same) {
        if (!target.flush()) {
            out << msg::cannotWrite(path);
            return false;
        }
        switch (chainBlocked(names, target) ? Oldest::NotOwn : settleOldest(names, gap)) {
        case Oldest::Stranded:
            out << msg::backupUndoStopped(path, names.chainText[gap], names.oldestBackupText);
            return false;
        case Oldest::Extra:
            os::removeName(names.oldestBackup);
            break;
        default:
            break;
        }
        return true;
    }

    // The chain: the working names free of what a killed run left, no name in the way, and the oldest
    // a stopped run set aside put back in the chain or kept as an eleventh state until the new
    // content is flushed.
    removeLeftover(names.newFile);
    if (!removeLeftover(names.newBackup) || chainBlocked(names, target)) {
        out << msg::backupFailed(path, backupName);
        return false;
    }
    const Oldest oldest = settleOldest(names, gap);
    if (oldest == Oldest::NotOwn) {
        out << msg::backupFailed(path, backupName);
        return false;
    }
    if (oldest == Oldest::Stranded) {
        out << msg::backupUndoStopped(path, names.chainText[gap], names.oldestBackupText);
        return false;
    }
    const bool extra = oldest == Oldest::Extra;

    Backup backup = backUp(target, info, names, extra, buffer);
    switch (backup.outcome) {
    case BackedUp::Done:
        break;
    case BackedUp::Failed:
        out << msg::backupFailed(path, backupName);
        return false;
    case BackedUp::UndoStopped:
        out << msg::backupUndoStopped(path, movedFrom(backup.rotation, names), oldestAt(backup.rotation, names));
        return false;
    }

    // Write; the oldest backup goes only once the new content is on disk.
    const bool oldestAside = backup.rotation.full || extra;
    if (writeFlushed(target, bytes)) {
        target.close();
        if (oldestAside)
            os::removeName(names.oldestBackup);
        return true;
    }

    // Undo: the previous content back and flushed, then the backups as they were.
    if (!copyContent(backup.previous, target, info.size, buffer) || !target.flush()) {
        out << msg::writeFailedBackupKept(path, backupName,
                                          oldestAside ? std::string_view(names.oldestBackupText) : std::string_view());
        return false;
    }
    if (backup.keptMode)
        backup.previous.setPermissions(*backup.keptMode);
    backup.previous.close();
    if (!undoRotation(backup.rotation)) {
        out << msg::writeUndoStopped(path, movedFrom(backup.rotation, names), oldestAt(backup.rotation, names));
        return false;
    }
    os::flushFolder(names.folder);
    out << msg::cannotWrite(path);
    return false;
}

} // namespace kv
