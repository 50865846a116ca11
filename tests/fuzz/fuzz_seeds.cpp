// Writes the seed corpora of the fuzz targets: sound saves of small texts and near misses of them.
//
// Usage: fuzz_seeds DIR — fills DIR/header, DIR/inflate, DIR/pawns, DIR/convert and DIR/cli.
#include "fuzz_support.h"

#include <iostream>

namespace {

using kvfuzz::Bytes;
namespace fs = std::filesystem;

using kvsupport::ByteOrder;
using kvsupport::toBytes;

// Makes the folder first, since a file cannot be written into a folder that does not exist.
void put(const fs::path& dir, const std::string& name, const Bytes& bytes) {
    fs::create_directories(dir);
    KV_FUZZ_CHECK(kvsupport::writeFile(dir / name, bytes), "writing a seed");
}

// A save of `text` without fill, laid out as `options` say.
Bytes seedSave(std::string_view text, kvsupport::SaveOptions options) {
    // Overrides whatever fileSize the caller gave, so the options at the call sites need only name
    // what differs from a sound save.
    options.fileSize = kvsupport::kNoFill;
    return kvsupport::buildSave(text, options);
}

void headerSeeds(const fs::path& dir) {
    const std::string pc = kvfuzz::sampleText("mSteamID");
    put(dir, "pc.sav", kvfuzz::saveOf(pc, ByteOrder::Pc));
    put(dir, "console.sav", kvfuzz::saveOf(kvfuzz::sampleText(""), ByteOrder::Console));
    put(dir, "empty-text.sav", kvfuzz::saveOf("", ByteOrder::Pc));
    put(dir, "version-20.sav", seedSave(pc, {.version = 20}));
    put(dir, "version-5-console.sav", seedSave(pc, {.byteOrder = ByteOrder::Console, .version = 5}));
    // Fewer bytes than the sample text holds, so the stream is sound but its text does not fit the
    // declared size.
    put(dir, "declared-short.sav", seedSave(pc, {.declaredTextSize = 40}));
    put(dir, "declared-zero.sav", seedSave(pc, {.declaredTextSize = 0}));
    // Far above the header target's reference capacity of 1 MiB, so there only decompressBuffer
    // runs on it, with no comparison of texts.
    put(dir, "declared-huge.sav", seedSave(pc, {.declaredTextSize = 0xFFFFFFF0}));
    // One byte more than the stream holds. With no fill behind the stream, the body reaches past
    // the end of the file and the header target stops before inflating.
    put(dir, "body-past-end.sav",
        seedSave(pc, {.byteOrder = ByteOrder::Console,
                      .declaredBodySize = std::uint32_t(kvsupport::zlibStream(pc).size() + 1)}));
    put(dir, "body-zero.sav", seedSave(pc, {.declaredBodySize = 0}));
    Bytes cut = kvfuzz::saveOf(pc, ByteOrder::Pc);
    cut.resize(cut.size() - 4); // no Adler-32 trailer, and a header that says there is one
    put(dir, "trailer-cut.sav", cut);
    Bytes shortHeader = kvfuzz::saveOf("", ByteOrder::Pc);
    // The version word is still whole, so only the length can be the reason to refuse this file.
    shortHeader.resize(kv::kHeaderSize - 1);
    put(dir, "31-bytes.sav", shortHeader);
}

// The inflate target's input: three bytes of capacity, then the stream.
Bytes inflateInput(std::uint32_t capacity, const Bytes& stream) {
    // Low byte first, as the target reads it: 300 becomes 0x2C 0x01 0x00. Bits from the 24th up
    // are lost here, and the target keeps only the low 20, so a capacity has to stay below 1 MiB.
    Bytes input{std::uint8_t(capacity), std::uint8_t(capacity >> 8), std::uint8_t(capacity >> 16)};
    input.insert(input.end(), stream.begin(), stream.end());
    return input;
}

void inflateSeeds(const fs::path& dir) {
    const std::string text = kvfuzz::sampleText("mSteamID");
    const Bytes stream = kvsupport::zlibStream(text);
    const std::uint32_t exact = std::uint32_t(text.size());
    put(dir, "exact", inflateInput(exact, stream));
    put(dir, "roomy", inflateInput(exact * 3, stream));
    // The last byte of text has no room, which referenceInflate reports as Z_BUF_ERROR rather than
    // as damage.
    put(dir, "one-short", inflateInput(exact - 1, stream));
    put(dir, "empty-text", inflateInput(0, kvsupport::zlibStream("")));
    // A text of many distances, whose blocks carry code lengths of every kind.
    std::string varied;
    // A xorshift generator with a fixed start, so each run writes the same seed; the start must
    // not be zero, or x would stay zero. Every seventh step copies 3 to 39 bytes of the sample,
    // the others add one letter. The copy starts at size - 41 at the latest, so it stays inside
    // the text, which must be longer than 40 bytes.
    for (std::uint32_t i = 0, x = 2463534242u; i < 6000; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        varied += i % 7 == 0 ? text.substr(x % (text.size() - 40), 3 + x % 37) : std::string(1, char('a' + x % 26));
    }
    put(dir, "varied", inflateInput(std::uint32_t(varied.size()), kvsupport::zlibStream(varied)));
    Bytes badTrailer = stream;
    // Flips one bit of the Adler-32 trailer: the whole text inflates and only the final check
    // fails.
    badTrailer.back() ^= 0x01;
    put(dir, "bad-trailer", inflateInput(exact, badTrailer));
    // "KKKK" in a dynamic block whose last run of code lengths goes one past the last length: zlib
    // calls it damaged, libdeflate takes it.
    put(dir, "repeat-past-the-end", inflateInput(4, {0x78, 0x9c, 0x05, 0xc3, 0x05, 0x01, 0x00, 0x00, 0x00, 0x80, 0xa0,
                                                     0x81, 0xfc, 0xff, 0x83, 0x05, 0x01, 0x02, 0xf2, 0x01, 0x2d}));
}

void pawnSeeds(const fs::path& dir) {
    put(dir, "sample.xml", toBytes(kvfuzz::sampleText("mSteamID")));
    put(dir, "empty.xml", {});
    // The second value is empty, so there is nothing to fill. The two joined keys at the end share
    // their quotes: both lead to the same value, 99, which the first turns to 00 and the second
    // fills again.
    put(dir, "repeated.xml",
        toBytes("<u32 name=\"mFavoritePawnNum\" value=\"7\"/><u32 name=\"mFavoritePawnNum\" value=\"\"/>"
                "mBorrowPawnNummLentPawnNum\"a\"99\"\n"));
    // The 3 is zeroed, then the pass ends at the missing mBorrowPawnNum and the 4 stays.
    put(dir, "no-borrow.xml",
        toBytes("<u32 name=\"mFavoritePawnNum\" value=\"3\"/>\n<u32 name=\"mLentPawnNum\" value=\"4\"/>\n"));
    // Gives two messages by the reference: the value without a closing quote, then the missing
    // second key.
    put(dir, "unclosed.xml", toBytes("mFavoritePawnNum\" value=\"123"));
    Bytes zero = toBytes("mFavoritePawnNum\"=\"1\"\nmBorrowPawnNum\"=\"2\"");
    // Added by hand because a string literal passed as a view would end at an embedded zero byte.
    // The last key lies behind it, so the search does not see it and the 3 stays.
    zero.push_back(0);
    const Bytes tail = toBytes("\nmLentPawnNum\"=\"3\"\n");
    zero.insert(zero.end(), tail.begin(), tail.end());
    put(dir, "zero-byte.xml", zero);
}

// The convert target's input: a name choice, the first file's length, then both files.
Bytes convertInput(std::uint8_t names, const Bytes& first, const Bytes& second) {
    Bytes input{names, 0, 0, 0, 0};
    // The length fills the four bytes after the name choice, low byte first; the target gives all
    // bytes after the first file to the second, so that one needs no length.
    kv::store32le(input.data() + 1, std::uint32_t(first.size()));
    input.insert(input.end(), first.begin(), first.end());
    input.insert(input.end(), second.begin(), second.end());
    return input;
}

void convertSeeds(const fs::path& dir) {
    const Bytes console = kvfuzz::saveOf(kvfuzz::sampleText(""), ByteOrder::Console);
    const Bytes steam = kvfuzz::saveOf(kvfuzz::sampleText("mSteamID"), ByteOrder::Pc);
    const Bytes gog = kvfuzz::saveOf(kvfuzz::sampleText("mGalaxyID"), ByteOrder::Pc);
    put(dir, "console-then-pc", convertInput(0, console, steam));
    put(dir, "pc-then-console", convertInput(1, gog, console));
    put(dir, "xml-pc", convertInput(2, console, steam));
    put(dir, "txt-pc", convertInput(3, console, gog));
    // The target takes the second file as the PC save when its version reads 21 little-endian,
    // else the first. So here the second has that part and in the next seed the first, and each
    // pair lacks a file for the other part.
    put(dir, "two-pc", convertInput(0, steam, gog));
    put(dir, "two-console", convertInput(1, console, console));
    put(dir, "no-account", convertInput(0, console, kvfuzz::saveOf(kvfuzz::sampleText(""), ByteOrder::Pc)));
    // The text lacks the line feed after </class>, so its last nine bytes are not the closing line
    // that a conversion cuts off.
    put(dir, "no-closing-line", convertInput(0, kvfuzz::saveOf("<class>\n</class>", ByteOrder::Console), steam));
    // The account line runs up to the line feed, so the carriage return before it belongs to the
    // line and is carried over.
    put(dir, "crlf-account",
        convertInput(0, console, kvfuzz::saveOf("<u64 name=\"mSteamID\" value=\"1\"/>\r\n</class>\n", ByteOrder::Pc)));
}

// Joins the words with single zero bytes and puts none at the end, where the target would read one
// more, empty word. The first word must not be empty, since its separator would be left out.
Bytes words(std::initializer_list<std::string_view> list) {
    Bytes input;
    for (std::string_view word : list) {
        if (!input.empty())
            input.push_back(0);
        input.insert(input.end(), word.begin(), word.end());
    }
    return input;
}

// The file names must match those in the command-line target's fixtureFiles. A word with a '/' or
// line feed, or more than twelve words, would make that target drop the seed.
void cliSeeds(const fs::path& dir) {
    put(dir, "unpack", words({"-u", "pc.sav"}));
    put(dir, "unpack-console", words({"-x", "KV_Savedata"}));
    put(dir, "repack", words({"game.sav.xml"}));
    put(dir, "repack-console", words({"-console", "-r", "notes.TXT"}));
    put(dir, "reset", words({"-RESET", "KVTV.sav"}));
    put(dir, "convert", words({"-c", "KV_Savedata", "pc.sav"}));
    put(dir, "convert-console", words({"-console", "KV_Savedata", "KVTV.sav"}));
    put(dir, "implied-convert", words({"-q", "KV_Savedata", "pc.sav"}));
    put(dir, "folder", words({"-r", "saves.old"}));
    put(dir, "empty-file", words({"empty.sav"}));
    put(dir, "usage", words({"-pc"}));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: fuzz_seeds DIR\n";
        return 2;
    }
    const fs::path dir = argv[1];
    // Each target reads its own input layout, so the seeds of one folder are of little use to
    // another target.
    headerSeeds(dir / "header");
    inflateSeeds(dir / "inflate");
    pawnSeeds(dir / "pawns");
    convertSeeds(dir / "convert");
    cliSeeds(dir / "cli");
    return 0;
}
