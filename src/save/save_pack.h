// Deflating texts into saves, and the Repack command.
#pragma once

#include "platform/file_io.h"
#include "save/save_format.h"
#include "save/save_text.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace kv {

// Deflates `input` at level 6 with the zlib wrapper in one call into `output`, and returns 0 with
// `produced` set, Z_BUF_ERROR when `output` is too small for the whole stream, or a zlib failure.
int compressBuffer(std::span<const std::uint8_t> input, std::span<std::uint8_t> output, std::size_t& produced);

// The line that reports a compressBuffer failure other than a full output buffer.
std::string_view compressMessage(int result);

// `path` without its ending when, after its last dot (not a leading one), it ends in ".txt" or
// ".xml", ASCII case ignored; otherwise `path` whole.
[[nodiscard]] std::string cutSavePath(std::string_view path);

// How a command that writes a save over the cut form of `path` holds the file it reads at `path`:
// for Update when that is the file it writes over, so that the write goes into it under its lock.
Use inputUse(std::string_view path);

// Writes `text` as a save for `platform` over the cut form of `path` (see cutSavePath), with
// writeWholeFile (a backup of an existing file first, flushed to disk): into `source`, the held file
// the text came from, when it was opened by the path the save goes to (and so held for Update), else
// by name; a HeldFile never opened has no path and writes by name. The whole file is built in
// memory first, so a text too large for a save is refused before any file is changed. Returns the
// path written once the save is flushed, for the caller's success line (a line of pieces, which
// allocates nothing once the file has changed); prints one error line and returns nothing on failure.
std::optional<std::string> packSave(SaveText text, HeldFile& source, std::string_view path, TargetPlatform platform,
                                    std::ostream& out);

// The Repack command: packs the bytes of the file at `path` as they are. A text larger than any
// save can hold is refused by its size, before it is read.
void repackSave(const std::string& path, TargetPlatform platform, std::ostream& out);

} // namespace kv
