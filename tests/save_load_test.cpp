// Inflating save bodies, loading saves and the Unpack command.
#include "save/save_load.h"
#include "save/save_pack.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>

namespace {

using namespace kvtest;
namespace fs = std::filesystem;

// A text long enough to span several deflate blocks, with bytes that a byte-order mix-up would show.
std::string longText(std::size_t size) {
    std::string text;
    text.reserve(size);
    for (std::size_t i = 0; text.size() < size; ++i)
        text += "<u32 name=\"mValue" + std::to_string(i % 977) + "\" value=\"" + std::to_string(i * 7919 % 100003) +
                "\"/>\n";
    text.resize(size);
    return text;
}

// Deflates `text` whole through a stream that `init` has set up, and ends the stream.
Bytes deflateWith(std::string_view text, const std::function<void(z_stream&)>& init) {
    z_stream s{};
    init(s);
    Bytes out(deflateBound(&s, uLong(text.size())));
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    s.avail_in = uInt(text.size());
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

Bytes rawDeflate(std::string_view text) {
    return deflateWith(text, [](z_stream& s) {
        EXPECT_EQ(deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    });
}

Bytes withDictionary(std::string_view text) {
    return deflateWith(text, [](z_stream& s) {
        EXPECT_EQ(deflateInit(&s, 6), Z_OK);
        const char dictionary[] = "mFavoritePawnNum";
        deflateSetDictionary(&s, reinterpret_cast<const Bytef*>(dictionary), sizeof dictionary - 1);
    });
}

Bytes cut(Bytes bytes, std::size_t drop) {
    bytes.resize(bytes.size() - drop);
    return bytes;
}

Bytes flipLast(Bytes bytes) {
    bytes.back() ^= 0x5A;
    return bytes;
}

// The text most rows inflate, and its stream: made once, and only by a test that runs.
constexpr std::size_t kLongTextSize = 50000;
const std::string& rowText() {
    static const std::string text = longText(kLongTextSize);
    return text;
}
const Bytes& rowStream() {
    static const Bytes stream = zlibStream(rowText());
    return stream;
}

struct DecompressRow {
    const char* name;
    Bytes (*input)(); // built when the row runs
    std::uint32_t capacity;
    int result;
    bool givesLongText; // on success: the long text, else nothing
};

void PrintTo(const DecompressRow& row, std::ostream* os) { *os << row.name << ", capacity " << row.capacity; }

constexpr std::uint32_t kExact = kLongTextSize;

const DecompressRow kDecompressRows[] = {
    {"exact capacity", [] { return rowStream(); }, kExact, Z_OK, true},
    {"larger capacity", [] { return rowStream(); }, kExact + 1000, Z_OK, true},
    {"capacity 4 GiB - 16 over a small body", [] { return rowStream(); }, 0xFFFFFFF0u, Z_OK, true},
    {"bytes after the stream end",
     [] {
         Bytes trailing = rowStream();
         trailing.insert(trailing.end(), {0x12, 0x34, 0x56});
         return trailing;
     },
     kExact, Z_OK, true},
    {"empty text, capacity 0", [] { return zlibStream(""); }, 0, Z_OK, false},
    {"empty text, capacity 10", [] { return zlibStream(""); }, 10, Z_OK, false},
    {"text longer than the capacity", [] { return rowStream(); }, 1000, Z_BUF_ERROR, false},
    {"one byte short", [] { return rowStream(); }, kExact - 1, Z_BUF_ERROR, false},
    {"capacity 0 for a text", [] { return rowStream(); }, 0, Z_BUF_ERROR, false},
    {"too long and a bad trailer", [] { return flipLast(rowStream()); }, 1000, Z_DATA_ERROR, false},
    {"too long and cut short", [] { return cut(rowStream(), rowStream().size() / 2); }, 1000, Z_DATA_ERROR, false},
    {"bad trailer", [] { return flipLast(rowStream()); }, kExact, Z_DATA_ERROR, false},
    {"no trailer", [] { return cut(rowStream(), 4); }, kExact, Z_DATA_ERROR, false},
    {"cut in half", [] { return cut(rowStream(), rowStream().size() / 2); }, kExact, Z_DATA_ERROR, false},
    {"no input at all", [] { return Bytes{}; }, 100, Z_DATA_ERROR, false},
    {"no input at all, capacity 0", [] { return Bytes{}; }, 0, Z_DATA_ERROR, false},
    {"raw deflate, no zlib header", [] { return rawDeflate(rowText()); }, kExact, Z_DATA_ERROR, false},
    {"needs a dictionary", [] { return withDictionary(rowText()); }, kExact, Z_DATA_ERROR, false},
};

class DecompressOutcome : public testing::TestWithParam<DecompressRow> {};

TEST_P(DecompressOutcome, MapsToItsResult) {
    const DecompressRow& row = GetParam();
    const Bytes input = row.input();
    kv::SaveText output(77, 0xEE);
    EXPECT_EQ(kv::decompressBuffer(input, row.capacity, output), row.result) << input.size() << " input bytes";
    if (row.result == Z_OK) {
        EXPECT_EQ(toString(output), row.givesLongText ? rowText() : "");
    }
}

INSTANTIATE_TEST_SUITE_P(DecompressBuffer, DecompressOutcome, testing::ValuesIn(kDecompressRows), RowName());

// A text of half a huge page or more is mapped at a huge-page boundary on Linux (outside
// AddressSanitizer, which checks buffers of operator new only), and keeps its bytes as it grows past
// the threshold and shrinks below it again.
TEST(SaveTextBuffer, TakesHugePagesFromHalfAHugePageUpAndKeepsItsBytes) {
    constexpr std::size_t kHalf = std::size_t(1) << 20;
    for (const std::size_t size : {kHalf - 1, kHalf, 3 * kHalf + 5}) {
        kv::SaveText text;
        text.reserve(size);
        const bool huge = kv::hugepages::takes(size);
        EXPECT_EQ(huge, kv::hugepages::kOffered && size >= kHalf) << size;
        if (huge) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(text.data()) % kv::hugepages::kPage, 0u) << size;
        }
    }
    kv::SaveText text(kHalf - 7);
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = std::uint8_t(i * 131 + 7);
    text.resize(5 * kHalf + 3, 0x5A); // moves into a mapping of three huge pages
    text.shrink_to_fit();
    text.resize(kHalf - 7);
    text.shrink_to_fit(); // and back to operator new
    bool kept = true;
    for (std::size_t i = 0; i < text.size(); ++i)
        kept = kept && text[i] == std::uint8_t(i * 131 + 7);
    EXPECT_TRUE(kept);
}

TEST(DecompressBuffer, TextsBeyondTheFirstAllocationGrowIntoTheCapacity) {
    // 40 MiB of text from a body of about 40 KiB: more than the first allocation holds.
    const std::string text(40u << 20, 'z');
    const Bytes stream = zlibStream(text);
    for (std::uint32_t capacity : {std::uint32_t(text.size()), 0xFFFFFFFFu}) {
        kv::SaveText output;
        ASSERT_EQ(kv::decompressBuffer(stream, capacity, output), Z_OK) << capacity;
        EXPECT_TRUE(toString(output) == text) << capacity;
    }
    kv::SaveText output;
    EXPECT_EQ(kv::decompressBuffer(stream, std::uint32_t(text.size() - 1), output), Z_BUF_ERROR);
}

// A body longer than a save is read from its file into inflate in pieces of 256 KiB. Over a body of
// three pieces, damaged before, across and after the piece boundaries, the text and the line are
// those of the body inflated whole (decompressBuffer over the file's bytes).
struct PiecesRow {
    const char* name;
    void (*damage)(Bytes& file, std::size_t bodySize); // applied to a sound PC save with 96 KiB of fill
};

void PrintTo(const PiecesRow& row, std::ostream* os) { *os << row.name; }

void setWord(Bytes& file, std::size_t word, std::uint32_t value) {
    kv::store32(file.data() + word * 4, value, ByteOrder::Pc);
}

// A text of about 880 KB that deflates to about 660 KB: letters drawn at random deflate poorly.
const std::string& piecesText() {
    static const std::string text = [] {
        std::string t;
        std::uint32_t x = 2463534242u;
        for (std::size_t i = 0; i < 880000; ++i) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            t += char('A' + x % 58);
        }
        return t;
    }();
    return text;
}

