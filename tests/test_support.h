// Fixtures for the tests: saves built byte by byte, scratch folders, and runs of the tool.
#pragma once

#include "save/save_format.h"
#include "save/save_load.h"
#include "save/save_pack.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kvtest {

using kv::Bytes;

Bytes toBytes(std::string_view text);
kv::SaveText toText(std::string_view text);
template <class Buffer>
std::string toString(const Buffer& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The zlib stream of `text` as the system zlib makes it at level 6.
Bytes zlibStream(std::string_view text);

// The header a sound save of `text` carries, for the body `body`.
kv::SaveHeader headerFor(std::string_view text, const Bytes& body);

// A save file: `header` in little-endian (PC) or big-endian (console) words, then `body`, then zero
// fill up to `fileSize` (the body is cut if it does not fit).
Bytes saveFile(const kv::SaveHeader& header, const Bytes& body, bool bigEndian,
               std::size_t fileSize = kv::kSaveFileSize);

// A sound PC save, or console save as the game writes it (version 21, big-endian), of `text`.
Bytes pcSave(std::string_view text);
Bytes consoleSave(std::string_view text);

// The header words of a file, read little- or big-endian.
kv::SaveHeader headerOf(const Bytes& file, bool bigEndian);

// The text inside a save file, inflated with the system zlib; fails the test if it does not inflate.
std::string textOf(const Bytes& file, bool bigEndian);

Bytes readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const Bytes& bytes);
void writeFile(const std::filesystem::path& path, std::string_view text);

// A fresh folder, removed with everything in it when the object goes. The test's working folder is
// set to it while it lives, so that tests name files the way a user in that folder would.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
    // Every file below the folder with its bytes, to see that nothing else was written or changed.
    std::vector<std::pair<std::string, Bytes>> snapshot() const;

private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
};

// Runs the command line in-process with `args` after the program name; returns what it printed.
// Fails the test if the exit status is not 1.
std::string runTool(const std::vector<std::string>& args);

struct BinaryRun {
    int exitStatus = -1; // -1 when the process did not exit normally
    std::string out;
    std::string err;
};

// Runs the built executable in the current folder with `args`, as a user would from a console.
// The arguments are UTF-8; on Windows they reach the tool through its UTF-16 command line.
BinaryRun runBinary(const std::vector<std::string>& args);

// What the built executable's standard output holds when it prints `text` into a file or a pipe:
// the text itself, except on Windows, where the console streams end each line with CR LF.
std::string consoleText(std::string_view text);

// The separator a user types between folder and file: "\\" on Windows, "/" elsewhere.
#ifdef _WIN32
inline constexpr std::string_view kPathSeparator = "\\";
#else
inline constexpr std::string_view kPathSeparator = "/";
#endif

} // namespace kvtest
