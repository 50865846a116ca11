// Files held open and locked while they are read, and in-place writes behind a chain of flushed
// backups; the system calls are those of os_file.h.
#include "platform/file_io.h"

#include "common/messages.h"
#include "platform/native_path.h"
#include "platform/os_file.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <limits>
#include <utility>

namespace kv {
namespace {

using os::File;
using os::Found;
using os::NativeName;

// Backups are copied and compared in pieces of this size, so that memory stays the same whatever
// the size of the file.
constexpr std::size_t kPiece = std::size_t(256) << 10;

// A run that finds the file locked tries again this often, for at most this long: long enough for
// another run to write a save, short enough that a run left hanging does not hold this one forever.
constexpr unsigned kLockRetryMs = 50;
constexpr unsigned kLockWaitMs = 10000;

NativeName nativeName(const std::string& path) { return nativePath(path).native(); }

// The folder that holds `path`, for os::flushFolder.
NativeName folderOf(const std::string& path) {
    const std::filesystem::path parent = nativePath(path).parent_path();
    return parent.empty() ? std::filesystem::path(".").native() : parent.native();
}

// The last part of `name`, in native units, for the name-length limit.
std::size_t partLength(const NativeName& name) { return std::filesystem::path(name).filename().native().size(); }

// Every name a write of one file makes or moves beside it, made before anything changes: NAME.bak,
// then NAME.bak.1 (older) to NAME.bak.9 (oldest), and the tool's three working names.
struct WriteNames {
    explicit WriteNames(const std::string& path)
        : target(nativeName(path)), folder(folderOf(path)), made(nativeName(workingPath(path, Working::NewFile))),
          fresh(nativeName(workingPath(path, Working::NewBackup))),
          droppedText(workingPath(path, Working::OldestBackup)), dropped(nativeName(droppedText)) {
        for (std::size_t i = 0; i < chain.size(); ++i) {
            chainText[i] = backupPath(path, i);
            chain[i] = nativeName(chainText[i]);
        }
        targetFits = partLength(target) <= os::kMaxNamePart;
        allFit = partLength(made) <= os::kMaxNamePart && partLength(fresh) <= os::kMaxNamePart &&
                 partLength(dropped) <= os::kMaxNamePart &&
                 std::all_of(chain.begin(), chain.end(),
                             [](const NativeName& name) { return partLength(name) <= os::kMaxNamePart; });
    }
    NativeName target, folder;
    NativeName made;  // a new file while it is written
    NativeName fresh; // a new backup while it is written
    std::string droppedText;
    NativeName dropped; // the oldest backup, once moved out of the chain, until the new content is flushed
    std::array<std::string, kBackupsKept> chainText;
    std::array<NativeName, kBackupsKept> chain;
    bool targetFits = false, allFit = false;
};

// Reads `bytes.size()` bytes from `file` where it stands; false when it cannot, or the file ends first.
bool readExactly(File& file, std::span<std::uint8_t> bytes) {
    const std::optional<std::size_t> got = file.read(bytes);
    return got && *got == bytes.size();
}

// True when `file` ends where it stands (procfs files, whose size reads 0, do not).
bool atEnd(File& file) {
    std::uint8_t beyond = 0;
    const std::optional<std::size_t> more = file.read(std::span(&beyond, 1));
    return more && *more == 0;
}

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

// Whether `a` and `b`, both `size` bytes long by their sizes, hold the same bytes. Reads both from
// their start, in two halves of `buffer`.
Compared compareContent(File& a, File& b, std::uint64_t size, std::span<std::uint8_t> buffer) {
    const std::span<std::uint8_t> left = buffer.first(buffer.size() / 2), right = buffer.subspan(buffer.size() / 2);
    if (!a.rewind() || !b.rewind())
        return Compared::Unread;
    for (std::uint64_t done = 0; done < size;) {
        const std::size_t piece = std::size_t(std::min<std::uint64_t>(size - done, left.size()));
        const Compared readA = readPiece(a, left.first(piece)), readB = readPiece(b, right.first(piece));
        if (readA == Compared::Unread || readB == Compared::Unread)
            return Compared::Unread;
        if (readA == Compared::Different || readB == Compared::Different ||
            !std::equal(left.begin(), left.begin() + std::ptrdiff_t(piece), right.begin()))
            return Compared::Different;
        done += piece;
    }
    const Compared endA = endsHere(a), endB = endsHere(b);
    return endA == Compared::Unread || endB == Compared::Unread ? Compared::Unread
           : endA == Compared::Same && endB == Compared::Same   ? Compared::Same
                                                                : Compared::Different;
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
        if (!readExactly(from, buffer.first(piece)) || !to.write(buffer.first(piece)))
            return false;
        done += piece;
    }
    return atEnd(from) && to.resize(size);
}

// The renames that put a new backup at NAME.bak: each backup there before moves one step older
// (NAME.bak to NAME.bak.1 and on, up to the first free name; with none free, NAME.bak.9 moves to
// the working name of the oldest). Each goes to a free name and replaces nothing. `done` counts the
// moves made and not undone, oldest first.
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

// Plans the moves that make room at NAME.bak for `names.fresh`. A name counts as free only when
// nothing at all stands there: a link, dangling or not, is moved as any file.
Rotation planRotation(const WriteNames& names) {
    Rotation r;
    std::size_t free = 0;
    while (free < names.chain.size() && os::lookUp(names.chain[free], os::Links::NotFollowed) != Found::Absent)
        ++free;
    r.full = free == names.chain.size();
    if (r.full) {
        --free;
        r.moves[r.count++] = {&names.chain[free], &names.dropped, &names.chainText[free]};
    }
    for (std::size_t i = free; i > 0; --i)
        r.moves[r.count++] = {&names.chain[i - 1], &names.chain[i], &names.chainText[i - 1]};
    r.moves[r.count++] = {&names.fresh, &names.chain[0], nullptr};
    return r;
}

// Makes the planned moves in order; true once all are made. When one fails, `r.done` counts those
// made, for undoRotation.
bool rotate(Rotation& r) {
    for (; r.done < r.count; ++r.done)
        if (os::renameToFree(*r.moves[r.done].from, *r.moves[r.done].to) != Found::Regular)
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
            move.fromText ? os::renameToFree(*move.to, *move.from) == Found::Regular : os::removeName(*move.to);
        if (!undone)
            return false;
    }
    return true;
}

