// Whole-file reads, and in-place writes behind a chain of flushed backups; the system calls are
// those of os_file.h.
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

// The names of the backups of one file: NAME.bak, then NAME.bak.1 (older) to NAME.bak.9 (oldest),
// and the two names a backup has only while one is made.
struct BackupNames {
    explicit BackupNames(const std::string& path)
        : fresh(nativeName(backupNewPath(path))), dropped(nativeName(backupOldPath(path))) {
        for (std::size_t i = 0; i < chain.size(); ++i)
            chain[i] = nativeName(backupPath(path, i));
    }
    NativeName fresh;   // the new backup while it is written
    NativeName dropped; // the oldest backup while the others move, removed once they have
    std::array<NativeName, kBackupsKept> chain;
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

// True when `a` and `b`, both `size` bytes long by their sizes, hold the same bytes. Reads both
// from their start, in two halves of `buffer`.
bool sameContent(File& a, File& b, std::uint64_t size, std::span<std::uint8_t> buffer) {
    const std::span<std::uint8_t> left = buffer.first(buffer.size() / 2), right = buffer.subspan(buffer.size() / 2);
    if (!a.rewind() || !b.rewind())
        return false;
    for (std::uint64_t done = 0; done < size;) {
        const std::size_t piece = std::size_t(std::min<std::uint64_t>(size - done, left.size()));
        if (!readExactly(a, left.first(piece)) || !readExactly(b, right.first(piece)) ||
            !std::equal(left.begin(), left.begin() + std::ptrdiff_t(piece), right.begin()))
            return false;
        done += piece;
    }
    return atEnd(a) && atEnd(b);
}

// True when `file`, read from its start, holds exactly `bytes`.
bool sameContent(File& file, std::span<const std::uint8_t> bytes, std::span<std::uint8_t> buffer) {
    if (!file.rewind())
        return false;
    for (std::size_t done = 0; done < bytes.size();) {
        const std::size_t piece = std::min(bytes.size() - done, buffer.size());
        if (!readExactly(file, buffer.first(piece)) ||
            !std::equal(buffer.begin(), buffer.begin() + std::ptrdiff_t(piece), bytes.begin() + std::ptrdiff_t(done)))
            return false;
        done += piece;
    }
    return atEnd(file);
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

// Puts the new backup `names.fresh` at NAME.bak, each backup there before moving one step older
// (NAME.bak to NAME.bak.1 and on, up to the first free place; with none free, NAME.bak.9 is
// dropped). Only names move: whatever stands at a name, a link included, goes along unread. When a
// move fails, the moves made are undone and false returned, every backup as it was.
bool rotateIn(const BackupNames& names) {
    std::size_t free = 0;
    while (free < names.chain.size() && os::lookUp(names.chain[free]) != Found::Absent)
        ++free;
    // The moves, oldest first, so that each goes to a free name.
    std::array<std::pair<const NativeName*, const NativeName*>, kBackupsKept + 1> moves;
    std::size_t count = 0;
    const bool full = free == names.chain.size();
    if (full) {
        --free;
        moves[count++] = {&names.chain[free], &names.dropped};
    }
    for (std::size_t i = free; i > 0; --i)
        moves[count++] = {&names.chain[i - 1], &names.chain[i]};
    moves[count++] = {&names.fresh, &names.chain[0]};

    for (std::size_t done = 0; done < count; ++done) {
        if (!os::renameReplacing(*moves[done].first, *moves[done].second)) {
            while (done-- > 0)
                os::renameReplacing(*moves[done].second, *moves[done].first);
            return false;
        }
    }
    if (full)
        os::removeName(names.dropped);
    return true;
}

// True when a backup name stands in the way of the chain: a folder (a player's own, not moved
// about), or the target itself under a second name (a hard link, or a symbolic link to it), which
// would take the new content and be no backup.
bool chainBlocked(const BackupNames& names, const File& target) {
    return std::any_of(names.chain.begin(), names.chain.end(),
                       [&](const NativeName& name) { return os::isFolder(name) || target.isNamed(name); });
}

// Makes sure that NAME.bak holds the `size` bytes of the open `target`, and leaves `backup` open on
// it. When NAME.bak already holds exactly them, as a regular file of its own (no link, no second
// name), nothing is written or moved. Otherwise they are copied into a new file, created where
// nothing stands, given the target's permissions and flushed, and put in place by rotateIn. False
// when no backup can be made; every file is as it was then.
bool backUp(File& target, const os::FileInfo& info, const BackupNames& names, const NativeName& folder,
            std::span<std::uint8_t> buffer, File& backup) {
    // Looked at before it is opened: a FIFO there is never opened, which would release a program
    // waiting to write into it.
    if (os::lookUp(names.chain[0]) == Found::Regular &&
        backup.openExisting(names.chain[0], false, os::Links::NotFollowed) == Found::Regular) {
        const std::optional<os::FileInfo> existing = backup.info();
        if (existing && existing->links == 1 && existing->size == info.size &&
            sameContent(target, backup, info.size, buffer))
            return true;
        backup.close();
    }
    if (backup.createNew(names.fresh, 0600) != Found::Regular)
        return false;
    if (!backup.setPermissions(info.permissions) || !copyContent(target, backup, info.size, buffer) ||
        !backup.flush() || !rotateIn(names)) {
        backup.close();
        os::removeName(names.fresh);
        return false;
    }
    os::flushFolder(folder);
    return true;
}

// Opens `name` for reading and writing as it stands, or creates it where nothing stands; `created`
// tells which. Anything but a regular file is refused.
Found openOrCreate(File& file, const NativeName& name, bool& created) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Found found = os::lookUp(name);
        created = found == Found::Absent;
        if (found == Found::Regular)
            return file.openExisting(name, true);
        if (found != Found::Absent)
            return found;
        const Found made = file.createNew(name, 0666);
        if (made != Found::Exists)
            return made;
        // Another run created it in between: open it as it stands.
    }
    return Found::Failed;
}

