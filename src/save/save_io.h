// Reading, unpacking, packing and repacking saves.
#pragma once

#include "save/save_format.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace kv {

// Byte order and `version` of every save the tool writes.
enum class TargetPlatform { PC = 0, Console = 1 };

// Allocates as std::allocator does, but leaves the elements that a sized construction or a resize
// adds uninitialised: every such buffer of the tool is filled whole by a file read or by zlib right
// after it grows, and zeroing several MB first costs a tenth of an unpack. A fill value given
// explicitly (`Bytes(n, 0)`, `resize(n, 0)`) is still written.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <class U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}

    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

using Bytes = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;
// A decompressed save body, or any text read for repacking: plain bytes, no terminator.
using SaveText = Bytes;

// A file whose first 32 bytes were accepted as a header, with the words as decoded.
struct LoadedSave {
    Bytes file;
    SaveHeader header;
};

// Reads the file at `path` whole. Prints one error line and returns nothing when the file cannot be
// opened (or is a directory), cannot be read whole, or is 4 GiB or larger.
std::optional<Bytes> readWholeFile(const std::string& path, std::ostream& out);

// Writes `bytes` as the whole content of `path`, creating or truncating it. Prints one error line and
// returns false when the file cannot be opened, or when writing or closing it fails.
bool writeWholeFile(const std::string& path, std::span<const std::uint8_t> bytes, std::ostream& out);

// Reads a save and accepts its header in either byte order; prints "Error: Not a valid savegame."
// when the bytes are no save.
std::optional<LoadedSave> loadSave(const std::string& path, std::ostream& out);

// Inflates the zlib stream `input` into `output` as into one buffer of `capacity` bytes, and returns
// 0 with `output` holding exactly the bytes produced, or a zlib code: Z_DATA_ERROR for a damaged or
// cut stream (or one that needs a dictionary), Z_BUF_ERROR for a sound stream whose text is longer
// than `capacity`, Z_MEM_ERROR, or an inflateInit failure as is. Memory grows with the bytes the
// stream really produces, so a capacity far beyond the stream costs nothing. After a code other than
// 0 the content of `output` is unspecified.
int decompressBuffer(std::span<const std::uint8_t> input, std::uint32_t capacity, Bytes& output);

// The line that reports a decompressBuffer result, or an empty view for a code that has none.
std::string_view uncompressMessage(int result);

// Inflates a loaded save's body into its text, consuming the save. Prints one error line (or none
// for an unknown zlib code) and returns nothing on failure, also when `compressedSize` reaches past
// the end of the file. The text has room for `spareCapacity` more bytes, so that a caller that adds
// that much needs no second buffer (for a save whose declared size is its text's).
std::optional<SaveText> decompressSaveBody(LoadedSave save, std::ostream& out, std::size_t spareCapacity = 0);

// The Unpack command: writes the text of the save at `path` to `path` + ".xml".
void unpackSave(const std::string& path, std::ostream& out);

// Deflates `input` at level 6 with the zlib wrapper in one call into `output`, and returns 0 with
// `produced` set, Z_BUF_ERROR when `output` is too small for the whole stream, or a zlib failure.
int compressBuffer(std::span<const std::uint8_t> input, std::span<std::uint8_t> output,
                   std::size_t& produced);

// The line that reports a compressBuffer failure other than a full output buffer.
std::string_view compressMessage(int result);

// Ends `path` at its last dot (not a leading one) when what follows is ".txt" or ".xml", ASCII case
// ignored; otherwise leaves it whole.
void cutSavePath(std::string& path);

// Writes `text` as a save for `platform` over the cut form of `path` (see cutSavePath), which is left
// in `path`. The whole file is built in memory first, so a text too large for a save is refused
// before any file is opened. Prints one error line and returns false on failure.
bool packSave(SaveText text, std::string& path, TargetPlatform platform, std::ostream& out);

// The Repack command: packs the bytes of the file at `path` as they are.
void repackSave(const std::string& path, TargetPlatform platform, std::ostream& out);

} // namespace kv