const PiecesRow kPiecesRows[] = {
    {"sound", [](Bytes&, std::size_t) {}},
    {"body reaching into the fill", [](Bytes& f, std::size_t n) { setWord(f, 2, std::uint32_t(n + 50000)); }},
    {"body one byte short", [](Bytes& f, std::size_t n) { setWord(f, 2, std::uint32_t(n - 1)); }},
    {"body cut in the second piece", [](Bytes& f, std::size_t) { setWord(f, 2, 300000); }},
    {"body ends at a piece boundary", [](Bytes& f, std::size_t) { setWord(f, 2, 2 * 262144); }},
    {"body past the end of the file", [](Bytes& f, std::size_t n) { f.resize(kv::kHeaderSize + n - 10); }},
    {"no body", [](Bytes& f, std::size_t) { setWord(f, 2, 0); }},
    {"byte damaged in the second piece", [](Bytes& f, std::size_t) { f[kv::kHeaderSize + 300000] ^= 0x5A; }},
    {"bad trailer", [](Bytes& f, std::size_t n) { f[kv::kHeaderSize + n - 1] ^= 0x01; }},
    {"text one byte over the capacity",
     [](Bytes& f, std::size_t) { setWord(f, 1, std::uint32_t(piecesText().size() - 1)); }},
    {"text over the capacity, damaged in the third piece",
     [](Bytes& f, std::size_t) {
         setWord(f, 1, 1000);
         f[kv::kHeaderSize + 600000] ^= 0x5A;
     }},
    {"capacity 0", [](Bytes& f, std::size_t) { setWord(f, 1, 0); }},
};

