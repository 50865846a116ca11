// Save files built byte by byte, independently of the tool's own writer: the header words are laid
// out here, the body is the system zlib's level-6 stream and the checksum is zlib's CRC-32
// complemented, so that a fixture does not share a fault with the code it tests.
#pragma once

#include "common/bytes.h"
#include "save/save_format.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kvsupport {

using kv::Bytes;

// The byte order of a save's header words, only a name here: the words are laid out below.
using kv::ByteOrder;

// As a file size: the file ends where the body ends, with no zero fill (readers take such a file).
inline constexpr std::size_t kNoFill = std::numeric_limits<std::size_t>::max();

// How buildSave lays out a save. Every field left out is as the game writes a sound save, so a call
// names only what it changes: buildSave(text, {.byteOrder = ByteOrder::Console, .fileSize = kNoFill}).
struct SaveOptions {
    ByteOrder byteOrder = ByteOrder::Pc;
    std::uint32_t version = kv::kSaveVersion;
    // uncompressedSize; the text's length when absent.
    std::optional<std::uint32_t> declaredTextSize = std::nullopt;
    // compressedSize; the body's length when absent.
    std::optional<std::uint32_t> declaredBodySize = std::nullopt;
    // The body's checksum when absent.
    std::optional<std::uint32_t> checksum = std::nullopt;
    // Zero fill up to this size, the body cut if it is longer; kNoFill ends the file with the body.
    std::size_t fileSize = kv::kSaveFileSize;
};

// The zlib stream of `text` as the system zlib makes it at level 6 (empty if zlib fails).
Bytes zlibStream(std::string_view text);

// The checksum word of a body: the complement of zlib's CRC-32 of it.
std::uint32_t checksumOf(std::span<const std::uint8_t> body);

// The header of a sound save whose text is `textSize` bytes long and whose body is `body`.
kv::SaveHeader soundHeader(std::uint32_t textSize, std::span<const std::uint8_t> body);

// The 32 bytes of `header` with every word in `order`.
Bytes headerBytes(const kv::SaveHeader& header, ByteOrder order);

// The header words of `file` read in `order`; nothing when the file is shorter than a header.
std::optional<kv::SaveHeader> readHeader(std::span<const std::uint8_t> file, ByteOrder order);

// A save file: `header` in `order`, then `body`, then zero fill up to `fileSize` (the body is cut if
// it does not fit; kNoFill ends the file with the body).
Bytes saveFile(const kv::SaveHeader& header, std::span<const std::uint8_t> body, ByteOrder order,
               std::size_t fileSize = kv::kSaveFileSize);

// A save of `text` laid out as `options` say.
Bytes buildSave(std::string_view text, const SaveOptions& options = {});

// The text a save holds, inflated with the system zlib into the size its header (read in `order`)
// declares; nothing when the file is shorter than its header and body or the body does not inflate.
std::optional<std::string> inflateText(std::span<const std::uint8_t> file, ByteOrder order);

} // namespace kvsupport