// For the line of an undo that stopped: the name the youngest backup still moved had (NAME.bak when
// only the new backup stands), and the working name that holds the oldest, if one does.
std::string_view movedFrom(const Rotation& r, const WriteNames& names) {
    const Rotation::Move& youngest = r.moves[r.done - 1];
    return youngest.fromText ? std::string_view(*youngest.fromText) : std::string_view(names.chainText[0]);
}
std::string_view oldestAt(const Rotation& r, const WriteNames& names) {
    return r.full ? std::string_view(names.droppedText) : std::string_view();
}

// True when a backup name stands in the way of the chain: a folder (a player's own, not moved
// about; a link to a folder is a link, and moves), or the target itself under a second name (a hard
// link, or a symbolic link to it), which would take the new content and be no backup.
bool chainBlocked(const WriteNames& names, const File& target) {
    return std::any_of(names.chain.begin(), names.chain.end(),
                       [&](const NativeName& name) { return os::isFolder(name) || target.isNamed(name); });
}

// True when what stands at `name`, a working name of the tool, is what a run killed at work there
// left: a regular file of one name, owned by this user, that no run holds locked.
bool isLeftover(const NativeName& name) {
    File left;
    if (os::lookUp(name, os::Links::NotFollowed) != Found::Regular ||
        left.openExisting(name, false, os::Links::NotFollowed) != Found::Regular)
        return false;
    const std::optional<os::FileInfo> info = left.info();
    if (!info || info->links != 1 || !info->mine || !left.isNamed(name))
        return false;
    const os::Lock lock = left.tryLock();
    return lock == os::Lock::Taken || lock == os::Lock::Unsupported;
}