class BodyInPieces : public testing::TestWithParam<PiecesRow> {};

TEST_P(BodyInPieces, GivesWhatTheWholeBodyGives) {
    const PiecesRow& row = GetParam();
    const Bytes body = zlibStream(piecesText());
    ASSERT_GT(body.size(), 2u * 262144) << "the body spans fewer than three pieces";
    Bytes file = saveFile(headerFor(piecesText(), body), body, ByteOrder::Pc, kv::kHeaderSize + body.size() + 98304);
    row.damage(file, body.size());
    const kv::SaveHeader header = headerOf(file, ByteOrder::Pc);

    std::ostringstream wholeOut;
    std::optional<kv::SaveText> whole;
    if (header.compressedSize > file.size() - kv::kHeaderSize) {
        wholeOut << "Error: Savegame is truncated (its body runs past the end of the file).\n";
    } else {
        kv::SaveText text;
        const int rc = kv::decompressBuffer(std::span(file).subspan(kv::kHeaderSize, header.compressedSize),
                                            header.uncompressedSize, text);
        if (rc == Z_OK)
            whole = std::move(text);
        wholeOut << kv::uncompressMessage(rc);
    }

    ScratchDir dir;
    writeFile(dir / "game.sav", file);
    std::ostringstream piecesOut;
    kv::HeldFile held;
    ASSERT_TRUE(held.open("game.sav", kv::Use::Read, piecesOut)) << piecesOut.str();
    ASSERT_TRUE(kv::readSaveHead(held, piecesOut));
    const std::optional<kv::SaveText> pieces = kv::readSaveText(held, header, piecesOut, kv::SaveText(99, 0xEE));

    EXPECT_EQ(piecesOut.str(), wholeOut.str());
    ASSERT_EQ(pieces.has_value(), whole.has_value()) << wholeOut.str();
    if (whole) {
        EXPECT_TRUE(*pieces == *whole) << pieces->size() << " bytes against " << whole->size();
    }
}

INSTANTIATE_TEST_SUITE_P(ReadSaveText, BodyInPieces, testing::ValuesIn(kPiecesRows), RowName());

// A hand-made stream of "KKKK" in one dynamic block: a code of 'K' and the block's end, both of one
// bit, and four distance codes of two bits, the last three of those given as one repeat of the first.
// With the repeat one longer than the lengths left, zlib calls the stream damaged ("invalid bit length
// repeat"); libdeflate, which inflates first, ignores the length past the end, and the tool takes its
// text, the same as the sound stream's.
TEST(DecompressBuffer, TakesTheTextOfARepeatPastTheLastCodeLengthAsLibdeflateDoes) {
    const Bytes sound = {0x78, 0x9c, 0x05, 0xc3, 0x05, 0x01, 0x00, 0x00, 0x00, 0x80, 0xa0,
                         0x81, 0xfc, 0xff, 0x83, 0x01, 0x01, 0x02, 0xf2, 0x01, 0x2d};
    Bytes overrun = sound;
    overrun[15] = 0x05; // the repeat's two bits: 3 + 1 lengths where 3 are left
    for (const Bytes* stream : {&sound, static_cast<const Bytes*>(&overrun)}) {
        Bytes zlibText(16, 0xEE);
        uLongf zlibSize = uLongf(zlibText.size());
        EXPECT_EQ(uncompress(zlibText.data(), &zlibSize, stream->data(), uLong(stream->size())),
                  stream == &sound ? Z_OK : Z_DATA_ERROR);
        kv::SaveText output(9, 0xEE);
        ASSERT_EQ(kv::decompressBuffer(*stream, 100, output), Z_OK) << (stream == &sound ? "sound" : "overrun");
        EXPECT_EQ(toString(output), "KKKK");
    }
}

