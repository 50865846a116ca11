// Fuzz target: the console-to-PC conversion over two arbitrary files.
//
// Input: one byte choosing the two file names, a 4-byte little-endian length n, then the first file
// (n bytes, or what is left) and the second file (the rest).
#include "edits/convert.h"
#include "fuzz_support.h"
#include "save/messages.h"

#include <sstream>

namespace {

using kvfuzz::Bytes;

struct NamePair {
    const char* first;
    const char* second;
};

// The usage example's names both ways, a PC save whose ".xml" is cut, a ".txt" that is cut onto the
// other file's name, and one name given twice.
constexpr NamePair kNames[] = {
    {"KV_Savedata", "KVTV.sav"},
    {"KVTV.sav", "KV_Savedata"},
    {"console.sav", "pc.sav.xml"},
    {"game", "game.TXT"},
    {"same.sav", "same.sav"},
};

const std::filesystem::path& scratch() {
    static const std::filesystem::path dir = kvfuzz::makeScratchDir("convert");
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5)
        return -1;
    const NamePair& names = kNames[data[0] % std::size(kNames)];
    const std::size_t firstSize = std::min<std::size_t>(kv::load32le(data + 1), size - 5);
    const Bytes first(data + 5, data + 5 + firstSize);
    const Bytes second(data + 5 + firstSize, data + size);

    std::map<std::string, Bytes> files;
    files[names.first] = first;
    files[names.second] = second;
    kvfuzz::restore(scratch(), files);
    const std::map<std::string, Bytes> before = kvfuzz::snapshot(scratch());

    std::ostringstream out;
    kvfuzz::inFolder(scratch(), [&] { kv::convertConsoleSave(names.first, names.second, out); });
    const std::vector<std::string> lines = kvfuzz::linesOf(out.str());
    const std::map<std::string, Bytes> after = kvfuzz::snapshot(scratch());

    KV_FUZZ_CHECK(!lines.empty(), "the conversion always says something");
    const std::string& last = lines.back();
    if (!last.starts_with("Converted save to ")) {
        KV_FUZZ_CHECK(kvfuzz::allErrorLines(lines), "a failed conversion prints only error lines");
        KV_FUZZ_CHECK(after == before, "a failed conversion changes no file");
        return 0;
    }
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        KV_FUZZ_CHECK(lines[i] == kv::msg::kPawnKeyMissing, "only the missing-key line comes before success");
    KV_FUZZ_CHECK(lines.size() <= 2, "at most one missing-key line");

    // The written save is the PC save's path, cut; every other file stays as it was.
    const std::string written = last.substr(18, last.size() - 19);
    for (const auto& [name, bytes] : after) {
        if (name != written) {
            KV_FUZZ_CHECK(before.count(name) && before.at(name) == bytes, "only the PC save's file changes");
        }
    }
    KV_FUZZ_CHECK(after.count(written), "the converted save exists");
    const Bytes& save = after.at(written);
    KV_FUZZ_CHECK(save.size() == kv::kSaveFileSize, "a converted save has the fixed size");
    kv::SaveHeader header;
    KV_FUZZ_CHECK(kv::acceptSaveHeader(save, header) && kv::load32le(save.data()) == kv::kSaveVersion,
                  "a converted save is a PC save");
    std::ostringstream ignored;
    const std::optional<kv::SaveText> text = kv::decompressSaveBody(kv::LoadedSave{save, header}, ignored);
    KV_FUZZ_CHECK(text && text->size() == header.uncompressedSize, "a converted save inflates to its size");
    const std::string_view ending = "\n</class>\n";
    KV_FUZZ_CHECK(text->size() >= ending.size() &&
                      std::equal(ending.begin(), ending.end(), text->end() - std::ptrdiff_t(ending.size())),
                  "a converted text ends with the account line and the closing line");
    return 0;
}
