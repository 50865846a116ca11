// Writes the save files that the developer scripts run the tool on, so that no script lays out a
// save or computes a checksum of its own.
//
//   kv_fixture memcheck SAMPLE DIR   from the PC save SAMPLE: DIR/console.sav (its header words
//                                    big-endian), DIR/huge.sav (a text of 0xFFFFFFF0 bytes declared),
//                                    DIR/short.sav (100 bytes declared), DIR/cut.sav (the file cut
//                                    halfway through the body)
//   kv_fixture huge-declared DIR     DIR/huge.sav, a sound PC save of a small text whose header
//                                    declares 0xFFFFFFF0 bytes of text, and DIR/huge.txt, that text
//
// Exit status 0 when every file was written, 1 when one was not, 2 on a usage error.
#include "support/buffers.h"
#include "support/files.h"
#include "support/save_builder.h"

#include <iostream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace kvsupport;

bool put(const fs::path& path, std::span<const std::uint8_t> bytes) {
    if (writeFile(path, bytes))
        return true;
    std::cerr << "kv_fixture: cannot write " << path.string() << "\n";
    return false;
}

// `sample` with its header replaced by `header` in `order`; body and fill stay as they are.
Bytes withHeader(const Bytes& sample, const kv::SaveHeader& header, ByteOrder order) {
    Bytes file = headerBytes(header, order);
    file.insert(file.end(), sample.begin() + kv::kHeaderSize, sample.end());
    return file;
}

int memcheckFixtures(const fs::path& samplePath, const fs::path& dir) {
    const std::optional<Bytes> sample = readFile(samplePath);
    const std::optional<kv::SaveHeader> header = sample ? readHeader(*sample, ByteOrder::Pc) : std::nullopt;
    if (!header || header->version != kv::kSaveVersion || header->compressedSize > sample->size() - kv::kHeaderSize) {
        std::cerr << "kv_fixture: " << samplePath.string() << " is no PC save\n";
        return 1;
    }
    kv::SaveHeader huge = *header;
    huge.uncompressedSize = 0xFFFFFFF0;
    kv::SaveHeader tooShort = *header;
    tooShort.uncompressedSize = 100;
    const Bytes cut(sample->begin(), sample->begin() + std::ptrdiff_t(kv::kHeaderSize + header->compressedSize / 2));
    const bool written = put(dir / "console.sav", withHeader(*sample, *header, ByteOrder::Console)) &&
                         put(dir / "huge.sav", withHeader(*sample, huge, ByteOrder::Pc)) &&
                         put(dir / "short.sav", withHeader(*sample, tooShort, ByteOrder::Pc)) &&
                         put(dir / "cut.sav", cut);
    return written ? 0 : 1;
}

int hugeDeclaredFixtures(const fs::path& dir) {
    const std::string text = "<class>\n\t<u32 name=\"mFavoritePawnNum\" value=\"3\"/>\n</class>\n";
    const bool written = put(dir / "huge.sav", buildSave(text, {.declaredTextSize = 0xFFFFFFF0})) &&
                         put(dir / "huge.txt", toBytes(text));
    return written ? 0 : 1;
}

int usage() {
    std::cerr << "usage: kv_fixture memcheck SAMPLE DIR\n"
                 "       kv_fixture huge-declared DIR\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return usage();
    const std::string mode = argv[1];
    if (mode == "memcheck" && argc == 4)
        return memcheckFixtures(argv[2], argv[3]);
    if (mode == "huge-declared" && argc == 3)
        return hugeDeclaredFixtures(argv[2]);
    return usage();
}