TEST(DecompressBuffer, ResultLines) {
    EXPECT_EQ(kv::uncompressMessage(Z_STREAM_ERROR), "Error: Uncompress failed. Stream error.\n");
    EXPECT_EQ(kv::uncompressMessage(Z_DATA_ERROR), "Error: Uncompress failed. Data error.\n");
    EXPECT_EQ(kv::uncompressMessage(Z_MEM_ERROR), "Error: Uncompress failed. Memory error.\n");
    EXPECT_EQ(kv::uncompressMessage(Z_BUF_ERROR), "Error: Uncompress failed. Buffer error.\n");
    for (int code : {Z_NEED_DICT, Z_ERRNO, Z_VERSION_ERROR, 7})
        EXPECT_EQ(kv::uncompressMessage(code), "") << code;
}

// A save of `text` whose header and body `edit` may change before the file is laid out.
Bytes editedSave(std::string_view text, const std::function<void(kv::SaveHeader&, Bytes&)>& edit) {
    Bytes body = zlibStream(text);
    kv::SaveHeader header = headerFor(text, body);
    edit(header, body);
    return saveFile(header, body, ByteOrder::Pc);
}

// Version 21 and every other word zero: no body, no text.
kv::SaveHeader versionOnlyHeader() {
    kv::SaveHeader h;
    h.version = kv::kSaveVersion;
    return h;
}

struct UnpackCase {
    const char* name;
    std::function<Bytes()> save; // built when the row runs, so that rows cost no memory until then
    std::string output;
    std::optional<std::string> xml; // the text file written, or none
};

void PrintTo(const UnpackCase& row, std::ostream* os) { *os << row.name; }

