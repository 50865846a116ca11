// Fixtures for the tests: saves built byte by byte, scratch folders, and runs of the tool.
#include "test_support.h"

#include "cli/command_line.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace kvtest {

Bytes toBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string toString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

Bytes zlibStream(std::string_view text) {
    uLongf size = compressBound(uLong(text.size()));
    Bytes out(size);
    const int rc = compress2(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()),
                             uLong(text.size()), 6);
    EXPECT_EQ(rc, Z_OK);
    out.resize(size);
    return out;
}

kv::SaveHeader headerFor(std::string_view text, const Bytes& body) {
    return kv::makePcHeader(std::uint32_t(text.size()), std::uint32_t(body.size()), kv::saveChecksum(body));
}

Bytes saveFile(const kv::SaveHeader& header, const Bytes& body, bool bigEndian, std::size_t fileSize) {
    kv::SaveHeader h = header;
    if (bigEndian)
        kv::swapHeaderWords(h);
    const auto headerBytes = kv::writeHeader(h);
    Bytes file(headerBytes.begin(), headerBytes.end());
    file.insert(file.end(), body.begin(), body.end());
    file.resize(fileSize, 0);
    return file;
}

Bytes pcSave(std::string_view text) {
    const Bytes body = zlibStream(text);
    return saveFile(headerFor(text, body), body, false);
}

Bytes consoleSave(std::string_view text) {
    const Bytes body = zlibStream(text);
    return saveFile(headerFor(text, body), body, true);
}

kv::SaveHeader headerOf(const Bytes& file, bool bigEndian) {
    EXPECT_GE(file.size(), kv::kHeaderSize);
    kv::SaveHeader h = kv::parseHeader(file);
    if (bigEndian)
        kv::swapHeaderWords(h);
    return h;
}

std::string textOf(const Bytes& file, bool bigEndian) {
    const kv::SaveHeader h = headerOf(file, bigEndian);
    std::string text(h.uncompressedSize, '\xAA');
    uLongf size = uLongf(text.size());
    uLong bodySize = h.compressedSize;
    const int rc = uncompress2(reinterpret_cast<Bytef*>(text.data()), &size, file.data() + kv::kHeaderSize,
                               &bodySize);
    EXPECT_EQ(rc, Z_OK);
    text.resize(size);
    return text;
}

Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "cannot read " << path;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_TRUE(out) << "cannot write " << path;
}

void writeFile(const std::filesystem::path& path, std::string_view text) { writeFile(path, toBytes(text)); }

ScratchDir::ScratchDir() {
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = std::filesystem::temp_directory_path() /
            ("kvsavetool-test-" + std::to_string(::getpid()) + "-" + std::to_string(stamp) + "-" +
             std::to_string(counter++));
    std::filesystem::create_directories(path_);
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::pair<std::string, Bytes>> ScratchDir::snapshot() const {
    std::vector<std::pair<std::string, Bytes>> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_))
        if (entry.is_regular_file())
            files.emplace_back(std::filesystem::relative(entry.path(), path_).generic_string(),
                               readFile(entry.path()));
    std::sort(files.begin(), files.end());
    return files;
}

std::string runTool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"KVsavetool"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::ostringstream out;
    EXPECT_EQ(kv::runCommandLine(argv, out), 1);
    return out.str();
}

namespace {

std::string shellQuote(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

} // namespace

BinaryRun runBinary(const std::vector<std::string>& args) {
    std::string command = shellQuote(KV_TOOL_PATH);
    for (const std::string& arg : args)
        command += " " + shellQuote(arg);
    // Beside the scratch folder, not in it, so that the run's own files are not taken for the tool's.
    const std::string stem = "kvsavetool-run-" + std::to_string(::getpid());
    const std::filesystem::path outFile = std::filesystem::temp_directory_path() / (stem + ".out");
    const std::filesystem::path errFile = std::filesystem::temp_directory_path() / (stem + ".err");
    command += " >" + shellQuote(outFile.string()) + " 2>" + shellQuote(errFile.string()) + " </dev/null";
    const int status = std::system(command.c_str());
    BinaryRun run;
    if (status != -1 && WIFEXITED(status))
        run.exitStatus = WEXITSTATUS(status);
    run.out = toString(readFile(outFile));
    run.err = toString(readFile(errFile));
    std::filesystem::remove(outFile);
    std::filesystem::remove(errFile);
    return run;
}

} // namespace kvtest
