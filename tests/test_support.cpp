// Fixtures for the tests: saves built byte by byte, scratch folders, and runs of the tool.
#include "test_support.h"

#include "cli/command_line.h"
#include "platform/native_path.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#endif

namespace kvtest {

Bytes toBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
kv::SaveText toText(std::string_view text) { return kv::SaveText(text.begin(), text.end()); }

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
    // Copied into place rather than inserted: GCC 12 at -O2 and above takes the insert for an
    // overflow of the 32-byte header (a false -Warray-bounds).
    Bytes file(headerBytes.size() + body.size(), 0);
    std::copy(headerBytes.begin(), headerBytes.end(), file.begin());
    std::copy(body.begin(), body.end(), file.begin() + std::ptrdiff_t(headerBytes.size()));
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
        if (entry.is_regular_file()) {
            // UTF-8 names, whatever the system's narrow code page.
            const std::u8string name = std::filesystem::relative(entry.path(), path_).generic_u8string();
            files.emplace_back(std::string(name.begin(), name.end()), readFile(entry.path()));
        }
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

std::string consoleText(std::string_view text) {
#ifdef _WIN32
    std::string converted;
    for (char c : text) {
        if (c == '\n')
            converted += '\r';
        converted += c;
    }
    return converted;
#else
    return std::string(text);
#endif
}

namespace {

// Made absolute while the working folder is still the build's, before any ScratchDir moves it (on
// Windows a path without a drive letter is taken on the current drive).
const std::filesystem::path kToolPath = std::filesystem::absolute(KV_TOOL_PATH);

// The files a run's output goes to: beside the scratch folder, not in it, so that they are not
// taken for the tool's.
std::filesystem::path runOutputFile(const char* ending) {
    return std::filesystem::temp_directory_path() /
           ("kvsavetool-run-" + std::to_string(::getpid()) + ending);
}

void collectOutput(BinaryRun& run, const std::filesystem::path& outFile, const std::filesystem::path& errFile) {
    run.out = toString(readFile(outFile));
    run.err = toString(readFile(errFile));
    std::filesystem::remove(outFile);
    std::filesystem::remove(errFile);
}

} // namespace

#ifdef _WIN32

namespace {

// One argument as the C runtime's command-line parser splits it back out: quoted, with a run of
// backslashes doubled where it stands before a quote.
std::wstring quoteArgument(const std::wstring& word) {
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, L'\\');
    return quoted + L"\"";
}

HANDLE inheritableFile(const std::filesystem::path& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

BinaryRun runBinary(const std::vector<std::string>& args) {
    std::wstring command = quoteArgument(kToolPath.wstring());
    for (const std::string& arg : args)
        command += L" " + quoteArgument(kv::widenUtf8(arg));
    const std::filesystem::path outFile = runOutputFile(".out");
    const std::filesystem::path errFile = runOutputFile(".err");
    BinaryRun run;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritableFile(L"NUL", GENERIC_READ, OPEN_EXISTING);
    startup.hStdOutput = inheritableFile(outFile, GENERIC_WRITE, CREATE_ALWAYS);
    startup.hStdError = inheritableFile(errFile, GENERIC_WRITE, CREATE_ALWAYS);
    PROCESS_INFORMATION process{};
    const bool started = CreateProcessW(kToolPath.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
    EXPECT_TRUE(started) << "cannot start " << kToolPath << ", error " << GetLastError();
    if (started) {
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        if (GetExitCodeProcess(process.hProcess, &code))
            run.exitStatus = int(code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(startup.hStdInput);
    CloseHandle(startup.hStdOutput);
    CloseHandle(startup.hStdError);
    collectOutput(run, outFile, errFile);
    return run;
}

#else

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
    std::string command = shellQuote(kToolPath.string());
    for (const std::string& arg : args)
        command.append(" ").append(shellQuote(arg));
    const std::filesystem::path outFile = runOutputFile(".out");
    const std::filesystem::path errFile = runOutputFile(".err");
    command.append(" >").append(shellQuote(outFile.string()));
    command.append(" 2>").append(shellQuote(errFile.string())).append(" </dev/null");
    const int status = std::system(command.c_str());
    BinaryRun run;
    if (status != -1 && WIFEXITED(status))
        run.exitStatus = WEXITSTATUS(status);
    collectOutput(run, outFile, errFile);
    return run;
}

#endif

} // namespace kvtest
