// Whole-file reads and in-place writes behind a chain of backups: the one place that opens files.
#pragma once

#include "common/bytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace kv {

// How many earlier states of a file its backups keep: NAME.bak, then NAME.bak.1 to NAME.bak.9.
inline constexpr std::size_t kBackupsKept = 10;

// The name of the backup of `path` of age `age` (0 to kBackupsKept - 1): `path` + ".bak" for the
// latest, `path` + ".bak.1" for the one before it, and on up to ".bak.9".
std::string backupPath(const std::string& path, std::size_t age = 0);

// The names a backup has only while one is made: `path` + ".bak.new", the new backup until it is
// whole and flushed, and `path` + ".bak.old", the oldest backup while the others move. A run killed
// in between may leave them; the next write of `path` removes them.
std::string backupNewPath(const std::string& path);
std::string backupOldPath(const std::string& path);

// Reads the file at `path` whole. Prints one error line and returns nothing when the file cannot be
// opened, cannot be read whole, or is 4 GiB or larger. A path that names no regular file (a folder,
// a FIFO, a device) is refused with the open-failure line; its type is tested before it is opened
// and the open does not wait, so a FIFO never blocks the tool.
std::optional<UnzeroedBytes> readWholeFile(const std::string& path, std::ostream& out);

// Reads the first `size` bytes of the file at `path`, or all of it when it is shorter, so that a
// file can be told apart by its start whatever its length. Prints the lines of readWholeFile and
// returns nothing when the file cannot be opened or read, or is 4 GiB or larger.
std::optional<UnzeroedBytes> readFileHead(const std::string& path, std::size_t size, std::ostream& out);

// A test of the first bytes of a file.
using HeadTest = bool (*)(std::span<const std::uint8_t> head);

// As readWholeFile, but a file longer than `headSize` bytes is read whole only once `accepts` took
// its first `headSize` bytes; a shorter file is read whole and then tested. When `accepts` refuses,
// prints `refused` and returns nothing, so that memory and time do not grow with a file refused.
std::optional<UnzeroedBytes> readWholeFileIf(const std::string& path, std::size_t headSize, HeadTest accepts,
                                             std::string_view refused, std::ostream& out);

// Writes `bytes` as the whole content of `path`, in place: an existing file keeps its name, links and
// permissions. Returns true only once the content is flushed to disk.
//
// The file is locked from the read of its previous content to the flush of the new one; a run that
// finds it locked by another waits for at most 10 s, then prints one line and changes nothing.
//
// When the file exists and its content differs from `bytes`, its previous content first becomes
// NAME.bak (see backupPath), and the backups already there each move one step older by a rename;
// the oldest, NAME.bak.9, is dropped. When NAME.bak already holds exactly the previous content
// (a file of its own, no link), nothing moves and no backup is written. A new backup is copied in
// pieces into NAME.bak.new, created where nothing stands (a link there is never followed), given the
// file's permissions and flushed before any backup moves; whatever stands at a backup name is moved
// by its name, never written through. A file whose content is `bytes` already is left as it is, and
// a file that did not exist gets no backup.
//
// When a write or the flush fails after that, the previous content is copied back from the backup
// (or a file this call created is removed), and the one error line names the file, adding that the
// previous content is in the backup when it cannot be put back.
//
// Prints one error line and returns false when the file cannot be opened for writing (also when it is
// no regular file), when the backup cannot be made (then no file is changed, every backup is as it
// was, and a partly written new backup is removed), or when the write fails. Every allocation happens
// before the first file is changed, so an out-of-memory exception never leaves a file half written.
bool writeWholeFile(const std::string& path, std::span<const std::uint8_t> bytes, std::ostream& out);

} // namespace kv
