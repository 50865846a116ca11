// Fuzz target: libdeflate's inflate against zlib's over the same bytes, and the tool's inflate
// (libdeflate, then zlib for whatever libdeflate does not take) against both.
#include "fuzz_support.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <memory>

namespace {

using kvfuzz::Bytes;

// The input: three bytes of capacity (little-endian, of which 20 bits count: the reference allocates
// the capacity whole, and a run stays fast at up to 1 MiB), then the stream.
constexpr std::size_t kCapacityBytes = 3;
constexpr std::uint32_t kCapacityMask = (1u << 20) - 1;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kCapacityBytes)
        return 0;
    const std::uint32_t capacity =
        (std::uint32_t(data[0]) | std::uint32_t(data[1]) << 8 | std::uint32_t(data[2]) << 16) & kCapacityMask;
    const std::span<const std::uint8_t> stream(data + kCapacityBytes, size - kCapacityBytes);

    Bytes reference;
    const int expected = kvfuzz::referenceInflate(stream, capacity, reference);

    // libdeflate alone, into exactly the capacity. It takes every stream zlib takes, with zlib's text;
    // it may take a few that zlib refuses as damaged (more length or distance codes than zlib allows,
    // a run of code lengths past the last one, a code of one symbol used by its unused bit, a fixed
    // code's unused symbols), never one of a text too long.
    const std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> decompressor(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    KV_FUZZ_CHECK(decompressor, "libdeflate allocates its decompressor");
    Bytes inflated(std::max<std::size_t>(capacity, 1), 0xA5);
    std::size_t produced = 0;
    const bool taken = libdeflate_zlib_decompress_ex(decompressor.get(), stream.data(), stream.size(), inflated.data(),
                                                     capacity, nullptr, &produced) == LIBDEFLATE_SUCCESS;
    inflated.resize(taken ? produced : 0);
    if (expected == Z_OK) {
        KV_FUZZ_CHECK(taken, "libdeflate takes every stream zlib takes");
        KV_FUZZ_CHECK(inflated == reference, "libdeflate gives zlib's text");
    } else if (taken) {
        KV_FUZZ_CHECK(expected == Z_DATA_ERROR, "libdeflate takes no stream zlib refuses but as damaged");
    }

    // The tool's inflate: libdeflate's text where libdeflate takes the stream, else zlib's result.
    kv::SaveText got = {0xAA, 0xBB};
    const int result = kv::decompressBuffer(stream, capacity, got);
    KV_FUZZ_CHECK(result == (taken ? Z_OK : expected), "the tool's inflate gives libdeflate's or zlib's result");
    if (result == Z_OK)
        KV_FUZZ_CHECK(kvsupport::toBytes(got) == inflated, "the tool's inflate gives the text");
    return 0;
}
