// Loading saves, inflating save bodies, and the Unpack command.
#include "save/save_load.h"

#include "common/messages.h"
#include "save/zlib_stream.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace kv {
namespace {

// A body read from a file goes through inflate in pieces of this size, so that memory follows the
// text, not the body a header declares.
constexpr std::size_t kBodyPiece = std::size_t(256) << 10;

// The longest body read whole, for libdeflate, which inflates only a whole buffer: a save's own
// size, which every sound body is shorter than. A longer body is no save's, and goes through zlib
// in pieces, so that a header that declares gigabytes of body costs no memory.
constexpr std::size_t kWholeBody = kSaveFileSize;

// The bytes first allocated for the text of a body of `bodySize` bytes that may inflate to `capacity`.
// A sound save declares its true text length, which no body can exceed by more than deflate's 1032:1
// ratio; a damaged header may declare up to 4 GiB. Starting at the smallest of the three, and at most
// 16 MiB, keeps memory in line with what the stream produces.
std::size_t firstTextRoom(std::uint64_t bodySize, std::uint32_t capacity) {
    constexpr std::size_t kMaxInitial = std::size_t(16) << 20;
    constexpr std::size_t kDeflateMaxRatio = 1032;
    const std::size_t byRatio =
        bodySize > kMaxInitial / kDeflateMaxRatio ? kMaxInitial : std::size_t(bodySize) * kDeflateMaxRatio + 64;
    return std::min({std::size_t(capacity), byRatio, kMaxInitial});
}

// decompressBuffer over a body of `bodySize` bytes that `next` hands over in pieces, each once the
// one before is used up, and an empty one after the last. The result is the one inflating the whole
// body at once gives: a stream that needs more input than the body holds is a data error only once
// the last piece is used up.
template <class NextPiece>
int inflatePieces(std::uint64_t bodySize, std::uint32_t capacity, SaveText& output, NextPiece next) {
    z_stream stream{};
    const int init = inflateInit(&stream);
    if (init != Z_OK)
        return init;
    ZlibStreamGuard guard(stream, inflateEnd);

    // zlib refuses a null output pointer, which an empty vector may give.
    Bytef emptyOutput = 0;
    output.clear();
    output.resize(firstTextRoom(bodySize, capacity));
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
        if (stream.avail_in == 0) {
            const std::span<const std::uint8_t> piece = next();
            if (piece.empty())
                return Z_DATA_ERROR; // the body ends before the stream does
            stream.next_in = const_cast<Bytef*>(piece.data());
            stream.avail_in = static_cast<uInt>(piece.size());
            continue;
        }
        if (capacity == 0)
            return Z_BUF_ERROR;
        // The text is longer than the capacity. Inflate the rest over the same buffer, only to learn
        // whether the stream is sound (a buffer error) or damaged (a data error).
        overflowed = true;
        stream.next_out = output.data();
        stream.avail_out = static_cast<uInt>(output.size());
    }
}

// libdeflate's inflate of the zlib stream `input` into the first room of `output`. True, with
// `output` holding the text, when libdeflate takes the stream and its text fits that room: every
// stream zlib takes, with zlib's text, and the few that zlib calls damaged and libdeflate does not
// (see decompressBuffer). On false the content of `output` is unspecified and zlib has to tell why:
// its result codes, and so the lines the tool prints for them, are zlib's alone.
bool inflateWhole(std::span<const std::uint8_t> input, std::uint32_t capacity, SaveText& output) {
    const std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> decompressor(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    if (!decompressor)
        return false;
    output.clear();
    output.resize(firstTextRoom(input.size(), capacity));
    std::uint8_t emptyOutput = 0;
    std::size_t produced = 0;
    const libdeflate_result rc =
        libdeflate_zlib_decompress_ex(decompressor.get(), input.data(), input.size(),
                                      output.empty() ? &emptyOutput : output.data(), output.size(), nullptr, &produced);
    if (rc != LIBDEFLATE_SUCCESS)
        return false;
    output.resize(produced);
    return true;
}

} // namespace

std::optional<UnzeroedBytes> readSaveHead(HeldFile& file, std::ostream& out) {
    UnzeroedBytes head;
    if (!file.readMore(head, kHeaderSize, out))
        return std::nullopt;
    return head;
}

std::optional<SaveText> readSaveText(HeldFile& file, const SaveHeader& header, std::ostream& out, SaveText room) {
    const std::uint64_t bodySize = header.compressedSize;
    if (file.size() < kHeaderSize + bodySize) {
        // Read to its end first: a file that cannot be read is refused as such.
        if (file.readRest(out))
            out << msg::kBodyPastEnd;
        return std::nullopt;
    }
    if (bodySize <= kWholeBody) {
        UnzeroedBytes body;
        if (!file.readMore(body, bodySize, out) || !file.readRest(out))
            return std::nullopt;
        const int rc = decompressBuffer(body, header.uncompressedSize, room);
        if (rc != Z_OK) {
            out << uncompressMessage(rc);
            return std::nullopt;
        }
        return room;
    }
    UnzeroedBytes piece;
    std::uint64_t left = bodySize;
    bool readFailed = false;
    const int rc = inflatePieces(bodySize, header.uncompressedSize, room, [&]() -> std::span<const std::uint8_t> {
        piece.clear();
        if (left == 0 || readFailed)
            return {};
        const std::size_t size = std::size_t(std::min<std::uint64_t>(left, kBodyPiece));
        readFailed = !file.readMore(piece, size, out);
        left -= size;
        return readFailed ? std::span<const std::uint8_t>() : std::span<const std::uint8_t>(piece);
    });
    // What the stream did not need of the body, and the zero fill, are read but not kept: a file that
    // cannot be read to its end is refused, whatever its stream gave.
    piece = UnzeroedBytes();
    if (readFailed || !file.readRest(out))
        return std::nullopt;
    if (rc != Z_OK) {
        out << uncompressMessage(rc);
        return std::nullopt;
    }
    return room;
}

int decompressBuffer(std::span<const std::uint8_t> input, std::uint32_t capacity, SaveText& output) {
    if (input.size() > std::numeric_limits<uInt>::max())
        return Z_STREAM_ERROR;
    if (inflateWhole(input, capacity, output))
        return Z_OK;
    bool given = false;
    return inflatePieces(input.size(), capacity, output, [&]() -> std::span<const std::uint8_t> {
        if (given)
            return {};
        given = true;
        return input;
    });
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

std::optional<SaveText> loadSaveText(HeldFile& file, std::ostream& out) {
    const std::optional<UnzeroedBytes> head = readSaveHead(file, out);
    if (!head)
        return std::nullopt;
    // The body is read only once the header showed a save: a video dropped by mistake is refused
    // after 32 bytes, not after gigabytes.
    const std::optional<SaveHeader> header = acceptSaveHeader(*head);
    if (!header) {
        out << msg::kNotASave;
        return std::nullopt;
    }
    return readSaveText(file, *header, out);
}

std::string unpackedPath(std::string_view path) { return std::string(path) + ".xml"; }

void unpackSave(const std::string& path, std::ostream& out) {
    HeldFile file;
    if (!file.open(path, Use::Read, out))
        return;
    const std::optional<SaveText> text = loadSaveText(file, out);
    // Only read: let it go once its text is in, so that a write elsewhere need not wait for it.
    file.close();
    if (!text)
        return;
    // No length limit of the tool's own: a name the system refuses gets the open-failure line.
    const std::string outputPath = unpackedPath(path);
    if (writeWholeFile(outputPath, *text, out))
        out << msg::unpacked(outputPath);
}

} // namespace kv
