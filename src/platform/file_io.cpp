// Files held open and locked while they are read, and whole writes: a new file made under its
// working name and put in place, an existing one written behind its backups (backup_chain.h); the
// system calls are those of os_file.h.
#include "platform/file_io.h"

#include "common/messages.h"
#include "platform/native_path.h"
#include "platform/os_file.h"

#include <algorithm>
#include <limits>

namespace kv {
namespace {

using os::File;
using os::Found;
using os::NativeName;

// The rest of a file is read in pieces of this size, so that memory stays the same whatever its size.
constexpr std::size_t kPiece = std::size_t(256) << 10;

// A run that finds the file locked tries again this often, for at most this long: long enough for
// another run to write a save, short enough that a run left hanging does not hold this one forever.
constexpr unsigned kLockRetryMs = 50;
constexpr unsigned kLockWaitMs = 10000;

NativeName nativeName(const std::string& path) { return nativePath(path).native(); }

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

// Prints the line of a write whose lock was not taken: another holds it, or the lock failed.
void sayNotLocked(os::Lock lock, const std::string& path, std::ostream& out) {
    out << (lock == os::Lock::Busy ? msg::fileInUse(path) : msg::cannotOpenForWriting(path));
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
Opened openLocked(File& file, const ChainNames& names, const std::string& path, std::ostream& out) {
    const Found found = os::lookUp(names.target);
    if (found == Found::Regular) {
        if (file.openExisting(names.target, os::Access::ReadWrite) != Found::Regular) {
            out << msg::cannotOpenForWriting(path);
            return Opened::Refused;
        }
        const os::Lock lock = lockWaiting(file);
        if (lock != os::Lock::Taken) {
            sayNotLocked(lock, path, out);
            return Opened::Refused;
        }
        return Opened::Existing;
    }
    // Anything but a free name is refused: a link to nothing would have the file appear where it points.
    if (found != Found::Absent || os::lookUp(names.target, os::Links::NotFollowed) != Found::Absent) {
        out << msg::cannotOpenForWriting(path);
        return Opened::Refused;
    }
    const Found made = file.createNew(names.newFile, 0666);
    if (made == Found::Regular) {
        switch (file.tryLock()) {
        case os::Lock::Busy: // another run took it for a leftover meanwhile
            file.close();
            return Opened::Again;
        case os::Lock::Failed:
            file.close();
            os::removeName(names.newFile);
            out << msg::cannotOpenForWriting(path);
            return Opened::Refused;
        default:
            return Opened::Created;
        }
    }
    if (made == Found::Exists) {
        // Another run making the same new file holds it locked until it is in place.
        File other;
        if (os::lookUp(names.newFile, os::Links::NotFollowed) == Found::Regular &&
            other.openExisting(names.newFile, os::Access::Read, os::Links::NotFollowed) == Found::Regular &&
            other.tryLock() == os::Lock::Busy) {
            const os::Lock lock = lockWaiting(other);
            if (lock != os::Lock::Taken) {
                sayNotLocked(lock, path, out);
                return Opened::Refused;
            }
            return Opened::Again;
        }
        other.close();
        if (removeLeftover(names.newFile))
            return Opened::Again;
    }
    out << msg::cannotOpenForWriting(path);
    return Opened::Refused;
}

// True when every name a write of `path` makes fits the name-length limit; else prints the line for
// the name that does not: the open-failure line when `path` itself is too long, the backups' line
// when only the names made beside it are.
bool namesFit(const ChainNames& names, const std::string& path, std::ostream& out) {
    if (!names.targetFits())
        out << msg::cannotOpenForWriting(path);
    else if (!names.allFit())
        out << msg::nameTooLongForBackups(path);
    return names.allFit();
}

// What writeNew gave.
enum class Placed { Done, Failed, TargetAppeared };

// The stages of a write of a new file, open and locked at its working name as `made`: the content
// written and flushed, then the file put at the target's name, which must still be free. When
// something appeared there meanwhile, the new file is removed and TargetAppeared returned, so that
// the write goes on over what appeared, as over any existing file.
Placed writeNew(File& made, const ChainNames& names, const std::string& path, std::span<const std::uint8_t> bytes,
                std::ostream& out) {
    os::Moved placed = os::Moved::Failed;
    // Created empty: written from its start, it needs no cut.
    if (made.write(bytes) && made.flush()) {
        placed = os::renameToFree(names.newFile, names.target);
        if (placed == os::Moved::Done) {
            made.close();
            os::flushFolder(names.folder);
            return Placed::Done;
        }
    }
    made.close();
    const bool removed = os::removeName(names.newFile);
    if (placed == os::Moved::Taken && removed)
        return Placed::TargetAppeared;
    if (removed)
        out << msg::cannotWrite(path);
    else
        out << msg::writeFailedNotRemoved(path);
    return Placed::Failed;
}

} // namespace

bool HeldFile::open(const std::string& path, Use use, std::ostream& out) {
    path_ = path;
    use_ = use;
    size_ = read_ = 0;
    const NativeName name = nativeName(path);
    // Looked at before it is opened: a FIFO is never opened, which would release a program waiting
    // to write into it.
    const bool regular = os::lookUp(name) == Found::Regular;
    writable_ = regular && use == Use::Update && file_.openExisting(name, os::Access::ReadWrite) == Found::Regular;
    if (!writable_ && (!regular || file_.openExisting(name, os::Access::Read) != Found::Regular)) {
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
    const ChainNames names(path);
    if (!namesFit(names, path, out))
        return false;
    // A few rounds: another run at the same new file is waited for, and the file it put in place
    // is then written over as any existing file.
    for (int round = 0; round < 4; ++round) {
        File file;
        switch (openLocked(file, names, path, out)) {
        case Opened::Existing:
            return writeBehindBackups(file, names, path, bytes, out);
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
    const ChainNames names(target.path());
    if (!namesFit(names, target.path(), out))
        return false;
    os::File* file = target.forUpdate();
    if (!file) {
        out << msg::cannotOpenForWriting(target.path());
        return false;
    }
    // The first stage, open and lock, was the read's: the write goes on with the file it read.
    return writeBehindBackups(*file, names, target.path(), bytes, out);
}

} // namespace kv