std::vector<UnpackCase> unpackRows() {
    const std::string text = "<class>\n\t<u32 name=\"mLentPawnNum\" value=\"7\"/>\n</class>\n";
    const std::string odd("<class>\r\n\0\xff\xfe\x80 caf\xc3\xa9\r\n</class>", 28);
    const std::string big = longText(20000);
    return {
        {"pc save", [=] { return pcSave(text); }, "Unpacked save to game.sav.xml\n", text},
        {"console save", [=] { return consoleSave(text); }, "Unpacked save to game.sav.xml\n", text},
        {"NUL, CR LF and non-UTF-8 bytes", [=] { return pcSave(odd); }, "Unpacked save to game.sav.xml\n", odd},
        {"empty text, size 0", [=] { return pcSave(""); }, "Unpacked save to game.sav.xml\n", ""},
        {"declared size larger than the text",
         [=] { return buildSave(text, {.declaredTextSize = std::uint32_t(text.size() + 5000)}); },
         "Unpacked save to game.sav.xml\n", text},
        {"declared size near 4 GiB", [=] { return buildSave(text, {.declaredTextSize = 0xFFFFFFF0}); },
         "Unpacked save to game.sav.xml\n", text},
        {"body size reaching into the fill",
         [=] { return buildSave(text, {.declaredBodySize = std::uint32_t(zlibStream(text).size() + 1000)}); },
         "Unpacked save to game.sav.xml\n", text},
        {"body size up to the end of the file", [=] { return buildSave(text, {.declaredBodySize = kv::kMaxBodySize}); },
         "Unpacked save to game.sav.xml\n", text},
        {"wrong tags and checksum",
         [=] {
             return editedSave(text, [](kv::SaveHeader& h, Bytes&) {
                 h.tag1 = h.tag2 = h.tag3 = h.checksum = 0x01020304;
                 h.zeroWord = 9;
             });
         },
         "Unpacked save to game.sav.xml\n", text},
        {"file cut after the body", [=] { return buildSave(text, {.fileSize = kNoFill}); },
         "Unpacked save to game.sav.xml\n", text},
        {"a text file", [=] { return toBytes(text); }, "Error: Not a valid savegame.\n", std::nullopt},
        {"console save of version 5", [=] { return buildSave(text, {.byteOrder = ByteOrder::Console, .version = 5}); },
         "Error: Not a valid savegame.\n", std::nullopt},
        {"31 bytes", [=] { return buildSave(text, {.fileSize = 31}); }, "Error: Not a valid savegame.\n", std::nullopt},
        {"empty file", [] { return Bytes{}; }, "Error: Not a valid savegame.\n", std::nullopt},
        {"body past the end of the file", [=] { return buildSave(text, {.fileSize = 40}); },
         "Error: Savegame is truncated (its body runs past the end of the file).\n", std::nullopt},
        {"body size one past the end of the file",
         [=] { return buildSave(text, {.declaredBodySize = kv::kMaxBodySize + 1}); },
         "Error: Savegame is truncated (its body runs past the end of the file).\n", std::nullopt},
        {"body size the size of the whole file",
         [=] { return buildSave(text, {.declaredBodySize = kv::kSaveFileSize}); },
         "Error: Savegame is truncated (its body runs past the end of the file).\n", std::nullopt},
        {"body size beyond any file", [=] { return buildSave(text, {.declaredBodySize = 0xFFFFFFFF}); },
         "Error: Savegame is truncated (its body runs past the end of the file).\n", std::nullopt},
        {"raw deflate body",
         [=] {
             return editedSave(text, [&](kv::SaveHeader& h, Bytes& b) {
                 b = rawDeflate(text);
                 h.compressedSize = std::uint32_t(b.size());
             });
         },
         "Error: Uncompress failed. Data error.\n", std::nullopt},
        {"damaged zlib header", [=] { return editedSave(text, [](kv::SaveHeader&, Bytes& b) { b[0] = 0x79; }); },
         "Error: Uncompress failed. Data error.\n", std::nullopt},
        {"header all zero but the version", [=] { return saveFile(versionOnlyHeader(), {}, ByteOrder::Pc); },
         "Error: Uncompress failed. Data error.\n", std::nullopt},
        {"body size 0", [=] { return buildSave(text, {.declaredBodySize = 0}); },
         "Error: Uncompress failed. Data error.\n", std::nullopt},
        {"no trailer",
         [=] {
             return editedSave(text, [](kv::SaveHeader& h, Bytes& b) {
                 b.resize(b.size() - 4);
                 h.compressedSize -= 4;
             });
         },
         "Error: Uncompress failed. Data error.\n", std::nullopt},
        {"trailer does not match", [=] { return editedSave(text, [](kv::SaveHeader&, Bytes& b) { b.back() ^= 1; }); },
         "Error: Uncompress failed. Data error.\n", std::nullopt},
        {"declared size too small", [=] { return buildSave(big, {.declaredTextSize = 100}); },
         "Error: Uncompress failed. Buffer error.\n", std::nullopt},
        {"declared size too small, damaged later",
         [=] {
             return editedSave(big, [](kv::SaveHeader& h, Bytes& b) {
                 h.uncompressedSize = 100;
                 b.back() ^= 1;
             });
         },
         "Error: Uncompress failed. Data error.\n", std::nullopt},
        {"declared size 0 for a text", [=] { return buildSave(text, {.declaredTextSize = 0}); },
         "Error: Uncompress failed. Buffer error.\n", std::nullopt},
    };
}

class UnpackRow : public testing::TestWithParam<UnpackCase> {};

TEST_P(UnpackRow, WritesTheTextOrOneErrorLine) {
    const UnpackCase& c = GetParam();
    const Bytes save = c.save();
    ScratchDir dir;
    writeFile(dir / "game.sav", save);
    EXPECT_EQ(runTool({"-u", "game.sav"}), c.output);
    if (c.xml) {
        EXPECT_TRUE(toString(readFile(dir / "game.sav.xml")) == *c.xml);
    } else {
        EXPECT_FALSE(fs::exists(dir / "game.sav.xml"));
    }
    EXPECT_EQ(readFile(dir / "game.sav"), save);
}

INSTANTIATE_TEST_SUITE_P(Unpack, UnpackRow, testing::ValuesIn(unpackRows()), RowName());

TEST(Unpack, OverwritesAnExistingTextFile) {
    ScratchDir dir;
    writeFile(dir / "game.sav", pcSave("new"));
    writeFile(dir / "game.sav.xml", std::string(3000, 'o'));
    EXPECT_EQ(runTool({"game.sav"}), "Unpacked save to game.sav.xml\n");
    EXPECT_EQ(toString(readFile(dir / "game.sav.xml")), "new");
}

