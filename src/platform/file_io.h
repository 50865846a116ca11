// Whole-file reads and in-place writes with a backup: the one place that opens files.
#pragma once

#include "common/bytes.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>

namespace kv {

// Reads the file at `path` whole. Prints one error line and returns nothing when the file cannot be
// opened, cannot be read whole, or is 4 GiB or larger. A path that names no regular file (a folder,
// a FIFO, a device) is refused with the open-failure line; its type is tested before it is opened
// and the open does not wait, so a FIFO never blocks the tool.
std::optional<UnzeroedBytes> readWholeFile(const std::string& path, std::ostream& out);

// Writes `bytes` as the whole content of `path`, in place: an existing file keeps its name, links and
// permissions. Returns true only once the content is flushed to disk.
//
// When the file exists, its current content is first read into memory and written to
// `path` + ".bak" (an older backup is replaced) and flushed; only then does a byte of the file
// change. A file that did not exist gets no backup. When a write or the flush fails after that, the
// previous content is written back (or a file this call created is removed), and the one error line
// names the file, adding that the previous content is in the backup when it cannot be put back.
//
// Prints one error line and returns false when the file cannot be opened for writing (also when it is
// no regular file), when the backup cannot be made (then no file is changed, and a partly written
// backup is removed), or when the write fails. Every allocation happens before the first file is
// changed, so an out-of-memory exception never leaves a file half written.
bool writeWholeFile(const std::string& path, std::span<const std::uint8_t> bytes, std::ostream& out);

} // namespace kv