// Frees `name`, a working name of the tool, of a leftover (see isLeftover); anything else there is
// left alone. True when the name is free.
bool removeLeftover(const NativeName& name) {
    if (os::lookUp(name, os::Links::NotFollowed) == Found::Absent)
        return true;
    return isLeftover(name) && os::removeName(name);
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
Oldest settleOldest(const WriteNames& names, std::size_t& gap) {
    if (os::lookUp(names.dropped, os::Links::NotFollowed) == Found::Absent)
        return Oldest::None;
    if (!isLeftover(names.dropped))
        return Oldest::NotOwn;
    std::size_t free = names.chain.size();
    while (free > 0 && os::lookUp(names.chain[free - 1], os::Links::NotFollowed) != Found::Absent)
        --free;
    if (free == 0)
        return Oldest::Extra;
    for (gap = free - 1; gap + 1 < names.chain.size(); ++gap)
        if (os::renameToFree(names.chain[gap + 1], names.chain[gap]) != Found::Regular)
            return Oldest::Stranded;
    const bool back = os::renameToFree(names.dropped, names.chain[gap]) == Found::Regular;
    os::flushFolder(names.folder);
    return back ? Oldest::None : Oldest::Stranded;
}

// What backUp gave.
enum class BackedUp {
    Done,        // NAME.bak holds the previous content
    Failed,      // no backup; every file is as it was
    UndoStopped, // no backup, and backups moved aside could not all be moved back (see Rotation)
};

// Makes sure that NAME.bak holds the `info.size` bytes of the open `target`, and leaves `backup`
// open on it. When NAME.bak already holds exactly them as the file's own backup would (a regular
// file of one name, not a link, of the target's owner, no more open than the target), it is given
// the target's permissions and kept: nothing is written or moved, and `keptMode` holds the mode it
// had when that changed. A read that fails while they are compared ends the backup (Failed), so
// that no state is copied twice. Otherwise they are copied into a new file, created where nothing
// stands, given the target's permissions and flushed, and put in place by the moves of `rotation`;
// an eleventh state at the working name of the oldest (`extra`) is removed to make room only when
// the moves need that name.
BackedUp backUp(File& target, const os::FileInfo& info, const WriteNames& names, bool extra,
                std::span<std::uint8_t> buffer, File& backup, Rotation& rotation,
                std::optional<std::uint32_t>& keptMode) {
    // Looked at before it is opened: a FIFO there is never opened, which would release a program
    // waiting to write into it. A look, open or read of it that fails ends the backup.
    const Found at = os::lookUp(names.chain[0], os::Links::NotFollowed);
    const Found opened = at == Found::Regular ? backup.openExisting(names.chain[0], false, os::Links::NotFollowed) : at;
    if (opened == Found::Failed)
        return BackedUp::Failed;
    if (opened == Found::Regular) {
        const std::optional<os::FileInfo> existing = backup.info();
        if (!existing)
            return BackedUp::Failed;
        if (existing->links == 1 && existing->owner == info.owner && (existing->permissions & ~info.permissions) == 0 &&
            existing->size == info.size) {
            const Compared compared = compareContent(target, backup, info.size, buffer);
            if (compared == Compared::Unread)
                return BackedUp::Failed;
            if (compared == Compared::Same &&
                (existing->permissions == info.permissions || backup.setPermissions(info.permissions))) {
                if (existing->permissions != info.permissions)
                    keptMode = existing->permissions;
                return BackedUp::Done;
            }
        }
        backup.close();
    }
    if (backup.createNew(names.fresh, 0600) != Found::Regular)
        return BackedUp::Failed;
    if (!backup.setPermissions(info.permissions) || !copyContent(target, backup, info.size, buffer) ||
        !backup.flush()) {
        backup.close();
        os::removeName(names.fresh);
        return BackedUp::Failed;
    }
    rotation = planRotation(names);
    if ((rotation.full && extra && !os::removeName(names.dropped)) || !rotate(rotation)) {
        const bool undone = undoRotation(rotation);
        backup.close();
        os::removeName(names.fresh);
        return undone ? BackedUp::Failed : BackedUp::UndoStopped;
    }
    os::flushFolder(names.folder);
    return BackedUp::Done;
}

// Waits for the lock of `file` (exclusive unless `kind` says otherwise), for at most kLockWaitMs:
// Taken once it holds it, or when the file system has no locks (the run goes on unlocked, as it
// would go anyway); Busy when another still holds it after the wait; Failed on any other error.
os::Lock lockWaiting(File& file, os::LockKind kind = os::LockKind::Exclusive) {
    for (unsigned waited = 0;; waited += kLockRetryMs) {
        const os::Lock lock = file.tryLock(kind);
        if (lock == os::Lock::Unsupported)
            return os::Lock::Taken;
        if (lock != os::Lock::Busy || waited >= kLockWaitMs)
            return lock;
        os::pause(kLockRetryMs);
    }
}

// What openLocked gave.
enum class Opened {
    Existing, // the target, open and locked
    Created,  // a new file at the working name of a new file, open and locked
    Again,    // the names changed under it (another run at the same file): look again
    Refused,  // one line printed
};

// The first stage of a write: opens the target as it stands (following a link at its name), or,
// where nothing stands, creates a new file under the working name of a new file; and locks what it
// opened, waiting for another run that holds it. A leftover of a run killed while it made a new
// file is removed first; another run making it right now is waited for.
Opened openLocked(File& file, const WriteNames& names, const std::string& path, std::ostream& out) {
    const Found found = os::lookUp(names.target);
    if (found == Found::Regular) {
        if (file.openExisting(names.target, true) != Found::Regular) {
            out << msg::cannotOpenForWriting(path);
            return Opened::Refused;
        }
        switch (lockWaiting(file)) {
        case os::Lock::Busy:
            out << msg::fileInUse(path);
            return Opened::Refused;
        case os::Lock::Failed:
            out << msg::cannotOpenForWriting(path);
            return Opened::Refused;
        default:
            return Opened::Existing;
        }
    }
    // Anything but a free name is refused: a link to nothing would have the file appear where it points.
    if (found != Found::Absent || os::lookUp(names.target, os::Links::NotFollowed) != Found::Absent) {
        out << msg::cannotOpenForWriting(path);
        return Opened::Refused;
    }
    const Found made = file.createNew(names.made, 0666);
    if (made == Found::Regular) {
        switch (file.tryLock()) {
        case os::Lock::Busy: // another run took it for a leftover meanwhile
            file.close();
            return Opened::Again;
        case os::Lock::Failed:
            file.close();
            os::removeName(names.made);
            out << msg::cannotOpenForWriting(path);
            return Opened::Refused;
        default:
            return Opened::Created;
        }
    }
    if (made == Found::Exists) {
        // Another run making the same new file holds it locked until it is in place.
        File other;
        if (os::lookUp(names.made, os::Links::NotFollowed) == Found::Regular &&
            other.openExisting(names.made, false, os::Links::NotFollowed) == Found::Regular &&
            other.tryLock() == os::Lock::Busy) {
            switch (lockWaiting(other)) {
            case os::Lock::Busy:
                out << msg::fileInUse(path);
                return Opened::Refused;
            case os::Lock::Failed:
                out << msg::cannotOpenForWriting(path);
                return Opened::Refused;
            default:
                return Opened::Again;
            }
        }
        other.close();
        if (removeLeftover(names.made))
            return Opened::Again;
    }
    out << msg::cannotOpenForWriting(path);
    return Opened::Refused;
}

// True when every name a write of `path` makes fits the name-length limit; else prints the line for
// the name that does not: the open-failure line when `path` itself is too long, the backups' line
// when only the names made beside it are.
bool namesFit(const WriteNames& names, const std::string& path, std::ostream& out) {
    if (!names.targetFits)
        out << msg::cannotOpenForWriting(path);
    else if (!names.allFit)
        out << msg::nameTooLongForBackups(path);
    return names.targetFits && names.allFit;
}

// Writes `bytes` over the whole of the open `file` and flushes it.
bool writeFlushed(File& file, std::span<const std::uint8_t> bytes) {
    return file.rewind() && file.write(bytes) && file.resize(bytes.size()) && file.flush();
}

// The stages of a write over an existing file, open and locked as `target`: the chain checked and
// what a stopped run left at the oldest's working name settled, the previous content backed up, the
// new content written in place and flushed; when the write fails, the previous content put back and
// the backups moved back as they were.
bool writeExisting(File& target, const WriteNames& names, const std::string& path, std::span<const std::uint8_t> bytes,
                   std::ostream& out) {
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

    // The chain: the working names free of what a killed run left, the oldest it set aside put back
    // in the chain or kept as an eleventh state until the new content is flushed, no name in the way.
    std::size_t gap = 0;
    const Oldest oldest = settleOldest(names, gap);
    if (oldest == Oldest::Stranded) {
        out << msg::backupUndoStopped(path, names.chainText[gap], names.droppedText);
        return false;
    }
    const bool extra = oldest == Oldest::Extra;
    // The file holds the new content already: nothing to back up, nothing to write.
    if (unchanged == Compared::Same) {
        if (!target.flush()) {
            out << msg::cannotWrite(path);
            return false;
        }
        if (extra)
            os::removeName(names.dropped);
        return true;
    }
    removeLeftover(names.made);
    if (!removeLeftover(names.fresh) || oldest == Oldest::NotOwn || chainBlocked(names, target)) {
        out << msg::backupFailed(path, backupName);
        return false;
    }

    // Back up.
    File previous; // the backup that holds the previous content, for an undo
    Rotation rotation;
    std::optional<std::uint32_t> keptMode;
    switch (backUp(target, info, names, extra, buffer, previous, rotation, keptMode)) {
    case BackedUp::Done:
        break;
    case BackedUp::Failed:
        out << msg::backupFailed(path, backupName);
        return false;
    case BackedUp::UndoStopped:
        out << msg::backupUndoStopped(path, movedFrom(rotation, names), oldestAt(rotation, names));
        return false;
    }

    // Write; the oldest backup goes only once the new content is on disk.
    const bool oldestAside = rotation.full || extra;
    if (writeFlushed(target, bytes)) {
        target.close();
        if (oldestAside)
            os::removeName(names.dropped);
        return true;
    }

    // Undo: the previous content back and flushed, then the backups as they were.
    if (!copyContent(previous, target, info.size, buffer) || !target.flush()) {
        if (oldestAside)
            out << msg::writeFailedBackupKeptOldestAside(path, backupName, names.droppedText);
        else
            out << msg::writeFailedBackupKept(path, backupName);
        return false;
    }
    if (keptMode)
        previous.setPermissions(*keptMode);
    previous.close();
    if (!undoRotation(rotation)) {
        out << msg::writeUndoStopped(path, movedFrom(rotation, names), oldestAt(rotation, names));
        return false;
    }
    os::flushFolder(names.folder);
    out << msg::cannotWrite(path);
    return false;
}

// What writeNew gave.
enum class Placed { Done, Failed, TargetAppeared };

// The stages of a write of a new file, open and locked at its working name as `made`: the content
// written and flushed, then the file put at the target's name, which must still be free. When
// something appeared there meanwhile, the new file is removed and TargetAppeared returned, so that
// the write goes on over what appeared, as over any existing file.
Placed writeNew(File& made, const WriteNames& names, const std::string& path, std::span<const std::uint8_t> bytes,
                std::ostream& out) {
    Found placed = Found::Failed;
    if (writeFlushed(made, bytes)) {
        placed = os::renameToFree(names.made, names.target);
        if (placed == Found::Regular) {
            made.close();
            os::flushFolder(names.folder);
            return Placed::Done;
        }
    }
    made.close();
    const bool removed = os::removeName(names.made);
    if (placed == Found::Exists && removed)
        return Placed::TargetAppeared;
    if (removed)
        out << msg::cannotWrite(path);
    else
        out << msg::writeFailedNotRemoved(path);
    return Placed::Failed;
}

} // namespace