TEST(Unpack, FilesThatCannotBeReadOrWritten) {
    ScratchDir dir;
    EXPECT_EQ(runTool({"-u", "missing.sav"}), "Error: Could not open file missing.sav for reading.\n");
    fs::create_directory(dir / "folder.sav");
    EXPECT_EQ(runTool({"-u", "folder.sav"}), "Error: Could not open file folder.sav for reading.\n");

    writeFile(dir / "game.sav", pcSave("text"));
    fs::create_directory(dir / "game.sav.xml");
    EXPECT_EQ(runTool({"-u", "game.sav"}), "Error: Could not open file game.sav.xml for writing.\n");

    const bool haveFullDevice = fs::exists("/dev/full"); // none on Windows
    if (haveFullDevice) {
        writeFile(dir / "full.sav", pcSave("text"));
        fs::create_symlink("/dev/full", dir / "full.sav.xml");
        // A device is no regular file: refused before it is opened.
        EXPECT_EQ(runTool({"-u", "full.sav"}), "Error: Could not open file full.sav.xml for writing.\n");
    }
    EXPECT_EQ(dir.snapshot().size(), haveFullDevice ? 2u : 1u); // game.sav and full.sav: nothing new
}

#ifndef _WIN32
// Windows has no file of this kind to test with: the fixture is a Linux procfs file.
TEST(Unpack, AFileThatOpensButCannotBeReadWholeIsRefused) {
    // A procfs file opens, but its size reads 0 while it holds more: it does not end where its size says.
    if (!fs::exists("/proc/self/status"))
        GTEST_SKIP() << "no procfs here";
    ScratchDir dir;
    fs::create_symlink("/proc/self/status", dir / "status.sav");
    EXPECT_EQ(runTool({"-u", "status.sav"}), "Error: Could not read file status.sav.\n");
    EXPECT_EQ(runTool({"-r", "status.sav"}), "Error: Could not read file status.sav.\n");
    EXPECT_EQ(dir.snapshot().size(), 1u);
}
#endif

#ifdef __linux__
// A sysfs attribute reports a size of one page but delivers only its few bytes of text: the read
// falls short of the size its status gave, and what is left of the buffer must not be packed.
TEST(Repack, AFileThatDeliversLessThanItsSizeIsRefused) {
    std::optional<fs::path> shortFile;
    for (const char* candidate : {"/sys/devices/system/cpu/online", "/sys/devices/system/cpu/possible",
                                  "/sys/kernel/mm/transparent_hugepage/enabled", "/sys/class/net/lo/mtu"}) {
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(candidate, ec);
        if (ec || size == 0)
            continue;
        std::ifstream in(candidate, std::ios::binary);
        const std::string delivered{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (in && !delivered.empty() && delivered.size() < size) {
            shortFile = candidate;
            break;
        }
    }
    if (!shortFile)
        GTEST_SKIP() << "no readable sysfs file that delivers less than its size";
    ScratchDir dir;
    fs::create_symlink(*shortFile, dir / "x.txt");
    const auto before = dir.snapshot();
    EXPECT_EQ(runTool({"x.txt"}), "Error: Could not read file x.txt.\n") << *shortFile;
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "x")));
    EXPECT_EQ(dir.snapshot(), before);
}
#endif

TEST(Unpack, RefusesFilesOf4GiBOrMoreWithoutReadingThem) {
    ScratchDir dir;
    { std::ofstream(dir / "huge.sav", std::ios::binary).write("x", 1); }
    std::error_code ec;
    fs::resize_file(dir / "huge.sav", (std::uintmax_t(1) << 32) + 10, ec); // sparse: no disk used
    if (ec)
        GTEST_SKIP() << "no sparse files here: " << ec.message();
    EXPECT_EQ(runTool({"-u", "huge.sav"}), "Error: File huge.sav is too large (4 GiB or more).\n");
    EXPECT_FALSE(fs::exists(dir / "huge.sav.xml"));
}

TEST(Unpack, OutputNamesOnEitherSideOf259BytesAreWritten) {
    ScratchDir dir;
    for (std::size_t length : {std::size_t(255), std::size_t(256)}) {
        // Long names go in a folder chain, since one name part is at most 255 bytes on most systems.
        const std::string path = std::string(100, 'd') + "/" + std::string(length - 101 - 4, 'n') + ".sav";
        ASSERT_EQ(path.size(), length);
        fs::create_directories(dir / std::string(100, 'd'));
        writeFile(dir / path, pcSave("long"));
        EXPECT_EQ(runTool({"-u", path}), "Unpacked save to " + path + ".xml\n") << length;
        EXPECT_EQ(toString(readFile(dir / (path + ".xml"))), "long") << length;
    }
}

} // namespace
