// Loading saves, inflating their bodies, and the Unpack command.
#pragma once

#include "common/bytes.h"
#include "platform/file_io.h"
#include "save/save_format.h"
#include "save/save_text.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace kv {

// Reads the first kHeaderSize bytes of `file` (all of it when it is shorter), for the caller to
// decode a header from. Prints one error line and returns nothing when the read fails.
std::optional<UnzeroedBytes> readSaveHead(HeldFile& file, std::ostream& out);

// The text of the save held in `file`, whose head (read by readSaveHead) gave `header`: the
// `compressedSize` bytes after the head inflated by decompressBuffer with capacity `uncompressedSize`,
// into `room` (so a caller that reserves more there, to lengthen the text afterwards, needs no second
// buffer). Prints one error line (or none for an unknown zlib code) and returns nothing on failure,
// also when the body reaches past the end of the file. A body up to a save's size is read whole; a
// longer one (no save's) is read in pieces straight into inflate, so that memory follows the text
// and not the body a header declares. The file is read to its end (what inflate does not need is
// read, not kept): a file that cannot be read whole is refused with the read-failure line, whatever
// its body holds.
std::optional<SaveText> readSaveText(HeldFile& file, const SaveHeader& header, std::ostream& out, SaveText room = {});

// Inflates the zlib stream `input` into `output` as into one buffer of `capacity` bytes, and returns
// 0 with `output` holding exactly the bytes produced, or a zlib code: Z_DATA_ERROR for a damaged or
// cut stream (or one that needs a dictionary), Z_BUF_ERROR for a sound stream whose text is longer
// than `capacity`, Z_MEM_ERROR, or an inflateInit failure as is. libdeflate inflates first, and zlib
// whatever libdeflate does not take, so every code is zlib's; libdeflate also takes a few streams
// that zlib calls damaged (a block of 287 or 288 length codes or of 31 or 32 distance codes, a run of
// code lengths past the last one, a one-symbol code used by its unused bit, a fixed code's two unused
// symbols of each kind), which then give 0 and the text their bits decode to. Memory grows with the bytes the stream
// really produces, so a capacity far beyond the stream costs nothing; room that `output` already has is used first.
// After a code other than 0 the content of `output` is unspecified.
int decompressBuffer(std::span<const std::uint8_t> input, std::uint32_t capacity, SaveText& output);

// The line that reports a decompressBuffer result, or an empty view for a code that has none.
std::string_view uncompressMessage(int result);

// The room readSaveText first gives a save's text: its declared `uncompressedSize`, but no more than
// deflate's largest ratio allows for its `compressedSize` and at most 16 MiB, so that a damaged
// header costs no memory. A sound save's text fits it exactly, up to 16 MiB.
std::size_t initialTextRoom(const SaveHeader& header);

// The text of the save held in `file`, its header accepted in either byte order: "Error: Not a valid
// savegame." when the bytes are no save, else as readSaveText.
std::optional<SaveText> loadSaveText(HeldFile& file, std::ostream& out);

// The name of the text the Unpack command writes for the save at `path`: `path` + ".xml".
[[nodiscard]] std::string unpackedPath(std::string_view path);

// The Unpack command: writes the text of the save at `path` to unpackedPath(path).
void unpackSave(const std::string& path, std::ostream& out);

} // namespace kv
