// Header encoding, byte-order acceptance and the body checksum of the save container.
#include "save/save_format.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace kv {
namespace {

// The words in file order, so that parse and write walk the header the same way.
constexpr std::array<std::uint32_t SaveHeader::*, 8> kWords = {
    &SaveHeader::version,        &SaveHeader::uncompressedSize,
    &SaveHeader::compressedSize, &SaveHeader::tag1,
    &SaveHeader::zeroWord,       &SaveHeader::tag2,
    &SaveHeader::checksum,       &SaveHeader::tag3};

} // namespace

SaveHeader parseHeader(std::span<const std::uint8_t> bytes, ByteOrder order) {
    SaveHeader header;
    const std::uint8_t* p = bytes.data();
    for (std::uint32_t SaveHeader::*word : kWords) {
        header.*word = load32(p, order);
        p += 4;
    }
    return header;
}

std::array<std::uint8_t, kHeaderSize> writeHeader(const SaveHeader& header, ByteOrder order) {
    std::array<std::uint8_t, kHeaderSize> bytes{};
    std::uint8_t* p = bytes.data();
    for (std::uint32_t SaveHeader::*word : kWords) {
        store32(p, header.*word, order);
        p += 4;
    }
    return bytes;
}

SaveHeader makeHeader(TargetPlatform platform, std::uint32_t uncompressedSize, std::uint32_t compressedSize,
                      std::uint32_t checksum) {
    SaveHeader h;
    h.version = platform == TargetPlatform::Pc ? kSaveVersion : kConsoleWriteVersion;
    h.uncompressedSize = uncompressedSize;
    h.compressedSize = compressedSize;
    h.tag1 = kTag1;
    h.zeroWord = 0;
    h.tag2 = kTag2;
    h.checksum = checksum;
    h.tag3 = kTag3;
    return h;
}

std::optional<SaveHeader> readSaveHeader(std::span<const std::uint8_t> fileBytes, ByteOrder order) {
    if (fileBytes.size() < kHeaderSize)
        return std::nullopt;
    const SaveHeader header = parseHeader(fileBytes, order);
    if (header.version != kSaveVersion)
        return std::nullopt;
    return header;
}

std::optional<SaveHeader> acceptSaveHeader(std::span<const std::uint8_t> fileBytes) {
    if (std::optional<SaveHeader> pc = readSaveHeader(fileBytes, ByteOrder::Pc))
        return pc;
    return readSaveHeader(fileBytes, ByteOrder::Console);
}

std::uint32_t saveChecksum(std::span<const std::uint8_t> bytes) {
    // zlib's crc32 starts its register at 0xFFFFFFFF and complements it at the end; undoing that final
    // complement gives the register itself. It takes lengths as uInt, so the bytes go in chunks.
    uLong crc = crc32(0, Z_NULL, 0);
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t chunk = std::min<std::size_t>(bytes.size() - at, std::numeric_limits<uInt>::max());
        crc = crc32(crc, bytes.data() + at, static_cast<uInt>(chunk));
        at += chunk;
    }
    return ~static_cast<std::uint32_t>(crc);
}

} // namespace kv
