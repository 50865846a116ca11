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

// Waits for the exclusive lock of `file`, for at most kLockWaitMs. A file system without locks
// lets the write go on unlocked, as it would go anyway.
bool lockWaiting(File& file) {
    for (unsigned waited = 0;; waited += kLockRetryMs) {
        if (file.tryLock() != os::Lock::Busy)
            return true;
        if (waited >= kLockWaitMs)
            return false;
        os::pause(kLockRetryMs);
    }
}

// Opens `path` for reading and returns its size; prints one error line and returns nothing when it
// cannot be opened or its size read, or it is 4 GiB or larger.
std::optional<std::uint64_t> openForReading(File& file, const std::string& path, std::ostream& out) {
    const NativeName name = nativeName(path);
    if (os::lookUp(name) != Found::Regular || file.openExisting(name, false) != Found::Regular) {
        out << msg::cannotOpenForReading(path);
        return std::nullopt;
    }
    const std::optional<os::FileInfo> info = file.info();
    if (!info) {
        out << msg::cannotRead(path);
        return std::nullopt;
    }
    // Lengths are 32-bit throughout the format; nothing this large is a save or a save's text.
    if (info->size > std::numeric_limits<std::uint32_t>::max()) {
        out << msg::fileTooLarge(path);
        return std::nullopt;
    }
    return info->size;
}

} // namespace

std::string backupPath(const std::string& path, std::size_t age) {
    return age == 0 ? path + ".bak" : path + ".bak." + std::to_string(age);
}
std::string backupNewPath(const std::string& path) { return path + ".bak.new"; }
std::string backupOldPath(const std::string& path) { return path + ".bak.old"; }

std::optional<UnzeroedBytes> readWholeFile(const std::string& path, std::ostream& out) {
    return readWholeFileIf(path, 0, nullptr, {}, out);
}

std::optional<UnzeroedBytes> readFileHead(const std::string& path, std::size_t size, std::ostream& out) {
    File file;
    const std::optional<std::uint64_t> fileSize = openForReading(file, path, out);
    if (!fileSize)
        return std::nullopt;
    UnzeroedBytes bytes(std::size_t(std::min<std::uint64_t>(*fileSize, size)));
    if (!readExactly(file, bytes)) {
        out << msg::cannotRead(path);
        return std::nullopt;
    }
    return bytes;
}

std::optional<UnzeroedBytes> readWholeFileIf(const std::string& path, std::size_t headSize, HeadTest accepts,
                                             std::string_view refused, std::ostream& out) {
    File file;
    const std::optional<std::uint64_t> size = openForReading(file, path, out);
    if (!size)
        return std::nullopt;
    UnzeroedBytes bytes;
    // A file shorter than its head is read whole first, as any other; a longer one only up to it.
    const std::size_t head = *size > headSize ? headSize : 0;
    bytes.resize(head);
    if (!readExactly(file, bytes)) {
        out << msg::cannotRead(path);
        return std::nullopt;
    }
    if (head > 0 && !accepts(bytes)) {
        out << refused;
        return std::nullopt;
    }
    bytes.resize(std::size_t(*size));
    if (!readExactly(file, std::span(bytes).subspan(head)) || !atEnd(file)) {
        out << msg::cannotRead(path);
        return std::nullopt;
    }
    if (head == 0 && accepts && !accepts(bytes)) {
        out << refused;
        return std::nullopt;
    }
    return bytes;
}

bool writeWholeFile(const std::string& path, std::span<const std::uint8_t> bytes, std::ostream& out) {
    // Names and buffers, made while nothing is changed yet. The lines are printed in pieces (see
    // msg::Line), so that none allocates once a file has changed.
    const NativeName name = nativeName(path);
    const NativeName folder = folderOf(path);
    const BackupNames names(path);
    const std::string backup = backupPath(path, 0);

    File target;
    bool created = false;
    if (openOrCreate(target, name, created) != Found::Regular) {
        out << msg::cannotOpenForWriting(path);
        return false;
    }
    if (!lockWaiting(target)) {
        out << msg::fileInUse(path);
        return false;
    }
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

} // namespace kv
