// Header encoding, byte-order acceptance and the body checksum of the save container.
#include "save/save_format.h"

namespace kv {
namespace {

// The words in file order, so that parse, write and swap walk the header the same way.
std::array<std::uint32_t*, 8> words(SaveHeader& h) {
    return {&h.version, &h.uncompressedSize, &h.compressedSize, &h.tag1,
            &h.zeroWord, &h.tag2, &h.checksum, &h.tag3};
}

std::array<std::uint32_t, 256> makeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int step = 0; step < 8; ++step)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
    }
    return table;
}

} // namespace

SaveHeader parseHeader(std::span<const std::uint8_t> bytes) {
    SaveHeader header;
    const std::uint8_t* p = bytes.data();
    for (std::uint32_t* word : words(header)) {
        *word = load32le(p);
        p += 4;
    }
    return header;
}

std::array<std::uint8_t, kHeaderSize> writeHeader(const SaveHeader& header) {
    std::array<std::uint8_t, kHeaderSize> bytes{};
    SaveHeader copy = header;
    std::uint8_t* p = bytes.data();
    for (std::uint32_t* word : words(copy)) {
        store32le(p, *word);
        p += 4;
    }
    return bytes;
}

void swapHeaderWords(SaveHeader& header) {
    for (std::uint32_t* word : words(header)) {
        std::uint8_t b[4];
        store32le(b, *word);
        *word = load32be(b);
    }
}

SaveHeader makePcHeader(std::uint32_t uncompressedSize, std::uint32_t compressedSize,
                        std::uint32_t checksum) {
    SaveHeader h;
    h.version = kSaveVersion;
    h.uncompressedSize = uncompressedSize;
    h.compressedSize = compressedSize;
    h.tag1 = kTag1;
    h.zeroWord = 0;
    h.tag2 = kTag2;
    h.checksum = checksum;
    h.tag3 = kTag3;
    return h;
}

bool acceptSaveHeader(std::span<const std::uint8_t> fileBytes, SaveHeader& header) {
    if (fileBytes.size() < kHeaderSize)
        return false;
    SaveHeader h = parseHeader(fileBytes);
    if (h.version != kSaveVersion) {
        swapHeaderWords(h);
        if (h.version != kSaveVersion)
            return false;
    }
    header = h;
    return true;
}

std::uint32_t saveChecksum(std::span<const std::uint8_t> bytes) {
    static const std::array<std::uint32_t, 256> table = makeCrcTable();
    std::uint32_t reg = 0xFFFFFFFFu;
    for (std::uint8_t b : bytes)
        reg = (reg >> 8) ^ table[(reg ^ b) & 0xFF];
    return reg;
}

} // namespace kv
