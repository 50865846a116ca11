// The save container: header layout, byte orders and the body checksum.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kv {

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

inline std::uint32_t load32le(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
inline std::uint32_t load32be(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
           std::uint32_t(p[3]);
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

// Decodes the first 32 bytes as little-endian header words. `bytes` must hold at least kHeaderSize.
SaveHeader parseHeader(std::span<const std::uint8_t> bytes);

// Encodes the header as 32 little-endian bytes; the mirror of parseHeader.
std::array<std::uint8_t, kHeaderSize> writeHeader(const SaveHeader& header);

// Reverses the byte order of each of the eight words in place; applying it twice restores the header.
void swapHeaderWords(SaveHeader& header);

// The header of a PC save for a body of `compressedSize` bytes holding `uncompressedSize` bytes of
// text; `checksum` is the saveChecksum of that body.
SaveHeader makePcHeader(std::uint32_t uncompressedSize, std::uint32_t compressedSize,
                        std::uint32_t checksum);

// Decides the byte order of a save read from disk: true, with the words as they are meant, when
// `version` is 21 little-endian or after swapHeaderWords; false when the bytes are no save header
// (also when fewer than kHeaderSize bytes are given).
bool acceptSaveHeader(std::span<const std::uint8_t> fileBytes, SaveHeader& header);

// The CRC-32 register (reflected polynomial 0xEDB88320, start 0xFFFFFFFF) over `bytes`, without the
// final complement: the complement of the usual CRC-32.
std::uint32_t saveChecksum(std::span<const std::uint8_t> bytes);

} // namespace kv
