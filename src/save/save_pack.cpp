// Deflating texts into saves, and the Repack command.
#include "save/save_pack.h"

#include "common/ascii.h"
#include "common/messages.h"
#include "platform/file_io.h"
#include "save/zlib_stream.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>

namespace kv {
namespace {

// The longest text a save can hold by its size alone: deflate codes at best 258 bytes in two bits,
// 1032 bytes of text per byte of stream, so a longer text cannot fit in kMaxBodySize bytes.
constexpr std::uint64_t kMaxPackableText = std::uint64_t(1032) * kMaxBodySize;

// A save's file image of `size` bytes, all zeros, from calloc: memory the system maps fresh reads as
// zeros without being written, so the zero fill costs neither a pass over it nor a page fault before
// the write reads it. Throws std::bad_alloc when there is no memory for it.
std::unique_ptr<std::uint8_t[], void (*)(void*)> zeroedImage(std::size_t size) {
    std::unique_ptr<std::uint8_t[], void (*)(void*)> image(static_cast<std::uint8_t*>(std::calloc(size, 1)), std::free);
    if (!image)
        throw std::bad_alloc();
    return image;
}

} // namespace

std::string_view compressMessage(int result) {
    return result == Z_MEM_ERROR ? msg::kCompressMemoryError : msg::kCompressFailed;
}

int compressBuffer(std::span<const std::uint8_t> input, std::span<std::uint8_t> output, std::size_t& produced) {
    if (input.size() > std::numeric_limits<uInt>::max() || output.size() > std::numeric_limits<uInt>::max())
        return Z_STREAM_ERROR;
    z_stream stream{};
    const int init = deflateInit(&stream, Z_DEFAULT_COMPRESSION);
    if (init != Z_OK)
        return init;
    ZlibStreamGuard guard(stream, deflateEnd);
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    const int rc = deflate(&stream, Z_FINISH);
    if (rc == Z_STREAM_END) {
        produced = output.size() - stream.avail_out;
        return guard.end();
    }
    return rc == Z_OK ? Z_BUF_ERROR : rc;
}

std::string cutSavePath(std::string_view path) {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::string(path);
    const std::string_view ending = path.substr(dot);
    if (equalsIgnoreAsciiCase(ending, ".txt") || equalsIgnoreAsciiCase(ending, ".xml"))
        return std::string(path.substr(0, dot));
    return std::string(path);
}

Use inputUse(std::string_view path) { return cutSavePath(path) == path ? Use::Update : Use::Read; }

std::optional<std::string> packSave(SaveText text, std::string_view path, TargetPlatform platform, std::ostream& out,
                                    HeldFile* source) {
    const std::size_t n = text.size();
    if (n > std::numeric_limits<std::uint32_t>::max()) {
        out << msg::saveTooLarge(n);
        return std::nullopt;
    }
    // The body is deflated straight into the file image, whose zeros after it are the fill. Room for
    // one byte more than a save holds tells a body that fits from one that does not, without
    // deflating an oversized text to its end; below that, n + n/1000 + 13 is never smaller than
    // zlib's bound, so one call completes.
    const std::size_t capacity = std::min<std::size_t>(std::size_t(n) + n / 1000 + 13, kMaxBodySize + 1);
    const auto imageBytes = zeroedImage(std::max(kHeaderSize + capacity, kSaveFileSize));
    const std::span<std::uint8_t> image(imageBytes.get(), kSaveFileSize);
    std::size_t c = 0;
    const int rc = compressBuffer(text, std::span(imageBytes.get() + kHeaderSize, capacity), c);
    text = SaveText();
    if (rc == Z_BUF_ERROR || (rc == Z_OK && c > kMaxBodySize)) {
        out << msg::saveTooLarge(n);
        return std::nullopt;
    }
    if (rc != Z_OK) {
        out << compressMessage(rc);
        return std::nullopt;
    }

    const SaveHeader header =
        makeHeader(platform, std::uint32_t(n), std::uint32_t(c), saveChecksum(image.subspan(kHeaderSize, c)));
    const std::array<std::uint8_t, kHeaderSize> headerBytes = writeHeader(header, byteOrderOf(platform));
    std::copy(headerBytes.begin(), headerBytes.end(), image.begin());

    std::string savePath = cutSavePath(path);
    const bool intoSource = source && source->path() == savePath;
    if (!(intoSource ? writeWholeFile(*source, image, out) : writeWholeFile(savePath, image, out)))
        return std::nullopt;
    return savePath; // moved, not copied: nothing is allocated once the file has changed
}

void repackSave(const std::string& path, TargetPlatform platform, std::ostream& out) {
    HeldFile file;
    if (!file.open(path, inputUse(path), out))
        return;
    if (file.size() > kMaxPackableText) {
        out << msg::saveTooLarge(std::size_t(file.size()));
        return;
    }
    SaveText text;
    if (!file.readMore(text, file.size(), out))
        return;
    // A text only read is let go before the save is written; one written over stays held.
    if (inputUse(path) == Use::Read)
        file.close();
    if (const std::optional<std::string> saved = packSave(std::move(text), path, platform, out, &file))
        out << msg::repacked(*saved);
}

} // namespace kv
