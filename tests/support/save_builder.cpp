// Save files built byte by byte.
#include "support/save_builder.h"

#include <zlib.h>

#include <algorithm>
#include <array>

namespace kvsupport {
namespace {

// The order here is the order in the file. readHeader takes the same words by index, so the two
// must change together.
std::array<std::uint32_t, 8> wordsOf(const kv::SaveHeader& h) {
    return {h.version, h.uncompressedSize, h.compressedSize, h.tag1, h.zeroWord, h.tag2, h.checksum, h.tag3};
}

// Builds the word from single bytes, so neither the host's byte order nor alignment matters. The
// bytes 00 00 00 64 give 100 as Console and 0x64000000 as Pc. The caller checks that the file is
// long enough.
std::uint32_t wordAt(std::span<const std::uint8_t> file, std::size_t word, ByteOrder order) {
    const std::uint8_t* p = file.data() + word * 4;
    if (order == ByteOrder::Console)
        return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
    return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

} // namespace

Bytes zlibStream(std::string_view text) {
    // compressBound gives the worst case, so the buffer cannot be too small; compress2 then sets
    // size to the length it really used, and the buffer is cut to that.
    uLongf size = compressBound(uLong(text.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()), 6) != Z_OK)
        return {};
    out.resize(size);
    return out;
}

std::uint32_t checksumOf(std::span<const std::uint8_t> body) {
    // An empty body has a CRC of 0, so its checksum word is 0xFFFFFFFF.
    return ~std::uint32_t(crc32(0, body.data(), uInt(body.size())));
}

kv::SaveHeader soundHeader(std::uint32_t textSize, std::span<const std::uint8_t> body) {
    kv::SaveHeader h;
    h.version = kv::kSaveVersion;
    h.uncompressedSize = textSize;
    h.compressedSize = std::uint32_t(body.size());
    h.tag1 = kv::kTag1;
    h.zeroWord = 0;
    h.tag2 = kv::kTag2;
    h.checksum = checksumOf(body);
    h.tag3 = kv::kTag3;
    return h;
}

Bytes headerBytes(const kv::SaveHeader& header, ByteOrder order) {
    Bytes bytes;
    bytes.reserve(kv::kHeaderSize);
    for (const std::uint32_t word : wordsOf(header))
        for (int i = 0; i < 4; ++i) {
            // For the word 100 (0x00000064), Console shifts by 24, 16, 8, 0 and writes 00 00 00
            // 64; Pc shifts by 0, 8, 16, 24 and writes 64 00 00 00.
            const int shift = order == ByteOrder::Console ? 24 - 8 * i : 8 * i;
            bytes.push_back(std::uint8_t(word >> shift));
        }
    return bytes;
}

// Only the length is checked: version, tags and checksum come back as they stand, for the caller
// to judge.
std::optional<kv::SaveHeader> readHeader(std::span<const std::uint8_t> file, ByteOrder order) {
    if (file.size() < kv::kHeaderSize)
        return std::nullopt;
    kv::SaveHeader h;
    h.version = wordAt(file, 0, order);
    h.uncompressedSize = wordAt(file, 1, order);
    h.compressedSize = wordAt(file, 2, order);
    h.tag1 = wordAt(file, 3, order);
    h.zeroWord = wordAt(file, 4, order);
    h.tag2 = wordAt(file, 5, order);
    h.checksum = wordAt(file, 6, order);
    h.tag3 = wordAt(file, 7, order);
    return h;
}

Bytes saveFile(const kv::SaveHeader& header, std::span<const std::uint8_t> body, ByteOrder order,
               std::size_t fileSize) {
    Bytes file = headerBytes(header, order);
    file.insert(file.end(), body.begin(), body.end());
    // resize works both ways: it appends zeros to a short file and cuts a long one, even into the
    // header when fileSize is below the header's size.
    if (fileSize != kNoFill)
        file.resize(fileSize, 0);
    return file;
}

Bytes buildSave(std::string_view text, const SaveOptions& options) {
    const Bytes body = zlibStream(text);
    kv::SaveHeader header = soundHeader(std::uint32_t(text.size()), body);
    // The overrides change header words only. The body stays the true stream of the text, so a
    // declared size or checksum can disagree with it on purpose.
    header.version = options.version;
    header.uncompressedSize = options.declaredTextSize.value_or(header.uncompressedSize);
    header.compressedSize = options.declaredBodySize.value_or(header.compressedSize);
    header.checksum = options.checksum.value_or(header.checksum);
    return saveFile(header, body, options.byteOrder, options.fileSize);
}

std::optional<std::string> inflateText(std::span<const std::uint8_t> file, ByteOrder order) {
    const std::optional<kv::SaveHeader> h = readHeader(file, order);
    // readHeader has already refused files shorter than a header, so this subtraction cannot wrap
    // below zero.
    if (!h || h->compressedSize > file.size() - kv::kHeaderSize)
        return std::nullopt;
    std::string text(h->uncompressedSize, '\xAA');
    uLongf size = uLongf(text.size());
    uLong bodySize = h->compressedSize;
    // A declared text size below the real one fails here for want of room. One above it passes,
    // and the text is then cut to the bytes actually inflated.
    if (uncompress2(reinterpret_cast<Bytef*>(text.data()), &size, file.data() + kv::kHeaderSize, &bodySize) != Z_OK)
        return std::nullopt;
    text.resize(size);
    return text;
}

} // namespace kvsupport
