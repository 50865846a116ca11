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

// The bytes of a save from its start as far as its header's sizes reach (header and body; the zero
// fill after them is not read), with the header's words as decoded.
struct LoadedSave {
    UnzeroedBytes file;
    SaveHeader header;
};

// Reads the first kHeaderSize bytes of `file` (all of it when it is shorter), for the caller to
// decode a header from. Prints one error line and returns nothing when the read fails.
std::optional<UnzeroedBytes> readSaveHead(HeldFile& file, std::ostream& out);

// Reads on in `file` after its `head` (as readSaveHead gave it) up to the end of the body that
// `header` declares, or to the end of a file that ends first (decompressSaveBody refuses that as
// truncated), and reads the rest without keeping it, so that memory does not grow with whatever
// follows the body. Prints one error line and returns nothing when a read fails.
std::optional<LoadedSave> readSaveBody(HeldFile& file, UnzeroedBytes head, const SaveHeader& header, std::ostream& out);

// Reads the save held in `file` and accepts its header in either byte order; prints "Error: Not a
// valid savegame." when the bytes are no save.
std::optional<LoadedSave> loadSave(HeldFile& file, std::ostream& out);

// Inflates the zlib stream `input` into `output` as into one buffer of `capacity` bytes, and returns
// 0 with `output` holding exactly the bytes produced, or a zlib code: Z_DATA_ERROR for a damaged or
// cut stream (or one that needs a dictionary), Z_BUF_ERROR for a sound stream whose text is longer
// than `capacity`, Z_MEM_ERROR, or an inflateInit failure as is. Memory grows with the bytes the
// stream really produces, so a capacity far beyond the stream costs nothing; room that `output`
// already has is used first. After a code other than 0 the content of `output` is unspecified.
int decompressBuffer(std::span<const std::uint8_t> input, std::uint32_t capacity, SaveText& output);

// The line that reports a decompressBuffer result, or an empty view for a code that has none.
std::string_view uncompressMessage(int result);

// The room decompressSaveBody first gives a save's text: its declared `uncompressedSize`, but no
// more than deflate's largest ratio allows for its `compressedSize` and at most 16 MiB, so that a
// damaged header costs no memory. A sound save's text fits it exactly, up to 16 MiB.
std::size_t initialTextRoom(const SaveHeader& header);

// Inflates a loaded save's body into its text, consuming the save. The text is inflated into
// `room`, so a caller that reserves more there (to lengthen the text afterwards) needs no second
// buffer. Prints one error line (or none for an unknown zlib code) and returns nothing on failure,
// also when `compressedSize` reaches past the end of the file.
std::optional<SaveText> decompressSaveBody(LoadedSave save, std::ostream& out, SaveText room = {});

// loadSave, then decompressSaveBody: the text of the save held in `file`, or nothing after one error
// line.
std::optional<SaveText> loadSaveText(HeldFile& file, std::ostream& out);

// The Unpack command: writes the text of the save at `path` to `path` + ".xml".
void unpackSave(const std::string& path, std::ostream& out);

} // namespace kv
