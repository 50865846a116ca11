// Loading saves, inflating save bodies, and the Unpack command.
#include "save/save_load.h"

#include "common/messages.h"
#include "save/zlib_stream.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace kv {
namespace {

// The bytes first allocated for the text of a body of `bodySize` bytes that may inflate to `capacity`.
// A sound save declares its true text length, which no body can exceed by more than deflate's 1032:1
// ratio; a damaged header may declare up to 4 GiB. Starting at the smallest of the three, and at most
// 16 MiB, keeps memory in line with what the stream produces.
std::size_t firstTextRoom(std::size_t bodySize, std::uint32_t capacity) {
    constexpr std::size_t kMaxInitial = std::size_t(16) << 20;
    constexpr std::size_t kDeflateMaxRatio = 1032;
    const std::size_t byRatio =
        bodySize > kMaxInitial / kDeflateMaxRatio ? kMaxInitial : bodySize * kDeflateMaxRatio + 64;
    return std::min({std::size_t(capacity), byRatio, kMaxInitial});
}

} // namespace

std::optional<UnzeroedBytes> readSaveHead(HeldFile& file, std::ostream& out) {
    UnzeroedBytes head;
    if (!file.readMore(head, kHeaderSize, out))
        return std::nullopt;
    return head;
}

std::optional<LoadedSave> readSaveBody(HeldFile& file, UnzeroedBytes head, const SaveHeader& header,
                                       std::ostream& out) {
    // The zero fill after the body is read but not kept: a file that cannot be read to its end is
    // refused as before, while memory stays with the body.
    if (!file.readMore(head, header.compressedSize, out) || !file.readRest(out))
        return std::nullopt;
    return LoadedSave{std::move(head), header};
}

std::optional<LoadedSave> loadSave(HeldFile& file, std::ostream& out) {
    // The body is read only once the header showed a save: a video dropped by mistake is refused
    // after 32 bytes, not after gigabytes.
    std::optional<UnzeroedBytes> head = readSaveHead(file, out);
    if (!head)
        return std::nullopt;
    const std::optional<SaveHeader> header = acceptSaveHeader(*head);
    if (!header) {
        out << msg::kNotASave;
        return std::nullopt;
    }
    return readSaveBody(file, std::move(*head), *header, out);
}

int decompressBuffer(std::span<const std::uint8_t> input, std::uint32_t capacity, SaveText& output) {
    if (input.size() > std::numeric_limits<uInt>::max())
        return Z_STREAM_ERROR;
    z_stream stream{};
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    const int init = inflateInit(&stream);
    if (init != Z_OK)
        return init;
    ZlibStreamGuard guard(stream, inflateEnd);

    // zlib refuses a null output pointer, which an empty vector may give.
    Bytef emptyOutput = 0;
    output.clear();
    output.resize(firstTextRoom(input.size(), capacity));
    stream.next_out = output.empty() ? &emptyOutput : output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    bool overflowed = false;
    for (;;) {
        const int rc = inflate(&stream, Z_FINISH);
        if (rc == Z_STREAM_END) {
            const std::size_t produced = output.size() - stream.avail_out;
            const int end = guard.end();
            if (end != Z_OK)
                return end;
            if (overflowed)
                return Z_BUF_ERROR;
            output.resize(produced);
            return Z_OK;
        }
        if (rc == Z_NEED_DICT)
            return Z_DATA_ERROR;
        if (rc != Z_BUF_ERROR)
            return rc;
        if (stream.avail_out == 0 && output.size() < capacity) {
            // Room is left within the capacity: grow into it.
            const std::size_t used = output.size();
            output.resize(std::min<std::size_t>(capacity, std::max<std::size_t>(used * 2, 1)));
            stream.next_out = output.data() + used;
            stream.avail_out = static_cast<uInt>(output.size() - used);
            continue;
        }
        if (stream.avail_in == 0)
            return Z_DATA_ERROR; // the body ends before the stream does
        if (capacity == 0)
            return Z_BUF_ERROR;
        // The text is longer than the capacity. Inflate the rest over the same buffer, only to learn
        // whether the stream is sound (a buffer error) or damaged (a data error).
        overflowed = true;
        stream.next_out = output.data();
        stream.avail_out = static_cast<uInt>(output.size());
    }
}

std::string_view uncompressMessage(int result) {
    switch (result) {
    case Z_STREAM_ERROR:
        return msg::kUncompressStreamError;
    case Z_DATA_ERROR:
        return msg::kUncompressDataError;
    case Z_MEM_ERROR:
        return msg::kUncompressMemoryError;
    case Z_BUF_ERROR:
        return msg::kUncompressBufferError;
    default:
        return {};
    }
}

std::size_t initialTextRoom(const SaveHeader& header) {
    return firstTextRoom(header.compressedSize, header.uncompressedSize);
}

std::optional<SaveText> decompressSaveBody(LoadedSave save, std::ostream& out, SaveText room) {
    const UnzeroedBytes file = std::move(save.file); // released on every path out
    const std::size_t bodySize = save.header.compressedSize;
    if (file.size() < kHeaderSize || bodySize > file.size() - kHeaderSize) {
        out << msg::kBodyPastEnd;
        return std::nullopt;
    }
    const int rc = decompressBuffer(std::span(file).subspan(kHeaderSize, bodySize), save.header.uncompressedSize, room);
    if (rc != Z_OK) {
        out << uncompressMessage(rc);
        return std::nullopt;
    }
    return room;
}

std::optional<SaveText> loadSaveText(HeldFile& file, std::ostream& out) {
    std::optional<LoadedSave> save = loadSave(file, out);
    if (!save)
        return std::nullopt;
    return decompressSaveBody(std::move(*save), out);
}

void unpackSave(const std::string& path, std::ostream& out) {
    HeldFile file;
    if (!file.open(path, Use::Read, out))
        return;
    std::optional<LoadedSave> save = loadSave(file, out);
    // Only read: let it go once its bytes are in, so that a write elsewhere need not wait for it.
    file.close();
    if (!save)
        return;
    const std::optional<SaveText> text = decompressSaveBody(std::move(*save), out);
    if (!text)
        return;
    // No length limit of the tool's own: a name the system refuses gets the open-failure line.
    const std::string outputPath = path + ".xml";
    if (writeWholeFile(outputPath, *text, out))
        out << msg::unpacked(outputPath);
}

} // namespace kv