std::string backupPath(const std::string& path, std::size_t age) {
    return age == 0 ? path + ".bak" : path + ".bak." + std::to_string(age);
}
std::string workingPath(const std::string& path, Working which) {
    switch (which) {
    case Working::NewFile:
        return path + "~kvnew";
    case Working::NewBackup:
        return path + "~kvbak";
    case Working::OldestBackup:
        break;
    }
    return path + "~kvold";
}

bool HeldFile::open(const std::string& path, Use use, std::ostream& out) {
    path_ = path;
    use_ = use;
    size_ = read_ = 0;
    const NativeName name = nativeName(path);
    // Looked at before it is opened: a FIFO is never opened, which would release a program waiting
    // to write into it.
    const bool regular = os::lookUp(name) == Found::Regular;
    writable_ = regular && use == Use::Update && file_.openExisting(name, true) == Found::Regular;
    if (!writable_ && (!regular || file_.openExisting(name, false) != Found::Regular)) {
        out << msg::cannotOpenForReading(path);
        return false;
    }
    // Locked before the first byte is read: content read under the lock is the content a write
    // under the same lock replaces, and a lock on Windows keeps others from reading at all.
    const os::Lock lock = lockWaiting(file_, use == Use::Update ? os::LockKind::Exclusive : os::LockKind::Shared);
    if (lock != os::Lock::Taken) {
        file_.close();
        out << (lock == os::Lock::Busy ? msg::fileInUse(path) : msg::cannotOpenForReading(path));
        return false;
    }
    const std::optional<os::FileInfo> info = file_.info();
    if (!info) {
        file_.close();
        out << msg::cannotRead(path);
        return false;
    }
    // Lengths are 32-bit throughout the format; nothing this large is a save or a save's text.
    if (info->size > std::numeric_limits<std::uint32_t>::max()) {
        file_.close();
        out << msg::fileTooLarge(path);
        return false;
    }
    size_ = info->size;
    return true;
}

