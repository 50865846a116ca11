// A lock of a whole file held by the test, through the system's own locking calls.
#include "held_lock.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace kvtest {

HeldLock::HeldLock(const std::filesystem::path& path, bool shared) {
#ifdef _WIN32
    handle_ = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    // The zeroed offset and the two MAXDWORD length halves make the locked range start at byte 0
    // and cover the whole file.
    OVERLAPPED whole{};
    const DWORD kind = shared ? 0 : LOCKFILE_EXCLUSIVE_LOCK;
    held_ = handle_ != INVALID_HANDLE_VALUE &&
            LockFileEx(handle_, kind | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole);
#else
    // Without O_CREAT a missing file fails the open, and held_ is false. flock ties the lock to
    // the open file, so O_CLOEXEC keeps a program the test starts from inheriting a descriptor
    // that would hold the lock past release().
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    held_ = fd_ >= 0 && ::flock(fd_, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0;
#endif
}

bool HeldLock::rewrite(const kv::Bytes& bytes) {
#ifdef _WIN32
    LARGE_INTEGER start{};
    DWORD wrote = 0;
    return SetFilePointerEx(handle_, start, nullptr, FILE_BEGIN) &&
           WriteFile(handle_, bytes.data(), DWORD(bytes.size()), &wrote, nullptr) && wrote == bytes.size() &&
           SetEndOfFile(handle_);
#else
    // Cut last: 10 bytes written over 30 would otherwise leave 20 old ones behind them.
    return ::lseek(fd_, 0, SEEK_SET) == 0 && ::write(fd_, bytes.data(), bytes.size()) == ssize_t(bytes.size()) &&
           ::ftruncate(fd_, off_t(bytes.size())) == 0;
#endif
}

void HeldLock::release() {
#ifdef _WIN32
    if (handle_ != INVALID_HANDLE_VALUE)
        CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
#else
    if (fd_ >= 0)
        ::close(fd_);
    // Forgetting the descriptor makes a second call, such as the destructor's after an explicit
    // release, close nothing.
    fd_ = -1;
#endif
}

} // namespace kvtest
