// The save container: header layout, byte orders and the body checksum.
//
// A save file is always 524,288 bytes (0x80000):
//
//   offset  size                 content
//   0       32                   header: eight unsigned 32-bit words (below)
//   32      compressedSize       body: one zlib stream (2-byte header, deflate data, Adler-32)
//   32 + c  524,256 - c          zero fill
//
//   word  offset  field             value
//   0     0       version           21 in every save read; written as 21 (PC) or 5 (console)
//   1     4       uncompressedSize  length of the XML text in the body
//   2     8       compressedSize    length of the zlib stream, at most 524,256
//   3     12      tag1              0x334D234D   PC bytes 4D 23 4D 33   console bytes 33 4D 23 4D
//   4     16      zeroWord          0
//   5     20      tag2              0x334D4044   PC bytes 44 40 4D 33   console bytes 33 4D 40 44
//   6     24      checksum          CRC-32 register over the body, without the final complement
//   7     28      tag3              0x40565235   PC bytes 35 52 56 40   console bytes 40 56 52 35
//
// Every word is little-endian in a PC save and big-endian in a console save; body and fill are the
// same on both. Readers use only version, uncompressedSize and compressedSize.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kv {

// Byte order and `version` of every save the tool writes.
enum class TargetPlatform { Pc = 0, Console = 1 };

// Every save file is exactly this long: header, body, zero fill.
inline constexpr std::size_t kSaveFileSize = 0x80000;
inline constexpr std::size_t kHeaderSize = 32;
// The largest zlib body that fits between the header and the end of the file.
inline constexpr std::size_t kMaxBodySize = kSaveFileSize - kHeaderSize;

inline constexpr std::uint32_t kSaveVersion = 21;        // every save the tool reads; PC saves it writes
inline constexpr std::uint32_t kConsoleWriteVersion = 5; // console saves the tool writes
inline constexpr std::uint32_t kTag1 = 0x334D234D;
inline constexpr std::uint32_t kTag2 = 0x334D4044;
inline constexpr std::uint32_t kTag3 = 0x40565235;

// The eight 32-bit header words, in file order.
struct SaveHeader {
    std::uint32_t version = 0;
    std::uint32_t uncompressedSize = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t tag1 = 0;
    std::uint32_t zeroWord = 0;
    std::uint32_t tag2 = 0;
    std::uint32_t checksum = 0;
    std::uint32_t tag3 = 0;
};

// The byte order of a save's header words: little-endian in a PC save, big-endian in a console save.
enum class ByteOrder { Pc, Console };

inline std::uint32_t load32le(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
inline std::uint32_t load32be(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}
inline void store32le(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}
inline void store32be(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

// The 32-bit word at `p` in `order`, and its mirror.
inline std::uint32_t load32(const std::uint8_t* p, ByteOrder order) {
    return order == ByteOrder::Pc ? load32le(p) : load32be(p);
}
inline void store32(std::uint8_t* p, std::uint32_t v, ByteOrder order) {
    if (order == ByteOrder::Pc)
        store32le(p, v);
    else
        store32be(p, v);
}

// The byte order of the saves written for `platform`.
inline ByteOrder byteOrderOf(TargetPlatform platform) {
    return platform == TargetPlatform::Pc ? ByteOrder::Pc : ByteOrder::Console;
}

// Decodes the first 32 bytes as header words in `order`. `bytes` must hold at least kHeaderSize.
SaveHeader parseHeader(std::span<const std::uint8_t> bytes, ByteOrder order);

// Encodes the header as 32 bytes with every word in `order`; the mirror of parseHeader.
std::array<std::uint8_t, kHeaderSize> writeHeader(const SaveHeader& header, ByteOrder order);

// The header of a save written for `platform` (version 21 for PC, 5 for console, and the three tags)
// for a body of `compressedSize` bytes holding `uncompressedSize` bytes of text; `checksum` is the
// saveChecksum of that body. Its words are laid out in the platform's byte order by writeHeader.
SaveHeader makeHeader(TargetPlatform platform, std::uint32_t uncompressedSize, std::uint32_t compressedSize,
                      std::uint32_t checksum);

// The header of a save whose words are in `order`: the words as parseHeader gives them when
// `version` reads 21 that way; nothing otherwise (also when fewer than kHeaderSize bytes are given).
[[nodiscard]] std::optional<SaveHeader> readSaveHeader(std::span<const std::uint8_t> fileBytes, ByteOrder order);

// Decides the byte order of a save read from disk: readSaveHeader in PC order, else in console
// order; nothing when the bytes are no save header in either.
[[nodiscard]] std::optional<SaveHeader> acceptSaveHeader(std::span<const std::uint8_t> fileBytes);

// The CRC-32 register (reflected polynomial 0xEDB88320, start 0xFFFFFFFF) over `bytes`, without the
// final complement: the complement of the usual CRC-32.
std::uint32_t saveChecksum(std::span<const std::uint8_t> bytes);

} // namespace kv
