// Fuzz target: the console-to-PC conversion over two arbitrary files.
//
// Input: one byte choosing the two file names, a 4-byte little-endian length n, then the first file
// (n bytes, or what is left) and the second file (the rest).
#include "common/messages.h"
#include "edits/convert.h"
#include "edits/pawn_reset.h"
#include "fuzz_support.h"

#include <zlib.h>

#include <algorithm>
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
    {"KV_Savedata", "KVTV.sav"}, {"KVTV.sav", "KV_Savedata"}, {"console.sav", "pc.sav.xml"},
    {"game", "game.TXT"},        {"same.sav", "same.sav"},
};

// The text of an input to a successful conversion, inflated by the reference; nothing when the
// declared size is too large for it.
std::optional<Bytes> referenceText(const Bytes& file, kvsupport::ByteOrder order) {
    const std::optional<kv::SaveHeader> header = kvsupport::readHeader(file, order);
    if (!header)
        return std::nullopt;
    const kv::SaveHeader& h = *header;
    if (h.compressedSize > file.size() - kv::kHeaderSize || h.uncompressedSize > (1u << 20))
        return std::nullopt;
    Bytes text;
    const auto body = std::span(file).subspan(kv::kHeaderSize, h.compressedSize);
    KV_FUZZ_CHECK(kvfuzz::referenceInflate(body, h.uncompressedSize, text) == 0,
                  "a converted save's inputs inflate by the rules");
    return text;
}

// The account line the rules take from a PC text: from the first mSteamID key before the first zero
// byte (else the first mGalaxyID key) up to the next line feed, cut at its first zero byte.
std::optional<Bytes> referenceAccountLine(const Bytes& text) {
    const auto limit = std::find(text.begin(), text.end(), std::uint8_t(0));
    for (std::string_view key : {"<u64 name=\"mSteamID\" value=\"", "<u64 name=\"mGalaxyID\" value=\""}) {
        const auto at = std::search(text.begin(), limit, key.begin(), key.end());
        if (at == limit)
            continue;
        const auto lineEnd = std::find(at, text.end(), std::uint8_t('\n'));
        if (lineEnd == text.end())
            return std::nullopt;
        return Bytes(at, std::find(at, lineEnd, std::uint8_t(0)));
    }
    return std::nullopt;
}

// What a successful conversion writes, by the rules: the console text without its closing line,
// counters zeroed, then the account line and "\n</class>\n". Nothing when an input declares a text
// too large for the reference.
std::optional<Bytes> expectedConversion(const Bytes& pc, const Bytes& console) {
    const std::optional<Bytes> pcText = referenceText(pc, kvsupport::ByteOrder::Pc);
    const std::optional<Bytes> consoleText = referenceText(console, kvsupport::ByteOrder::Console);
    if (!pcText || !consoleText)
        return std::nullopt;
    KV_FUZZ_CHECK(consoleText->size() >= 9, "a converted console text has its closing line");
    const std::optional<Bytes> line = referenceAccountLine(*pcText);
    KV_FUZZ_CHECK(line.has_value(), "a converted PC save has an account line");
    std::ostringstream ignored;
    kv::SaveText zeroed = kvsupport::toText(*consoleText);
    kv::zeroPawnCounters(zeroed, ignored);
    Bytes expected(zeroed.begin(), zeroed.end() - 9);
    expected.insert(expected.end(), line->begin(), line->end());
    for (char c : std::string_view("\n</class>\n"))
        expected.push_back(std::uint8_t(c));
    return expected;
}

const std::filesystem::path& scratch() {
    static const kvsupport::ScratchDir dir("kvfuzz-convert");
    return dir.path();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5)
        return -1;
    const NamePair& names = kNames[data[0] % std::size(kNames)];
    const std::size_t firstSize = std::min<std::size_t>(kv::load32le(data + 1), size - 5);
    const Bytes first(data + 5, data + 5 + firstSize);
    const Bytes second(data + 5 + firstSize, data + size);

    kvsupport::FolderSnapshot files;
    files[names.first] = first;
    files[names.second] = second;
    KV_FUZZ_CHECK(kvsupport::restore(scratch(), files), "writing the two files");
    const kvsupport::FolderSnapshot before = kvsupport::snapshot(scratch(), kvsupport::Folders::Listed);

    std::ostringstream out;
    {
        const kvsupport::CurrentFolder here(scratch());
        kv::convertConsoleSave(names.first, names.second, out);
    }
    const std::vector<std::string> lines = kvfuzz::linesOf(out.str());
    const kvsupport::FolderSnapshot after = kvsupport::snapshot(scratch(), kvsupport::Folders::Listed);

    KV_FUZZ_CHECK(!lines.empty(), "the conversion always says something");
    const std::string& last = lines.back();
    if (!last.starts_with("Converted save to ")) {
        KV_FUZZ_CHECK(kvfuzz::allErrorLines(lines), "a failed conversion prints only error lines");
        KV_FUZZ_CHECK(after == before, "a failed conversion changes no file");
        return 0;
    }
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        KV_FUZZ_CHECK(kvfuzz::isPawnPassLine(lines[i]), "only the pawn pass's lines come before success");
    KV_FUZZ_CHECK(lines.size() <= 4, "at most three lines of the pawn pass");

    // The written save is the PC save's path, cut; every other file stays as it was.
    const std::string written = last.substr(18, last.size() - 19);
    if (before.count(written))
        KV_FUZZ_CHECK(after.count(written + ".bak") && after.at(written + ".bak") == before.at(written),
                      "the backup holds the previous bytes");
    for (const auto& [name, bytes] : after) {
        if (name != written && !(name == written + ".bak" && before.count(written))) {
            KV_FUZZ_CHECK(before.count(name) && before.at(name) == bytes,
                          "only the PC save's file and its backup change");
        }
    }
    KV_FUZZ_CHECK(after.count(written), "the converted save exists");
    const Bytes& save = after.at(written);
    KV_FUZZ_CHECK(save.size() == kv::kSaveFileSize, "a converted save has the fixed size");
    const std::optional<kv::SaveHeader> accepted = kv::acceptSaveHeader(save);
    KV_FUZZ_CHECK(accepted && kv::load32le(save.data()) == kv::kSaveVersion, "a converted save is a PC save");
    const kv::SaveHeader header = *accepted;
    KV_FUZZ_CHECK(kv::kHeaderSize + std::size_t(header.compressedSize) <= save.size(), "a converted body fits");
    std::optional<kv::SaveText> text(std::in_place);
    if (kv::decompressBuffer(std::span(save).subspan(kv::kHeaderSize, header.compressedSize), header.uncompressedSize,
                             *text) != Z_OK)
        text.reset();
    KV_FUZZ_CHECK(text && text->size() == header.uncompressedSize, "a converted save inflates to its size");
    const std::string_view ending = "\n</class>\n";
    KV_FUZZ_CHECK(text->size() >= ending.size() &&
                      std::equal(ending.begin(), ending.end(), text->end() - std::ptrdiff_t(ending.size())),
                  "a converted text ends with the account line and the closing line");

    // The PC save is the second file when its version reads 21 little-endian, else the first.
    const Bytes& firstOnDisk = files.size() == 1 ? second : first;
    const bool secondIsPc = second.size() >= kv::kHeaderSize && kv::load32le(second.data()) == kv::kSaveVersion;
    const std::optional<Bytes> expected =
        secondIsPc ? expectedConversion(second, firstOnDisk) : expectedConversion(firstOnDisk, second);
    if (expected)
        KV_FUZZ_CHECK(kvsupport::toBytes(*text) == *expected, "the converted text is the one the rules give");
    return 0;
}
