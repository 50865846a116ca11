// The few file system calls the file I/O policy needs, behind one interface: POSIX descriptors in
// os_file_posix.cpp, Windows handles in os_file_windows.cpp (the build compiles one of the two).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>

namespace kv::os {

// A file name as the system takes it: bytes on POSIX systems, UTF-16 on Windows.
using NativeName = std::filesystem::path::string_type;

// The longest last part of a name, in its native units, that every file system here keeps whole:
// 255 bytes on POSIX systems, 255 UTF-16 units on Windows. Longer names are refused by most systems,
// but emscripten's file layer cuts them to this length without a word, so the tool checks each name
// it makes against it before it creates anything.
inline constexpr std::size_t kMaxNamePart = 255;

// How a name stands, or what an open or create found there.
enum class Found {
    Regular,    // a regular file (opened, when the call opens)
    Absent,     // no such name
    Exists,     // a create found the name taken (by anything, a link included)
    NotRegular, // a folder, a device, a FIFO, or (where links are not followed) a link
    Failed,     // any other error
};

// What a lock attempt gave.
enum class Lock {
    Taken,       // the lock is this file's until it is closed
    Busy,        // another open file holds a lock that keeps this one out
    Unsupported, // the file system has no locks at all: a run goes on unlocked, as it would anyway
    Failed,      // any other error: whether another run holds the file cannot be told
};

// Whom a lock keeps out: an exclusive lock every other lock, a shared lock exclusive ones only.
enum class LockKind { Exclusive, Shared };

// What the policy needs to know of an open file.
struct FileInfo {
    std::uint64_t size = 0;
    std::uint32_t permissions = 0; // the POSIX permission bits; 0 on Windows
    std::uint64_t links = 1;       // the number of names the file has
    std::uint32_t owner = 0;       // the POSIX user id of its owner; 0 on Windows
    bool mine = true;              // owned by the user this process runs as (always, on Windows and emscripten)
};

// Whether an open goes through a symbolic link at the name itself.
enum class Links { Followed, NotFollowed };

// What an open of an existing file may do with it.
enum class Access { Read, ReadWrite };

// What a move to a free name gave.
enum class Moved {
    Done,   // the name moved
    Taken,  // something stands at the new name already (a link included): nothing moved
    Failed, // any other error: nothing moved
};

// How `name` stands. With links NotFollowed, a symbolic link (or any reparse point, on Windows) at
// the name is NotRegular, whatever it points to or whether it points anywhere: a dangling link is no
// free name. With links Followed, the name stands as what it points to (Absent when that is nothing).
Found lookUp(const NativeName& name, Links links = Links::Followed);

// An open file, closed when the object goes. Every read and write goes on from where the last one
// ended; rewind() goes back to the start.
class File {
public:
    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    // The open file changes hands; `other` is left closed.
    File(File&& other) noexcept { *this = std::move(other); }
    File& operator=(File&& other) noexcept;
    ~File();

    // Opens a file that exists, for reading alone or for reading and writing. The open never waits
    // (a FIFO would), and anything but a regular file is closed again and counts as NotRegular; so
    // does a link at `name` when `links` is NotFollowed. A link at `name` is followed only as Linux
    // follows one with fs.protected_symlinks set, whatever that setting is here: in a sticky folder
    // that others may write to (a shared or temporary folder), only a link of this user's or of the
    // folder's owner; another's is NotRegular, as is a name that no longer stands for the file opened.
    Found openExisting(const NativeName& name, Access access, Links links = Links::Followed);

    // Creates `name` for reading and writing, where nothing at all stands yet: a link at the name
    // is never followed (Exists). `permissions` are the POSIX bits the file is created with, less
    // the process's umask; Windows ignores them.
    Found createNew(const NativeName& name, std::uint32_t permissions);

    bool isOpen() const;
    std::optional<FileInfo> info() const;

    // Reads up to `bytes.size()` bytes; the count read (short only at the end), or nothing on an error.
    std::optional<std::size_t> read(std::span<std::uint8_t> bytes);
    // Writes all of `bytes`; false on an error.
    bool write(std::span<const std::uint8_t> bytes);
    bool rewind();
    // Cuts or extends the file to `size` bytes.
    bool resize(std::uint64_t size);
    // Returns once the content is on disk.
    bool flush();

    // Gives the file the POSIX permission bits `permissions`; does nothing on Windows.
    bool setPermissions(std::uint32_t permissions);

    // One attempt at a lock of the whole file, without waiting; the lock goes with the file's
    // closing. Unsupported where the file system has no locks. On Windows a lock is mandatory:
    // while another handle holds an exclusive lock, a read through this one fails.
    Lock tryLock(LockKind kind = LockKind::Exclusive);

    // True when `name` (following links) names the file this one is open on.
    bool isNamed(const NativeName& name) const;

    void close();

private:
#ifdef _WIN32
    void* handle_ = reinterpret_cast<void*>(-1);
#else
    int fd_ = -1;
#endif
};

// True when `name` itself (a link not followed) is a folder.
bool isFolder(const NativeName& name);

// Gives what stands at `from` (a link itself, not followed) the name `to`, where nothing stands.
// Where the system has no such rename, `to` is looked at just before a plain rename; the lock a run
// holds keeps other runs of the tool away in between.
Moved renameToFree(const NativeName& from, const NativeName& to);

// Removes the name `name` (a link itself, never what it points to). True when it is gone, or was.
bool removeName(const NativeName& name);

// Flushes the folder `folder`, so that the names just made or moved in it survive a power cut. Best
// effort: some file systems cannot flush a folder, and the files' own content is flushed anyway.
void flushFolder(const NativeName& folder);

// Waits `milliseconds`.
void pause(unsigned milliseconds);

} // namespace kv::os
