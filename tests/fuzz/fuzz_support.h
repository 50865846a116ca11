// Shared pieces of the fuzz targets and the seed writer: saves built with the tool's own code,
// private scratch folders, and checks on what a command printed.
#pragma once

#include "save/save_format.h"
#include "save/save_load.h"
#include "save/save_pack.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Stops the run as a crash, with the broken promise on standard error, so that libFuzzer keeps the
// input that broke it.
#define KV_FUZZ_CHECK(condition, what)                                                              \
    do {                                                                                            \
        if (!(condition)) {                                                                         \
            std::fprintf(stderr, "fuzz check failed: %s (%s) at %s:%d\n", what, #condition,         \
                         __FILE__, __LINE__);                                                       \
            std::abort();                                                                           \
        }                                                                                           \
    } while (0)

namespace kvfuzz {

// The tool's own buffer type, so that fixtures and results compare directly.
using Bytes = kv::SaveText;

Bytes toBytes(std::string_view text);

// The zlib stream packSave would write for `text` (compressBuffer at level 6).
Bytes bodyOf(std::string_view text);

// A save file: `header` as little-endian (PC) or big-endian (console) words, then `body`. The zero
// fill is left off: readers take a file that ends where the body ends.
Bytes saveFile(const kv::SaveHeader& header, const Bytes& body, bool bigEndian);

// A sound save of `text` as the game writes it (version 21), PC or console byte order, without fill.
Bytes saveOf(std::string_view text, bool console);

// Game-like save texts: the three pawn counters, and an account line when `accountKey` is not
// empty ("mSteamID" or "mGalaxyID"), ending with "</class>\n".
std::string sampleText(std::string_view accountKey);

// Inflation into one buffer of exactly `capacity` bytes, as the format describes it: a full buffer
// is offered again from its start to learn whether the rest of the stream is sound. Returns 0 with
// `output` cut to the text, or the zlib code the tool reports.
int referenceInflate(std::span<const std::uint8_t> input, std::uint32_t capacity, Bytes& output);

// All regular files below `dir` with their bytes, keyed by their relative path; folders are listed
// with an empty value and a trailing '/'.
std::map<std::string, Bytes> snapshot(const std::filesystem::path& dir);

// Makes `dir` hold exactly `files` (a key ending in '/' is a folder).
void restore(const std::filesystem::path& dir, const std::map<std::string, Bytes>& files);

void writeFile(const std::filesystem::path& path, const Bytes& bytes);

// A fresh folder under the temporary folder, removed when the process ends normally.
std::filesystem::path makeScratchDir(std::string_view name);

// Runs `body` with the working folder set to `dir`, then returns to the folder it was called in.
template <typename Body> void inFolder(const std::filesystem::path& dir, Body&& body) {
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    body();
    std::filesystem::current_path(previous);
}

// The printed output cut into lines; stops the run unless it is empty or every line ends in "\n".
std::vector<std::string> linesOf(const std::string& printed);

// True when `line` is one the pawn pass prints: a missing key, or a key with an unclosed value.
bool isPawnPassLine(const std::string& line);

// True when every line begins with "Error: " and there is at least one.
bool allErrorLines(const std::vector<std::string>& lines);

} // namespace kvfuzz
