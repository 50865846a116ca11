// Deflating texts into saves, and the Repack command.
#include "save/ascii.h"
#include "save/messages.h"
#include "save/save_io.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace kv {
namespace {

// Ends the deflate stream on every path out of compressBuffer.
class DeflateGuard {
public:
    explicit DeflateGuard(z_stream& stream) : stream_(stream) {}
    DeflateGuard(const DeflateGuard&) = delete;
    DeflateGuard& operator=(const DeflateGuard&) = delete;
    ~DeflateGuard() {
        if (active_)
            deflateEnd(&stream_);
    }
    int end() {
        active_ = false;
        return deflateEnd(&stream_);
    }

private:
    z_stream& stream_;
    bool active_ = true;
};

} // namespace

std::string_view compressMessage(int result) {
    return result == Z_MEM_ERROR ? msg::kCompressMemoryError : msg::kCompressFailed;
}

int compressBuffer(std::span<const std::uint8_t> input, std::span<std::uint8_t> output,
                   std::size_t& produced) {
    if (input.size() > std::numeric_limits<uInt>::max() || output.size() > std::numeric_limits<uInt>::max())
        return Z_STREAM_ERROR;
    z_stream stream{};
    const int init = deflateInit(&stream, Z_DEFAULT_COMPRESSION);
    if (init != Z_OK)
        return init;
    DeflateGuard guard(stream);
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

void cutSavePath(std::string& path) {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return;
    const std::string_view ending = std::string_view(path).substr(dot);
    if (equalsIgnoreAsciiCase(ending, ".txt") || equalsIgnoreAsciiCase(ending, ".xml"))
        path.resize(dot);
}

bool packSave(SaveText text, std::string& path, TargetPlatform platform, std::ostream& out) {
    const std::size_t n = text.size();
    if (n > std::numeric_limits<std::uint32_t>::max()) {
        out << msg::saveTooLarge(n);
        return false;
    }
    // The body is deflated straight into the file image. Room for one byte more than a save holds
    // tells a body that fits from one that does not, without deflating an oversized text to its end;
    // below that, n + n/1000 + 13 is never smaller than zlib's bound, so one call completes.
    const std::size_t capacity = std::min<std::size_t>(std::size_t(n) + n / 1000 + 13, kMaxBodySize + 1);
    Bytes image(kHeaderSize + capacity, 0);
    std::size_t c = 0;
    const int rc = compressBuffer(text, std::span(image).subspan(kHeaderSize), c);
    text = SaveText();
    if (rc == Z_BUF_ERROR || (rc == Z_OK && c > kMaxBodySize)) {
        out << msg::saveTooLarge(n);
        return false;
    }
    if (rc != Z_OK) {
        out << compressMessage(rc);
        return false;
    }
    image.resize(kSaveFileSize, 0);

    SaveHeader header = makePcHeader(std::uint32_t(n), std::uint32_t(c),
                                     saveChecksum(std::span(image).subspan(kHeaderSize, c)));
    if (platform == TargetPlatform::Console) {
        header.version = kConsoleWriteVersion;
        swapHeaderWords(header);
    }
    const std::array<std::uint8_t, kHeaderSize> headerBytes = writeHeader(header);
    std::copy(headerBytes.begin(), headerBytes.end(), image.begin());

    cutSavePath(path);
    return writeWholeFile(path, image, out);
}

void repackSave(const std::string& path, TargetPlatform platform, std::ostream& out) {
    std::optional<Bytes> text = readWholeFile(path, out);
    if (!text)
        return;
    std::string savePath = path;
    if (packSave(std::move(*text), savePath, platform, out))
        out << msg::repacked(savePath);
}

} // namespace kv
