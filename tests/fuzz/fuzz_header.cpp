// Fuzz target: header acceptance and body inflation over arbitrary file bytes.
#include "common/messages.h"
#include "fuzz_support.h"

#include <zlib.h>

namespace {

using kvfuzz::Bytes;

// The largest declared text the reference inflation below allocates whole.
constexpr std::uint32_t kReferenceCapacity = 1u << 20;

bool isKnownFailureLine(const std::string& printed) {
    return printed.empty() || printed == kv::msg::kUncompressStreamError || printed == kv::msg::kUncompressDataError ||
           printed == kv::msg::kUncompressMemoryError || printed == kv::msg::kUncompressBufferError;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> file(data, size);
    // The checksum is the complement of zlib's CRC-32, from every alignment of the input.
    for (std::size_t offset = 0; offset < 8 && offset <= size; ++offset) {
        const auto part = file.subspan(offset);
        KV_FUZZ_CHECK(kv::saveChecksum(part) == ~std::uint32_t(crc32(0, part.data(), uInt(part.size()))),
                      "saveChecksum is the complement of CRC-32");
    }
    const std::optional<kv::SaveHeader> acceptedHeader = kv::acceptSaveHeader(file);
    const bool accepted = acceptedHeader.has_value();

    // Acceptance: version 21 little-endian, else big-endian; nothing shorter than a header.
    if (size < kv::kHeaderSize) {
        KV_FUZZ_CHECK(!accepted, "a file shorter than the header is refused");
        return 0;
    }
    // The words as the fixtures lay them out: little-endian, else big-endian.
    kv::SaveHeader expected = *kvsupport::readHeader(file, kv::ByteOrder::Pc);
    if (expected.version != kv::kSaveVersion)
        expected = *kvsupport::readHeader(file, kv::ByteOrder::Console);
    KV_FUZZ_CHECK(accepted == (expected.version == kv::kSaveVersion), "acceptance follows version 21");
    if (!accepted)
        return 0;
    const kv::SaveHeader header = *acceptedHeader;
    KV_FUZZ_CHECK(kv::writeHeader(header, kv::ByteOrder::Pc) == kv::writeHeader(expected, kv::ByteOrder::Pc),
                  "accepted words as decoded");

    const bool bodyFits = header.compressedSize <= size - kv::kHeaderSize;
    if (!bodyFits)
        return 0;
    const auto body = file.subspan(kv::kHeaderSize, header.compressedSize);
    kv::SaveText text = {0xAA, 0xBB};
    const int rc = kv::decompressBuffer(body, header.uncompressedSize, text);
    KV_FUZZ_CHECK(rc == Z_OK ? kv::uncompressMessage(rc).empty()
                             : isKnownFailureLine(std::string(kv::uncompressMessage(rc))),
                  "one known uncompress line");
    if (rc == Z_OK)
        KV_FUZZ_CHECK(text.size() <= header.uncompressedSize, "no more text than declared");

    if (header.uncompressedSize <= kReferenceCapacity) {
        Bytes reference;
        const int expectedRc = kvfuzz::referenceInflate(body, header.uncompressedSize, reference);
        // libdeflate, which inflates first, takes a few streams zlib calls damaged (fuzz_inflate
        // checks which): those alone give a text where zlib gives its data error.
        KV_FUZZ_CHECK(rc == expectedRc || (rc == Z_OK && expectedRc == Z_DATA_ERROR),
                      "decompressBuffer gives the one-buffer result");
        if (rc == Z_OK && expectedRc == Z_OK)
            KV_FUZZ_CHECK(kvsupport::toBytes(text) == reference, "decompressBuffer gives the one-buffer text");
    }
    return 0;
}