// Waits for the lock of `file`, for at most kLockWaitMs. A file system without locks lets the run
// go on unlocked, as it would go anyway.
bool lockWaiting(File& file, os::LockKind kind) {
    for (unsigned waited = 0;; waited += kLockRetryMs) {
        if (file.tryLock(kind) != os::Lock::Busy)
            return true;
        if (waited >= kLockWaitMs)
            return false;
        os::pause(kLockRetryMs);
    }
}

} // namespace

std::string backupPath(const std::string& path, std::size_t age) {
    return age == 0 ? path + ".bak" : path + ".bak." + std::to_string(age);
}
std::string backupNewPath(const std::string& path) { return path + ".bak.new"; }
std::string backupOldPath(const std::string& path) { return path + ".bak.old"; }

bool HeldFile::open(const std::string& path, Use use, std::ostream& out) {
    path_ = path;
    use_ = use;
    size_ = read_ = 0;
    const NativeName name = nativeName(path);
    // Looked at before it is opened: a FIFO is never opened, which would release a program waiting
    // to write into it.
    writable_ =
        use == Use::Update && os::lookUp(name) == Found::Regular && file_.openExisting(name, true) == Found::Regular;
    if (!writable_ && (os::lookUp(name) != Found::Regular || file_.openExisting(name, false) != Found::Regular)) {
        out << msg::cannotOpenForReading(path);
        return false;
    }
    // Locked before the first byte is read: content read under the lock is the content a write
    // under the same lock replaces, and a lock on Windows keeps others from reading at all.
    if (!lockWaiting(file_, use == Use::Update ? os::LockKind::Exclusive : os::LockKind::Shared)) {
        file_.close();
        out << msg::fileInUse(path);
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

namespace {

// The names a write of `path` uses, made while nothing is changed yet. The lines are printed in
// pieces (see msg::Line), so that none allocates once a file has changed.
struct WriteNames {
    explicit WriteNames(const std::string& path)
        : path(path), name(nativeName(path)), folder(folderOf(path)), names(path), backup(backupPath(path, 0)) {}
    const std::string& path;
    NativeName name;
    NativeName folder;
    BackupNames names;
    std::string backup;
};

// The write of writeWholeFile once `target` is open and locked; `created` when this run made it.
bool writeLocked(File& target, bool created, const WriteNames& w, std::span<const std::uint8_t> bytes,
                 std::ostream& out) {
    const std::string& path = w.path;
    const NativeName& name = w.name;
    const NativeName& folder = w.folder;
    const BackupNames& names = w.names;
    const std::string& backup = w.backup;
    Bytes buffer(created ? 0 : 2 * kPiece);

    // What a run killed while it made a backup left; no other run is at this file now.
    os::removeName(names.fresh);
    os::removeName(names.dropped);

    File previous; // the backup that holds the previous content, for an undo
    os::FileInfo info;
    if (!created) {
        const std::optional<os::FileInfo> found = target.info();
        if (!found || found->size > std::numeric_limits<std::size_t>::max()) {
            out << msg::backupFailed(path, backup);
            return false;
        }
        info = *found;
        // The file holds the new content already: nothing to back up, nothing to write.
        if (info.size == bytes.size() && sameContent(target, bytes, buffer)) {
            if (target.flush())
                return true;
            out << msg::cannotWrite(path);
            return false;
        }
        if (chainBlocked(names, target) || !backUp(target, info, names, folder, buffer, previous)) {
            out << msg::backupFailed(path, backup);
            return false;
        }
    }

    if (target.rewind() && target.write(bytes) && target.resize(bytes.size()) && target.flush()) {
        target.close();
        if (created)
            os::flushFolder(folder);
        return true;
    }

    // The write failed: put back what was there.
    if (created) {
        target.close();
        if (os::removeName(name))
            out << msg::cannotWrite(path);
        else
            out << msg::writeFailedNotRemoved(path);
        return false;
    }
    if (copyContent(previous, target, info.size, buffer) && target.flush())
        out << msg::cannotWrite(path);
    else
        out << msg::writeFailedBackupKept(path, backup);
    return false;
}

} // namespace

bool writeWholeFile(const std::string& path, std::span<const std::uint8_t> bytes, std::ostream& out) {
    const WriteNames names(path);
    File target;
    bool created = false;
    if (openOrCreate(target, names.name, created) != Found::Regular) {
        out << msg::cannotOpenForWriting(path);
        return false;
    }
    if (!lockWaiting(target, os::LockKind::Exclusive)) {
        out << msg::fileInUse(path);
        return false;
    }
    return writeLocked(target, created, names, bytes, out);
}

bool writeWholeFile(HeldFile& target, std::span<const std::uint8_t> bytes, std::ostream& out) {
    const WriteNames names(target.path_);
    if (target.use_ != Use::Update || !target.writable_ || !target.file_.isOpen()) {
        out << msg::cannotOpenForWriting(target.path_);
        return false;
    }
    return writeLocked(target.file_, false, names, bytes, out);
}

} // namespace kv
