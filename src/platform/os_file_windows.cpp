// The file system calls of os_file.h on Windows handles.
#include "platform/os_file.h"

#include <algorithm>

#include <windows.h>

namespace kv::os {
namespace {

// Reads and writes go in pieces no larger than this, which every call here takes whole.
constexpr std::size_t kMaxPiece = std::size_t(1) << 30;

// Every handle lets others read, write, rename and delete: the lock (tryLock) is what keeps two
// runs apart, and a file open here can still be moved by its name, as a backup in the chain is.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Found openError(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return Found::Absent;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return Found::Exists;
    default:
        return Found::Failed;
    }
}

HANDLE asHandle(void* handle) { return static_cast<HANDLE>(handle); }

} // namespace

Found lookUp(const NativeName& name, Links links) {
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const Found found = openError(GetLastError());
        return found == Found::Absent ? Found::Absent : Found::Failed;
    }
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
        return Found::NotRegular;
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return Found::Regular;
    // The attributes are those of the link itself.
    if (links == Links::NotFollowed)
        return Found::NotRegular;
    // No access asked: the handle only reads what the link reaches, whoever holds that.
    const HANDLE reached =
        CreateFileW(name.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (reached == INVALID_HANDLE_VALUE) {
        const Found found = openError(GetLastError());
        return found == Found::Absent ? Found::Absent : Found::Failed;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool regular = GetFileType(reached) == FILE_TYPE_DISK && GetFileInformationByHandle(reached, &info) &&
                         !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    CloseHandle(reached);
    return regular ? Found::Regular : Found::NotRegular;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
    }
    return *this;
}

File::~File() { close(); }

Found File::openExisting(const NativeName& name, Access wanted, Links links) {
    close();
    const DWORD access = wanted == Access::ReadWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | (links == Links::NotFollowed ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    handle_ = CreateFileW(name.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
    if (asHandle(handle_) == INVALID_HANDLE_VALUE)
        return openError(GetLastError());
    // A file reached through its links may carry a reparse point of its own (a cloud file, say) and
    // is no less a file; opened without following, a reparse point is the link itself.
    const DWORD refused = FILE_ATTRIBUTE_DIRECTORY | (links == Links::NotFollowed ? FILE_ATTRIBUTE_REPARSE_POINT : 0);
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(asHandle(handle_)) != FILE_TYPE_DISK || !GetFileInformationByHandle(asHandle(handle_), &info) ||
        (info.dwFileAttributes & refused)) {
        close();
        return Found::NotRegular;
    }
    return Found::Regular;
}

Found File::createNew(const NativeName& name, std::uint32_t) {
    close();
    handle_ = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    return asHandle(handle_) == INVALID_HANDLE_VALUE ? openError(GetLastError()) : Found::Regular;
}

bool File::isOpen() const { return asHandle(handle_) != INVALID_HANDLE_VALUE; }

std::optional<FileInfo> File::info() const {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(asHandle(handle_), &info))
        return std::nullopt;
    return FileInfo{std::uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow, 0, info.nNumberOfLinks, 0, true};
}

std::optional<std::size_t> File::read(std::span<std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD got = 0;
        const DWORD piece = DWORD(std::min(bytes.size() - done, kMaxPiece));
        if (!ReadFile(asHandle(handle_), bytes.data() + done, piece, &got, nullptr))
            return std::nullopt;
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

bool File::write(std::span<const std::uint8_t> bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        DWORD wrote = 0;
        const DWORD piece = DWORD(std::min(bytes.size() - done, kMaxPiece));
        if (!WriteFile(asHandle(handle_), bytes.data() + done, piece, &wrote, nullptr) || wrote == 0)
            return false;
        done += wrote;
    }
    return true;
}

bool File::rewind() {
    LARGE_INTEGER start{};
    return SetFilePointerEx(asHandle(handle_), start, nullptr, FILE_BEGIN) != 0;
}

bool File::resize(std::uint64_t size) {
    LARGE_INTEGER here{}, zero{}, end{};
    end.QuadPart = LONGLONG(size);
    return SetFilePointerEx(asHandle(handle_), zero, &here, FILE_CURRENT) &&
           SetFilePointerEx(asHandle(handle_), end, nullptr, FILE_BEGIN) && SetEndOfFile(asHandle(handle_)) &&
           SetFilePointerEx(asHandle(handle_), here, nullptr, FILE_BEGIN);
}

bool File::flush() { return FlushFileBuffers(asHandle(handle_)) != 0; }

// A new file takes the permissions the folder gives it, as the target did.
bool File::setPermissions(std::uint32_t) { return true; }

Lock File::tryLock(LockKind kind) {
    OVERLAPPED whole{};
    const DWORD exclusive = kind == LockKind::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0;
    if (LockFileEx(asHandle(handle_), exclusive | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole))
        return Lock::Taken;
    switch (GetLastError()) {
    case ERROR_LOCK_VIOLATION:
    case ERROR_IO_PENDING:
        return Lock::Busy;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
        return Lock::Unsupported;
    default:
        return Lock::Failed;
    }
}

namespace {

bool sameFile(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION x{}, y{};
    return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}

} // namespace

bool File::isNamed(const NativeName& name) const {
    // No access asked: only the file's identity is read, whatever it is and whoever holds it.
    const HANDLE named =
        CreateFileW(name.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE)
        return false;
    const bool same = sameFile(named, asHandle(handle_));
    CloseHandle(named);
    return same;
}

void File::close() {
    if (isOpen())
        CloseHandle(asHandle(handle_));
    handle_ = INVALID_HANDLE_VALUE;
}

bool isFolder(const NativeName& name) {
    const DWORD attributes = GetFileAttributesW(name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

Moved renameToFree(const NativeName& from, const NativeName& to) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails where anything stands at `to`.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH))
        return Moved::Done;
    return openError(GetLastError()) == Found::Exists ? Moved::Taken : Moved::Failed;
}

bool removeName(const NativeName& name) {
    if (DeleteFileW(name.c_str()))
        return true;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// NTFS journals the names themselves; a folder handle cannot be flushed without backup rights.
void flushFolder(const NativeName&) {}

void pause(unsigned milliseconds) { Sleep(milliseconds); }

} // namespace kv::os
