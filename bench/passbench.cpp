// Times the online pawn pass alone on a text file.
#include "edits/pawn_reset.h"
#include "platform/file_io.h"
#include "save/save_load.h"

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

// kv_passbench TEXT RUNS: prints "pawn MS bytes N", the median over RUNS runs, each on a fresh copy
// of the text (the copy is not timed). Exit status 0 on success.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: kv_passbench TEXT RUNS\n";
        return 2;
    }
    std::ostringstream messages;
    kv::HeldFile file;
    std::optional<kv::UnzeroedBytes> text(std::in_place);
    if (!file.open(argv[1], kv::Use::Read, messages) || !file.readMore(*text, file.size(), messages)) {
        std::cerr << messages.str();
        return 1;
    }
    const int runs = std::max(1, std::atoi(argv[2]));
    std::vector<double> pawn;
    std::size_t check = 0;
    for (int i = 0; i < runs; ++i) {
        kv::SaveText copy(text->begin(), text->end());
        pawn.push_back(millis([&] { kv::zeroPawnCounters(copy, messages); }));
        check += copy.size();
    }
    if (!messages.str().empty()) {
        std::cerr << messages.str();
        return 1;
    }
    std::printf("pawn %.3f bytes %zu\n", medianOf(pawn), check / std::size_t(runs));
    return 0;
}
