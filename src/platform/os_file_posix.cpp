// The file system calls of os_file.h on POSIX descriptors.
#include "platform/os_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::os {
namespace {

// Reads and writes go in pieces no larger than this, which every system call here takes whole.
constexpr std::size_t kMaxPiece = std::size_t(1) << 30;

Found openError() {
    switch (errno) {
    case ENOENT:
        return Found::Absent;
    case EEXIST:
        return Found::Exists;
    case ELOOP:
        return Found::NotRegular; // a link where none is followed
    default:
        return Found::Failed;
    }
}

// True when the open file `fd`, of identity `opened`, is what `name` stands for now, and a link at
// `name` may be followed there: the kernel's protected_symlinks rule, kept by the tool itself so
// that a link another user planted in a shared folder never leads a write to the player's own file.
// Checked after the open, so that a name swapped between a look and the open is caught too.
bool followedAsTheKernelWould(const NativeName& name, const struct stat& opened) {
    struct stat at {};
    if (::lstat(name.c_str(), &at) != 0)
        return false;
    if (!S_ISLNK(at.st_mode))
        return at.st_dev == opened.st_dev && at.st_ino == opened.st_ino;
    struct stat reached {};
    if (::stat(name.c_str(), &reached) != 0 || reached.st_dev != opened.st_dev || reached.st_ino != opened.st_ino)
        return false;
#ifdef __EMSCRIPTEN__
    // emscripten answers user 0 for every file and process: no owner can be told apart.
    return true;
#else
    const std::filesystem::path parent = std::filesystem::path(name).parent_path();
    struct stat folder {};
    if (::stat(parent.empty() ? "." : parent.c_str(), &folder) != 0)
        return false;
    const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
    return !shared || at.st_uid == ::geteuid() || at.st_uid == folder.st_uid;
#endif
}

} // namespace

Found lookUp(const NativeName& name, Links links) {
    struct stat info {};
    if ((links == Links::Followed ? ::stat(name.c_str(), &info) : ::lstat(name.c_str(), &info)) != 0)
        return errno == ENOENT ? Found::Absent : Found::Failed;
    return S_ISREG(info.st_mode) ? Found::Regular : Found::NotRegular;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

File::~File() { close(); }

Found File::openExisting(const NativeName& name, Access access, Links links) {
    close();
    const int flags = (access == Access::ReadWrite ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC |
                      (links == Links::NotFollowed ? O_NOFOLLOW : 0);
    fd_ = ::open(name.c_str(), flags);
    if (fd_ < 0)
        return openError();
    struct stat info {};
    if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode) ||
        (links == Links::Followed && !followedAsTheKernelWould(name, info))) {
        close();
        return Found::NotRegular;
    }
    return Found::Regular;
}

Found File::createNew(const NativeName& name, std::uint32_t permissions) {
    close();
    fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode_t(permissions));
    return fd_ < 0 ? openError() : Found::Regular;
}

bool File::isOpen() const { return fd_ >= 0; }

std::optional<FileInfo> File::info() const {
    struct stat info {};
    if (::fstat(fd_, &info) != 0 || info.st_size < 0)
        return std::nullopt;
#ifdef __EMSCRIPTEN__
    // emscripten answers user 0 to every process, whoever runs it; what it creates is that user's.
    const bool mine = true;
#else
    const bool mine = info.st_uid == ::geteuid();
#endif
    return FileInfo{std::uint64_t(info.st_size), std::uint32_t(info.st_mode & 0777), std::uint64_t(info.st_nlink),
                    std::uint32_t(info.st_uid), mine};
}

std::optional<std::size_t> File::read(std::span<std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd_, bytes.data() + done, std::min(bytes.size() - done, kMaxPiece));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        done += std::size_t(got);
    }
    return done;
}

bool File::write(std::span<const std::uint8_t> bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t wrote = ::write(fd_, bytes.data() + done, std::min(bytes.size() - done, kMaxPiece));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += std::size_t(wrote);
    }
    return true;
}

bool File::rewind() { return ::lseek(fd_, 0, SEEK_SET) == 0; }

bool File::resize(std::uint64_t size) {
    int rc;
    do
        rc = ::ftruncate(fd_, off_t(size));
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool File::flush() {
    int rc;
    do
        rc = ::fsync(fd_);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool File::setPermissions(std::uint32_t permissions) { return ::fchmod(fd_, mode_t(permissions)) == 0; }

Lock File::tryLock(LockKind kind) {
    int rc;
    do
        rc = ::flock(fd_, (kind == LockKind::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc == 0)
        return Lock::Taken;
    switch (errno) {
    case EWOULDBLOCK:
        return Lock::Busy;
    case ENOLCK:
    case EOPNOTSUPP:
#if ENOTSUP != EOPNOTSUPP
    case ENOTSUP:
#endif
        return Lock::Unsupported;
    default:
        return Lock::Failed;
    }
}

bool File::isNamed(const NativeName& name) const {
    struct stat a {
    }, b{};
    return ::stat(name.c_str(), &a) == 0 && ::fstat(fd_, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void File::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool isFolder(const NativeName& name) {
    struct stat info {};
    return ::lstat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

Moved renameToFree(const NativeName& from, const NativeName& to) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return Moved::Done;
    if (errno == EEXIST)
        return Moved::Taken;
    // EINVAL or ENOSYS: a file system or kernel without the flag, so the name is looked at, then renamed.
    if (errno != EINVAL && errno != ENOSYS)
        return Moved::Failed;
#endif
    struct stat info {};
    if (::lstat(to.c_str(), &info) == 0)
        return Moved::Taken;
    if (errno != ENOENT)
        return Moved::Failed;
    return ::rename(from.c_str(), to.c_str()) == 0 ? Moved::Done : Moved::Failed;
}

bool removeName(const NativeName& name) { return ::unlink(name.c_str()) == 0 || errno == ENOENT; }

void flushFolder(const NativeName& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

void pause(unsigned milliseconds) {
    timespec wait{time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
    while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

} // namespace kv::os