bool HeldFile::readMore(UnzeroedBytes& bytes, std::uint64_t count, std::ostream& out) {
    const std::size_t piece = std::size_t(std::min(count, size_ - read_));
    const std::size_t had = bytes.size();
    bytes.resize(had + piece);
    if (!readExactly(file_, std::span(bytes).subspan(had))) {
        out << msg::cannotRead(path_);
        return false;
    }
    read_ += piece;
    if (read_ == size_ && !atEnd(file_)) {
        out << msg::cannotRead(path_);
        return false;
    }
    return true;
}

bool HeldFile::readRest(std::ostream& out) {
    UnzeroedBytes piece;
    piece.reserve(kPiece);
    while (read_ < size_) {
        piece.clear();
        if (!readMore(piece, kPiece, out))
            return false;
    }
    return true;
}

bool HeldFile::isNamed(const std::string& path) const { return file_.isNamed(nativeName(path)); }

bool writeWholeFile(const std::string& path, std::span<const std::uint8_t> bytes, std::ostream& out) {
    // Names and buffers, made while nothing is changed yet. The lines are printed in pieces (see
    // msg::Line), so that none allocates once a file has changed.
    const WriteNames names(path);
    if (!namesFit(names, path, out))
        return false;
    // A few rounds: another run at the same new file is waited for, and the file it put in place
    // is then written over as any existing file.
    for (int round = 0; round < 4; ++round) {
        File file;
        switch (openLocked(file, names, path, out)) {
        case Opened::Existing:
            return writeExisting(file, names, path, bytes, out);
        case Opened::Created:
            switch (writeNew(file, names, path, bytes, out)) {
            case Placed::Done:
                return true;
            case Placed::Failed:
                return false;
            case Placed::TargetAppeared:
                break;
            }
            break;
        case Opened::Again:
            break;
        case Opened::Refused:
            return false;
        }
    }
    out << msg::cannotOpenForWriting(path);
    return false;
}

bool writeWholeFile(HeldFile& target, std::span<const std::uint8_t> bytes, std::ostream& out) {
    const WriteNames names(target.path_);
    if (!namesFit(names, target.path_, out))
        return false;
    if (target.use_ != Use::Update || !target.writable_ || !target.file_.isOpen()) {
        out << msg::cannotOpenForWriting(target.path_);
        return false;
    }
    // The first stage, open and lock, was the read's: the write goes on with the file it read.
    return writeExisting(target.file_, names, target.path_, bytes, out);
}

} // namespace kv
