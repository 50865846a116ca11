// Header encoding, byte-order acceptance and the body checksum of the save container.
#include "save/save_format.h"

namespace kv {
namespace {

// The words in file order, so that parse, write and swap walk the header the same way.
std::array<std::uint32_t*, 8> words(SaveHeader& h) {
    return {&h.version, &h.uncompressedSize, &h.compressedSize, &h.tag1,
            &h.zeroWord, &h.tag2, &h.checksum, &h.tag3};
}

// Table 0 is the CRC-32 table of the reflected polynomial; table k gives the register change of a
// byte followed by k zero bytes, so that eight bytes are folded in with eight independent look-ups
// instead of a chain of eight.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

CrcTables makeCrcTables() {
    CrcTables tables{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int step = 0; step < 8; ++step)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        tables[0][i] = c;
    }
    for (std::size_t k = 1; k < tables.size(); ++k)
        for (std::uint32_t i = 0; i < 256; ++i)
            tables[k][i] = (tables[k - 1][i] >> 8) ^ tables[0][tables[k - 1][i] & 0xFF];
    return tables;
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
    static const CrcTables t = makeCrcTables();
    std::uint32_t reg = 0xFFFFFFFFu;
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    for (; n >= 8; p += 8, n -= 8) {
        const std::uint32_t lo = load32le(p) ^ reg;
        const std::uint32_t hi = load32le(p + 4);
        reg = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    }
    for (; n > 0; ++p, --n)
        reg = (reg >> 8) ^ t[0][(reg ^ *p) & 0xFF];
    return reg;
}

} // namespace kv
