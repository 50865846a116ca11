// Shared pieces of the fuzz targets and the seed writer.
#include "fuzz_support.h"

#include "common/messages.h"

#include <zlib.h>

namespace kvfuzz {

// Without fill the file ends with the compressed stream, which the seed writer relies on when it
// cuts the trailer off the end.
Bytes saveOf(std::string_view text, kvsupport::ByteOrder order) {
    return kvsupport::buildSave(text, {.byteOrder = order, .fileSize = kvsupport::kNoFill});
}

// An empty key leaves out the account line, as the console samples need. The three counters stand
// in the order the pawn pass takes them, and the text must end in "</class>\n", the nine bytes a
// conversion replaces.
std::string sampleText(std::string_view accountKey) {
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                       "<class type=\"cSAVE_DATA\">\n"
                       "\t<u32 name=\"mFavoritePawnNum\" value=\"3\"/>\n"
                       "\t<u32 name=\"mBorrowPawnNum\" value=\"12\"/>\n"
                       "\t<u32 name=\"mLentPawnNum\" value=\"0\"/>\n";
    if (!accountKey.empty())
        text.append("\t<u64 name=\"").append(accountKey).append("\" value=\"76561198000000042\"/>\n");
    text += "</class>\n";
    return text;
}

int referenceInflate(std::span<const std::uint8_t> input, std::uint32_t capacity, Bytes& output) {
    output.assign(capacity, 0);
    // Gives zlib a valid output pointer when the capacity is 0, as an empty vector's data() may be
    // null and inflate refuses that.
    Bytef spare = 0;
    z_stream stream{};
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = uInt(input.size());
    const int init = inflateInit(&stream);
    if (init != Z_OK)
        return init;
    bool overflowed = false;
    for (;;) {
        // Each round writes over the same buffer. After an overflow the text no longer matters;
        // the rest is inflated only to tell a sound stream that is too long (Z_BUF_ERROR) from a
        // damaged one (Z_DATA_ERROR).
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
            // The input ran out before the stream's end, which counts as damage. Tested before the
            // overflow case, so a cut stream ends the loop even with a full buffer.
            result = Z_DATA_ERROR;
        } else if (rc == Z_BUF_ERROR && capacity != 0) {
            // Not reached with capacity 0, where no round could make progress and the loop would
            // not end.
            overflowed = true;
            continue;
        }
        inflateEnd(&stream);
        return result;
    }
}

std::vector<std::string> linesOf(const std::string& printed) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < printed.size()) {
        const std::size_t end = printed.find('\n', start);
        // Must come before the next two lines: with npos, end + 1 wraps to 0 and the loop would
        // start over without end.
        KV_FUZZ_CHECK(end != std::string::npos, "every printed line ends in a line feed");
        // The line feed stays on the line, because the messages it is compared with carry theirs.
        lines.push_back(printed.substr(start, end + 1 - start));
        start = end + 1;
    }
    return lines;
}

bool isPawnPassLine(const std::string& line) {
    if (line == kv::msg::kPawnKeyMissing)
        return true;
    for (std::string_view key : {"mFavoritePawnNum", "mBorrowPawnNum", "mLentPawnNum"})
        if (line == std::string(kv::msg::pawnValueMissing(key)))
            return true;
    return false;
}

bool allErrorLines(const std::vector<std::string>& lines) {
    // A failure that printed nothing does not count as reported.
    if (lines.empty())
        return false;
    for (const std::string& line : lines)
        if (!line.starts_with("Error: "))
            return false;
    return true;
}

} // namespace kvfuzz
