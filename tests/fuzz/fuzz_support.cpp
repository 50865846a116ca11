// Shared pieces of the fuzz targets and the seed writer.
#include "fuzz_support.h"

#include "common/messages.h"

#include <zlib.h>

#include <fstream>
#include <system_error>

#include <unistd.h>

namespace kvfuzz {

Bytes toBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes bodyOf(std::string_view text) {
    Bytes body(text.size() + text.size() / 1000 + 64);
    std::size_t produced = 0;
    const int rc = kv::compressBuffer(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                      body, produced);
    KV_FUZZ_CHECK(rc == 0, "compressBuffer of a fixture text");
    body.resize(produced);
    return body;
}

Bytes saveFile(const kv::SaveHeader& header, const Bytes& body, bool bigEndian) {
    kv::SaveHeader h = header;
    if (bigEndian)
        kv::swapHeaderWords(h);
    const auto headerBytes = kv::writeHeader(h);
    Bytes file(headerBytes.begin(), headerBytes.end());
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

Bytes saveOf(std::string_view text, bool console) {
    const Bytes body = bodyOf(text);
    const kv::SaveHeader header =
        kv::makePcHeader(std::uint32_t(text.size()), std::uint32_t(body.size()), kv::saveChecksum(body));
    return saveFile(header, body, console);
}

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

std::map<std::string, Bytes> snapshot(const std::filesystem::path& dir) {
    std::map<std::string, Bytes> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        const std::string name = std::filesystem::relative(entry.path(), dir).generic_string();
        if (entry.is_directory()) {
            files[name + "/"];
        } else {
            std::ifstream in(entry.path(), std::ios::binary);
            files[name] = Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    return files;
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    KV_FUZZ_CHECK(bool(out), "writing a fixture file");
}

void restore(const std::filesystem::path& dir, const std::map<std::string, Bytes>& files) {
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        std::filesystem::remove_all(entry.path());
    for (const auto& [name, bytes] : files) {
        if (name.ends_with('/'))
            std::filesystem::create_directories(dir / name.substr(0, name.size() - 1));
        else
            writeFile(dir / name, bytes);
    }
}

namespace {

std::vector<std::filesystem::path>& scratchDirs() {
    static std::vector<std::filesystem::path> dirs;
    return dirs;
}

void removeScratchDirs() {
    std::error_code ec;
    for (const auto& dir : scratchDirs())
        std::filesystem::remove_all(dir, ec);
}

} // namespace

std::filesystem::path makeScratchDir(std::string_view name) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("kvfuzz-" + std::string(name) + "-XXXXXX")).string();
    KV_FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr, "creating a scratch folder");
    if (scratchDirs().empty())
        std::atexit(removeScratchDirs);
    scratchDirs().emplace_back(pattern);
    return std::filesystem::canonical(pattern);
}

std::vector<std::string> linesOf(const std::string& printed) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < printed.size()) {
        const std::size_t end = printed.find('\n', start);
        KV_FUZZ_CHECK(end != std::string::npos, "every printed line ends in a line feed");
        lines.push_back(printed.substr(start, end + 1 - start));
        start = end + 1;
    }
    return lines;
}

bool isPawnPassLine(const std::string& line) {
    if (line == kv::msg::kPawnKeyMissing)
        return true;
    for (std::string_view key : {"mFavoritePawnNum", "mBorrowPawnNum", "mLentPawnNum"})
        if (line == kv::msg::pawnValueMissing(key))
            return true;
    return false;
}

bool allErrorLines(const std::vector<std::string>& lines) {
    if (lines.empty())
        return false;
    for (const std::string& line : lines)
        if (!line.starts_with("Error: "))
            return false;
    return true;
}

} // namespace kvfuzz
