// Fuzz target: header acceptance and body inflation over arbitrary file bytes.
#include "fuzz_support.h"
#include "save/messages.h"

#include <zlib.h>

#include <sstream>

namespace {

using kvfuzz::Bytes;

// The largest declared text the reference inflation below allocates whole.
constexpr std::uint32_t kReferenceCapacity = 1u << 20;

// Inflation into one buffer of exactly `capacity` bytes, as the format describes it: a full buffer
// is offered again from its start to learn whether the rest of the stream is sound.
int referenceInflate(std::span<const std::uint8_t> input, std::uint32_t capacity, Bytes& output) {
    output.assign(capacity, 0);
    Bytef spare = 0;
    z_stream stream{};
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = uInt(input.size());
    const int init = inflateInit(&stream);
    if (init != Z_OK)
        return init;
    bool overflowed = false;
    for (;;) {
        stream.next_out = capacity ? output.data() : &spare;
        stream.avail_out = capacity;
        const int rc = inflate(&stream, Z_FINISH);
        int result = rc;
        if (rc == Z_STREAM_END) {
            result = overflowed ? Z_BUF_ERROR : Z_OK;
            if (!overflowed)
                output.resize(stream.total_out);
        } else if (rc == Z_NEED_DICT) {
            result = Z_DATA_ERROR;
        } else if (rc == Z_BUF_ERROR && stream.avail_in == 0) {
            result = Z_DATA_ERROR;
        } else if (rc == Z_BUF_ERROR && capacity != 0) {
            overflowed = true;
            continue;
        }
        inflateEnd(&stream);
        return result;
    }
}

bool isKnownFailureLine(const std::string& printed) {
    return printed.empty() || printed == kv::msg::kUncompressStreamError ||
           printed == kv::msg::kUncompressDataError || printed == kv::msg::kUncompressMemoryError ||
           printed == kv::msg::kUncompressBufferError;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> file(data, size);
    kv::SaveHeader header;
    header.version = 0xDEADBEEF;
    const bool accepted = kv::acceptSaveHeader(file, header);

    // Acceptance: version 21 as read, else after the swap; nothing shorter than a header.
    if (size < kv::kHeaderSize) {
        KV_FUZZ_CHECK(!accepted, "a file shorter than the header is refused");
        return 0;
    }
    kv::SaveHeader expected = kv::parseHeader(file);
    if (expected.version != kv::kSaveVersion)
        kv::swapHeaderWords(expected);
    KV_FUZZ_CHECK(accepted == (expected.version == kv::kSaveVersion), "acceptance follows version 21");
    if (!accepted) {
        KV_FUZZ_CHECK(header.version == 0xDEADBEEF, "a refused header is not handed back");
        return 0;
    }
    KV_FUZZ_CHECK(kv::writeHeader(header) == kv::writeHeader(expected), "accepted words as decoded");

    kv::LoadedSave save{Bytes(file.begin(), file.end()), header};
    std::ostringstream out;
    const std::optional<kv::SaveText> text = kv::decompressSaveBody(std::move(save), out);
    const std::string printed = out.str();
    const bool bodyFits = header.compressedSize <= size - kv::kHeaderSize;
    if (!bodyFits) {
        KV_FUZZ_CHECK(!text && printed == kv::msg::kBodyPastEnd, "a body past the end is refused");
        return 0;
    }
    if (text) {
        KV_FUZZ_CHECK(printed.empty(), "success prints nothing");
        KV_FUZZ_CHECK(text->size() <= header.uncompressedSize, "no more text than declared");
    } else {
        KV_FUZZ_CHECK(isKnownFailureLine(printed), "one known uncompress line");
    }

    if (header.uncompressedSize <= kReferenceCapacity) {
        const auto body = file.subspan(kv::kHeaderSize, header.compressedSize);
        Bytes reference;
        const int expectedRc = referenceInflate(body, header.uncompressedSize, reference);
        Bytes got = {0xAA, 0xBB};
        const int rc = kv::decompressBuffer(body, header.uncompressedSize, got);
        KV_FUZZ_CHECK(rc == expectedRc, "decompressBuffer gives the one-buffer result");
        KV_FUZZ_CHECK(text.has_value() == (rc == Z_OK), "decompressSaveBody follows decompressBuffer");
        if (rc == Z_OK) {
            KV_FUZZ_CHECK(got == reference, "decompressBuffer gives the one-buffer text");
            KV_FUZZ_CHECK(*text == reference, "decompressSaveBody gives the one-buffer text");
        }
    }
    return 0;
}
