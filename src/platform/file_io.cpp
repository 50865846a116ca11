// Whole-file reads and in-place writes with a flushed backup, on POSIX descriptors or Windows handles.
#include "platform/file_io.h"

#include "common/messages.h"
#include "platform/native_path.h"

#include <filesystem>
#include <limits>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kv {
namespace {

// How a file name stands before it is opened.
enum class Found { Regular, Absent, NotRegular, Failed };

// Writes and reads go in pieces no larger than this, which every system call here takes whole.
constexpr std::size_t kMaxPiece = std::size_t(1) << 30;

#ifdef _WIN32

using NativeName = std::wstring;

Found lookUp(const NativeName& name) {
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Found::Absent : Found::Failed;
    }
    return attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE) ? Found::NotRegular : Found::Regular;
}

// An open file handle, closed when the object goes.
class File {
public:
    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() { close(); }

    // Opens a file that exists, for reading alone or for reading and writing; a handle that is no
    // disk file (a device, a pipe) is closed and counts as not regular.
    Found open(const NativeName& name, bool forWriting) {
        const DWORD access = forWriting ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
        const DWORD share = forWriting ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE;
        return adopt(CreateFileW(name.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    // Creates a file that must not exist yet.
    Found create(const NativeName& name) {
        return adopt(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    }

    std::optional<std::uint64_t> size() const {
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(handle_, &size) || size.QuadPart < 0)
            return std::nullopt;
        return std::uint64_t(size.QuadPart);
    }

    // Reads up to `size` bytes from where the file stands; the count read, or nothing on an error.
    std::optional<std::size_t> read(std::uint8_t* data, std::size_t size) {
        std::size_t done = 0;
        while (done < size) {
            DWORD got = 0;
            const DWORD piece = DWORD(std::min(size - done, kMaxPiece));
            if (!ReadFile(handle_, data + done, piece, &got, nullptr))
                return std::nullopt;
            if (got == 0)
                break;
            done += got;
        }
        return done;
    }

    // Makes `bytes` the whole content: cut to nothing, then written from the start.
    bool replaceContent(std::span<const std::uint8_t> bytes) {
        LARGE_INTEGER start{};
        if (!SetFilePointerEx(handle_, start, nullptr, FILE_BEGIN) || !SetEndOfFile(handle_))
            return false;
        for (std::size_t done = 0; done < bytes.size();) {
            DWORD wrote = 0;
            const DWORD piece = DWORD(std::min(bytes.size() - done, kMaxPiece));
            if (!WriteFile(handle_, bytes.data() + done, piece, &wrote, nullptr) || wrote == 0)
                return false;
            done += wrote;
        }
        return true;
    }

    bool flush() { return FlushFileBuffers(handle_) != 0; }

    bool sameFileAs(const File& other) const {
        BY_HANDLE_FILE_INFORMATION a{}, b{};
        return GetFileInformationByHandle(handle_, &a) && GetFileInformationByHandle(other.handle_, &b) &&
               a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
               a.nFileIndexLow == b.nFileIndexLow;
    }

    void close() {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    Found adopt(HANDLE handle) {
        handle_ = handle;
        if (handle_ == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Found::Absent : Found::Failed;
        }
        if (GetFileType(handle_) != FILE_TYPE_DISK) {
            close();
            return Found::NotRegular;
        }
        return Found::Regular;
    }

    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

bool removeFile(const NativeName& name) { return DeleteFileW(name.c_str()) != 0; }

// NTFS journals the names themselves; a folder handle cannot be flushed without backup rights.
void flushFolderOf(const NativeName&) {}

#else

using NativeName = std::string;

Found lookUp(const NativeName& name) {
    struct stat info {};
    if (::stat(name.c_str(), &info) != 0)
        return errno == ENOENT ? Found::Absent : Found::Failed;
    return S_ISREG(info.st_mode) ? Found::Regular : Found::NotRegular;
}

// An open file descriptor, closed when the object goes.
class File {
public:
    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() { close(); }

    // Opens a file that exists, for reading alone or for reading and writing. The open does not wait
    // (a FIFO would), and what it opened is tested again: no regular file counts as not regular.
    Found open(const NativeName& name, bool forWriting) {
        return adopt(::open(name.c_str(), (forWriting ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC));
    }
    // Creates a file that must not exist yet.
    Found create(const NativeName& name) {
        return adopt(::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, 0666));
    }

    std::optional<std::uint64_t> size() const {
        struct stat info {};
        if (::fstat(fd_, &info) != 0 || info.st_size < 0)
            return std::nullopt;
        return std::uint64_t(info.st_size);
    }

    // Reads up to `size` bytes from where the file stands; the count read, or nothing on an error.
    std::optional<std::size_t> read(std::uint8_t* data, std::size_t size) {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t got = ::read(fd_, data + done, std::min(size - done, kMaxPiece));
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

    // Makes `bytes` the whole content: cut to nothing, then written from the start.
    bool replaceContent(std::span<const std::uint8_t> bytes) {
        if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0)
            return false;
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

    bool flush() {
        int rc;
        do
            rc = ::fsync(fd_);
        while (rc != 0 && errno == EINTR);
        return rc == 0;
    }

    bool sameFileAs(const File& other) const {
        struct stat a {}, b {};
        return ::fstat(fd_, &a) == 0 && ::fstat(other.fd_, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    }

    void close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    Found adopt(int fd) {
        fd_ = fd;
        if (fd_ < 0)
            return errno == ENOENT ? Found::Absent : Found::Failed;
        struct stat info {};
        if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
            close();
            return Found::NotRegular;
        }
        return Found::Regular;
    }

    int fd_ = -1;
};

bool removeFile(const NativeName& name) { return ::unlink(name.c_str()) == 0; }

// Flushes the folder that holds `name`, so that a name just created survives a power cut. Best
// effort: some file systems cannot flush a folder, and the file's own content is flushed anyway.
void flushFolderOf(const NativeName& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

#endif

NativeName nativeName(const std::string& path) { return nativePath(path).native(); }

// The folder that holds `path`, for flushFolderOf.
NativeName folderOf(const std::string& path) {
    const std::filesystem::path parent = nativePath(path).parent_path();
    return parent.empty() ? std::filesystem::path(".").native() : parent.native();
}

// Reads an open file whole into `bytes`: false when it cannot be read, or holds more or less than
// its size says (as procfs files do, whose size reads 0).
bool readOpenFile(File& file, std::uint64_t size, UnzeroedBytes& bytes) {
    bytes.resize(static_cast<std::size_t>(size));
    const std::optional<std::size_t> got = file.read(bytes.data(), bytes.size());
    std::uint8_t beyond = 0;
    const std::optional<std::size_t> more = file.read(&beyond, 1);
    return got && *got == bytes.size() && more && *more == 0;
}

// Opens `name` for reading and writing as it stands, or creates it when there is no such file;
// `created` tells which. Anything but a regular file is refused.
Found openOrCreate(File& file, const NativeName& name, bool& created) {
    const Found found = lookUp(name);
    created = found == Found::Absent;
    if (found == Found::Regular)
        return file.open(name, true);
    if (found == Found::Absent)
        return file.create(name);
    return found;
}

// The name of the backup of `path`: its whole name with ".bak" appended.
std::string backupPath(const std::string& path) { return path + ".bak"; }

// Writes the backup of `previous`, the content of the open `target`, to `name`, and flushes it.
// False when it cannot; a backup partly written is removed then.
bool writeBackup(const NativeName& name, const NativeName& folder, const File& target,
                 std::span<const std::uint8_t> previous) {
    File backup;
    bool created = false;
    const Found found = openOrCreate(backup, name, created);
    // A backup that is the target itself under a second name (a hard link) would be no backup.
    if (found != Found::Regular || backup.sameFileAs(target))
        return false;
    if (!backup.replaceContent(previous) || !backup.flush()) {
        backup.close();
        removeFile(name);
        return false;
    }
    backup.close();
    if (created)
        flushFolderOf(folder);
    return true;
}

} // namespace

std::optional<UnzeroedBytes> readWholeFile(const std::string& path, std::ostream& out) {
    const NativeName name = nativeName(path);
    File file;
    if (lookUp(name) != Found::Regular || file.open(name, false) != Found::Regular) {
        out << msg::cannotOpenForReading(path);
        return std::nullopt;
    }
    const std::optional<std::uint64_t> size = file.size();
    if (!size) {
        out << msg::cannotRead(path);
        return std::nullopt;
    }
    // Lengths are 32-bit throughout the format; nothing this large is a save or a save's text.
    if (*size > std::numeric_limits<std::uint32_t>::max()) {
        out << msg::fileTooLarge(path);
        return std::nullopt;
    }
    UnzeroedBytes bytes;
    if (!readOpenFile(file, *size, bytes)) {
        out << msg::cannotRead(path);
        return std::nullopt;
    }
    return bytes;
}

bool writeWholeFile(const std::string& path, std::span<const std::uint8_t> bytes, std::ostream& out) {
    // Names and every line that may follow a change, made while nothing is changed yet.
    const std::string backup = backupPath(path);
    const NativeName name = nativeName(path);
    const NativeName backupName = nativeName(backup);
    const NativeName folder = folderOf(path);
    const std::string restoredLine = msg::cannotWrite(path);
    const std::string unrestoredLine = msg::writeFailedBackupKept(path, backup);
    const std::string unremovedLine = msg::writeFailedNotRemoved(path);

    File target;
    bool created = false;
    if (openOrCreate(target, name, created) != Found::Regular) {
        out << msg::cannotOpenForWriting(path);
        return false;
    }

    UnzeroedBytes previous;
    if (!created) {
        const std::optional<std::uint64_t> size = target.size();
        if (!size || *size > std::numeric_limits<std::size_t>::max() || !readOpenFile(target, *size, previous) ||
            !writeBackup(backupName, folder, target, previous)) {
            out << msg::backupFailed(path, backup);
            return false;
        }
    }

    if (target.replaceContent(bytes) && target.flush()) {
        target.close();
        if (created)
            flushFolderOf(folder);
        return true;
    }

    // The write failed: put back what was there.
    if (created) {
        target.close();
        out << (removeFile(name) ? restoredLine : unremovedLine);
        return false;
    }
    const bool restored = target.replaceContent(previous) && target.flush();
    out << (restored ? restoredLine : unrestoredLine);
    return false;
}

} // namespace kv
