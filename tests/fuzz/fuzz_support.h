// Shared pieces of the fuzz targets and the seed writer: game-like texts, a reference inflation, and
// checks on what a command printed. Saves, scratch folders and snapshots come from the support library.
#pragma once

#include "save/save_format.h"
#include "save/save_load.h"
#include "support/buffers.h"
#include "support/files.h"
#include "support/save_builder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Stops the run as a crash, with the broken promise on standard error, so that libFuzzer keeps the
// input that broke it.
#define KV_FUZZ_CHECK(condition, what)                                                                                 \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "fuzz check failed: %s (%s) at %s:%d\n", what, #condition, __FILE__, __LINE__);       \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)

namespace kvfuzz {

using kv::Bytes;

// Game-like save texts: the three pawn counters, and an account line when `accountKey` is not
// empty ("mSteamID" or "mGalaxyID"), ending with "</class>\n".
std::string sampleText(std::string_view accountKey);

// A sound save of `text` as the game writes it (version 21) in `order`, without the zero fill:
// readers take a file that ends where the body ends.
Bytes saveOf(std::string_view text, kvsupport::ByteOrder order);

// Inflation into one buffer of exactly `capacity` bytes, as the format describes it: a full buffer
// is offered again from its start to learn whether the rest of the stream is sound. Returns 0 with
// `output` cut to the text, or the zlib code the tool reports.
int referenceInflate(std::span<const std::uint8_t> input, std::uint32_t capacity, Bytes& output);

// The printed output cut into lines; stops the run unless it is empty or every line ends in "\n".
std::vector<std::string> linesOf(const std::string& printed);

// True when `line` is one the pawn pass prints: a missing key, or a key with an unclosed value.
bool isPawnPassLine(const std::string& line);

// True when every line begins with "Error: " and there is at least one.
bool allErrorLines(const std::vector<std::string>& lines);

} // namespace kvfuzz
