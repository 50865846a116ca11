// Times the tool's text passes alone on a text file: the online pawn pass and the conversion splice.
#include "edits/convert.h"
#include "edits/pawn_reset.h"
#include "save/save_io.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

double medianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

template <typename F>
double millis(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// kv_passbench TEXT RUNS: prints "pawn MS splice MS bytes N", the medians over RUNS runs, each on a
// fresh copy of the text (the copy is not timed). Exit status 0 on success.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: kv_passbench TEXT RUNS\n";
        return 2;
    }
    std::ostringstream messages;
    const std::optional<kv::Bytes> text = kv::readWholeFile(argv[1], messages);
    if (!text) {
        std::cerr << messages.str();
        return 1;
    }
    const int runs = std::max(1, std::atoi(argv[2]));
    const std::string line = "<u64 name=\"mSteamID\" value=\"76561198012345678\"/>";
    const std::span<const std::uint8_t> accountLine(reinterpret_cast<const std::uint8_t*>(line.data()),
                                                    line.size());
    std::vector<double> pawn, splice;
    std::size_t check = 0;
    for (int i = 0; i < runs; ++i) {
        // A console text comes out of decompressSaveBody with room for the longest account line.
        kv::SaveText copy;
        copy.reserve(text->size() + 600);
        copy.assign(text->begin(), text->end());
        pawn.push_back(millis([&] { kv::zeroPawnCounters(copy, messages); }));
        kv::SaveText converted;
        splice.push_back(millis([&] { converted = kv::spliceAccountLine(std::move(copy), accountLine); }));
        check += converted.size();
    }
    if (!messages.str().empty()) {
        std::cerr << messages.str();
        return 1;
    }
    std::printf("pawn %.3f splice %.6f bytes %zu\n", medianOf(pawn), medianOf(splice),
                check / std::size_t(runs));
    return 0;
}
