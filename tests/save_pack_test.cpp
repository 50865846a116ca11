// Deflating texts into saves and the Repack command.
#include "save/save_load.h"
#include "save/save_pack.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <sstream>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

using namespace kvtest;
namespace fs = std::filesystem;

// The C++ standard fixes the numbers mt19937 gives for a seed, so the same size and seed give the
// same bytes on every platform. Each byte is the low eight bits of one draw: noise that deflate
// can hardly shorten, which the size-limit tests below rely on.
Bytes randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes bytes(size);
    for (auto& b : bytes)
        b = std::uint8_t(gen());
    return bytes;
}

TEST(CompressBuffer, GivesTheSystemZlibsLevel6StreamExactly) {
    const std::string text = std::string(3000, 'a') + "<class name=\"mPawn\">\r\n\0\xff</class>\n";
    Bytes output(text.size() + 100, 0xEE);
    // A value no stream of this text can have: if compressBuffer left it alone, the resize below
    // would pad the output to 12345 bytes and the comparison would fail.
    std::size_t produced = 12345;
    ASSERT_EQ(kv::compressBuffer(toBytes(text), output, produced), Z_OK);
    output.resize(produced);
    EXPECT_EQ(output, zlibStream(text));

    // A zlib stream has two header bytes and four trailer bytes around its blocks, so five bytes
    // are too few for any text.
    Bytes tooSmall(5, 0xEE);
    EXPECT_EQ(kv::compressBuffer(toBytes(text), tooSmall, produced), Z_BUF_ERROR);
}

TEST(CompressBuffer, FailureLines) {
    EXPECT_EQ(kv::compressMessage(Z_MEM_ERROR), "Error: Compress failed. Memory error.\n");
    for (int code : {Z_STREAM_ERROR, Z_VERSION_ERROR, Z_DATA_ERROR})
        EXPECT_EQ(kv::compressMessage(code), "Error: Compress failed.\n") << code;
}

// On rows where nothing may be cut, `cut` repeats `path`; repacking such a file writes the save
// over the text itself.
struct CutRow {
    const char* name;
    const char* path;
    const char* cut;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of its
// row type. Without it a failing row would be printed as raw bytes.
void PrintTo(const CutRow& row, std::ostream* os) { *os << describeText(row.path); }

class CutSavePath : public testing::TestWithParam<CutRow> {};

TEST_P(CutSavePath, CutsOnlyATxtOrXmlEndingAfterTheLastDot) {
    EXPECT_EQ(kv::cutSavePath(GetParam().path), GetParam().cut) << GetParam().path;
}

// The rows pair each rule with its near misses: "x.txt.xml" loses one ending and not both, ".xml"
// stays whole because cutting it would leave no name, and in "dir.xml/game" the last dot belongs
// to the folder.
INSTANTIATE_TEST_SUITE_P(
    PackSave, CutSavePath,
    testing::Values(CutRow{"XmlAfterSav", "game.sav.xml", "game.sav"}, CutRow{"TxtInCapitals", "notes.TXT", "notes"},
                    CutRow{"XmlInMixedCase", "a.XmL", "a"}, CutRow{"OnlyTheLastEnding", "x.txt.xml", "x.txt"},
                    CutRow{"InAFolder", "dir/game.xml", "dir/game"},
                    CutRow{"XmlNotLast", "game.xml.bak", "game.xml.bak"}, CutRow{"LeadingDot", ".xml", ".xml"},
                    CutRow{"DotInTheFolderOnly", "saves.old/game", "saves.old/game"},
                    CutRow{"XmlFolder", "dir.xml/game", "dir.xml/game"},
                    CutRow{"TrailingDot", "game.xml.", "game.xml."}, CutRow{"LongerEnding", "game.xmlx", "game.xmlx"},
                    CutRow{"NoDot", "game", "game"}, CutRow{"Empty", "", ""}, CutRow{"DotAtTheEnd", "a.", "a."}),
    RowName());

// The expected header does not go through headerFor or saveFile, so a mistake in byte order or
// word order that those helpers shared with the tool would still show here.
struct PlatformRow {
    const char* name;
    kv::TargetPlatform platform;
    Bytes header; // the 32 header bytes an empty text gets, written out byte by byte
};

void PrintTo(const PlatformRow& row, std::ostream* os) { *os << row.name; }

class EmptyText : public testing::TestWithParam<PlatformRow> {};

TEST_P(EmptyText, GivesTheEightByteBodyAndFill) {
    const PlatformRow& row = GetParam();
    ScratchDir dir;
    writeFile(dir / "empty.sav", std::string(600000, 'j')); // longer than a save: must be truncated
    // The name has no ending to cut, so packSave must return it unchanged. It is relative, and the
    // file read back below is the one in the scratch folder.
    std::string path = "empty.sav";
    std::ostringstream out;
    kv::HeldFile nothingHeld;
    ASSERT_EQ(kv::packSave({}, nothingHeld, path, row.platform, out), std::optional<std::string>("empty.sav"));
    // packSave itself is silent on success; the "Repacked save to" line that the command tests
    // expect is printed outside it.
    EXPECT_EQ(out.str(), "");
    const Bytes file = readFile(dir / "empty.sav");
    ASSERT_EQ(file.size(), 524288u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 32), row.header) << row.name;
    // The stream of no text: two header bytes, a two-byte final block without data, then the
    // Adler-32 of no input, which is 1 and is stored high byte first.
    EXPECT_EQ(Bytes(file.begin() + 32, file.begin() + 40), (Bytes{0x78, 0x9C, 0x03, 0, 0, 0, 0, 0x01}));
    // 524288 bytes less the 32 of the header and the 8 of the body leave 524248, and all of them
    // must be zero. A leftover 'j' from the old file would lower the count.
    EXPECT_EQ(std::count(file.begin() + 40, file.end(), 0), 524248);
}

// The words: version, text size 0, body size 8, tag, zero, tag, the body's CRC-32 register, tag;
// little-endian on PC, big-endian with version 5 on console.
INSTANTIATE_TEST_SUITE_P(
    PackSave, EmptyText,
    testing::Values(PlatformRow{"Pc", kv::TargetPlatform::Pc,
                                Bytes{0x15, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00,
                                      0x00, 0x4D, 0x23, 0x4D, 0x33, 0x00, 0x00, 0x00, 0x00, 0x44, 0x40,
                                      0x4D, 0x33, 0xC3, 0xF4, 0x93, 0x3C, 0x35, 0x52, 0x56, 0x40}},
                    PlatformRow{"Console", kv::TargetPlatform::Console,
                                Bytes{0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                      0x08, 0x33, 0x4D, 0x23, 0x4D, 0x00, 0x00, 0x00, 0x00, 0x33, 0x4D,
                                      0x40, 0x44, 0x3C, 0x93, 0xF4, 0xC3, 0x40, 0x56, 0x52, 0x35}}),
    RowName());

struct NameRow {
    const char* name;
    std::vector<std::string> args;
    const char* input;
    const char* written;
};

void PrintTo(const NameRow& row, std::ostream* os) { *os << describeArgs(row.args); }

class RepackNames : public testing::TestWithParam<NameRow> {};

TEST_P(RepackNames, WritesTheSaveNextToTheTextAndNamesIt) {
    const std::string text = "<class>\n<u32 name=\"mBorrowPawnNum\" value=\"12\"/>\n</class>\n";
    const NameRow& c = GetParam();
    ScratchDir dir;
    // The folder has a dot in its name, so a search for the ending that ran past the slash would
    // cut "saves.old/game" in the wrong place.
    fs::create_directory(dir / "saves.old");
    writeFile(dir / c.input, text);
    EXPECT_EQ(runTool(c.args), std::string("Repacked save to ") + c.written + "\n");
    const Bytes save = readFile(dir / c.written);
    ASSERT_EQ(save.size(), 524288u);
    const kv::SaveHeader h = headerOf(save, ByteOrder::Pc);
    EXPECT_EQ(h.version, 21u);
    EXPECT_EQ(h.uncompressedSize, text.size());
    EXPECT_EQ(h.compressedSize, zlibStream(text).size());
    EXPECT_EQ(h.checksum, kv::saveChecksum(zlibStream(text)));
    EXPECT_EQ(textOf(save, ByteOrder::Pc), text);
    // Where both names are the same, the text file has become the save and there is no text left
    // to compare. Otherwise repacking must leave its input as it was.
    if (std::string(c.input) != c.written) {
        EXPECT_EQ(toString(readFile(dir / c.input)), text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    NodeRepack, RepackNames,
    testing::Values(
        NameRow{"XmlEndingCut", {"game.sav.xml"}, "game.sav.xml", "game.sav"},
        NameRow{"TxtEndingCut", {"notes.TXT"}, "notes.TXT", "notes"},
        NameRow{"OtherEndingOverwritten", {"-r", "game.xml.bak"}, "game.xml.bak", "game.xml.bak"},
        NameRow{"DotFileOverwritten", {"-r", ".xml"}, ".xml", ".xml"},
        NameRow{"NoEndingInAFolder", {"-repack", "saves.old/game"}, "saves.old/game", "saves.old/game"},
        NameRow{"XmlEndingInAFolder", {"-r", "saves.old/game.xml"}, "saves.old/game.xml", "saves.old/game"}),
    RowName());

TEST(NodeRepack, ConsoleTargetWritesVersion5BigEndianThatTheToolDoesNotReadBack) {
    ScratchDir dir;
    const std::string text = "<class>\n</class>\n";
    writeFile(dir / "game.sav.xml", text);
    EXPECT_EQ(runTool({"-console", "game.sav.xml"}), "Repacked save to game.sav\n");
    const Bytes save = readFile(dir / "game.sav");
    const kv::SaveHeader h = headerOf(save, ByteOrder::Console);
    EXPECT_EQ(h.version, 5u);
    EXPECT_EQ(h.uncompressedSize, text.size());
    EXPECT_EQ(h.tag1, kv::kTag1);
    EXPECT_EQ(h.tag2, kv::kTag2);
    EXPECT_EQ(h.tag3, kv::kTag3);
    EXPECT_EQ(h.checksum, kv::saveChecksum(zlibStream(text)));
    EXPECT_EQ(textOf(save, ByteOrder::Console), text);
    // The checks above show that the save is sound, so these refusals are not due to damage:
    // unpacking and resetting do not accept version 5.
    EXPECT_EQ(runTool({"-u", "game.sav"}), line::kNotASave);
    EXPECT_EQ(runTool({"-reset", "game.sav"}), line::kNotASave);
}

struct RoundTripRow {
    const char* name;
    std::string (*text)(); // built when the row runs
};

void PrintTo(const RoundTripRow& row, std::ostream* os) { *os << row.name; }

class RoundTrip : public testing::TestWithParam<RoundTripRow> {};

TEST_P(RoundTrip, KeepsEveryByte) {
    const std::string text = GetParam().text();
    ScratchDir dir;
    // The first run unpacks this save, and the second repacks the text file the first one wrote,
    // over the same game.sav. Neither run can be moved or dropped.
    writeFile(dir / "game.sav", pcSave(text));
    ASSERT_EQ(runTool({"game.sav"}), "Unpacked save to game.sav.xml\n");
    ASSERT_EQ(runTool({"game.sav.xml"}), "Repacked save to game.sav\n");
    const Bytes save = readFile(dir / "game.sav");
    EXPECT_EQ(headerOf(save, ByteOrder::Pc).uncompressedSize, text.size());
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts on a failure, up to
    // 100000 bytes of noise each.
    EXPECT_TRUE(textOf(save, ByteOrder::Pc) == text) << text.size() << " bytes";
    EXPECT_EQ(save, pcSave(text)); // the very file a sound save of this text is
}

// ZeroBytes passes its length, 6, because a string built from the bare literal would end at the
// first NUL and hold just "a".
INSTANTIATE_TEST_SUITE_P(
    NodeRepack, RoundTrip,
    testing::Values(
        RoundTripRow{"PawnText",
                     [] { return std::string("<class>\n\t<u32 name=\"mLentPawnNum\" value=\"4\"/>\n</class>\n"); }},
        RoundTripRow{"ZeroBytes", [] { return std::string("a\0b\0\0c", 6); }},
        RoundTripRow{"CrLfAndNotUtf8",
                     [] { return std::string("line\r\nline\r\n\xff\xfe\x80\xc3\x28 not UTF-8\r\n"); }},
        RoundTripRow{"RandomBytes", [] { return toString(randomBytes(100000, 7)); }}),
    RowName());

// The smallest length of random bytes whose level-6 stream is at least `target` bytes long.
std::size_t lengthForStream(const Bytes& source, std::size_t target) {
    // Needs a target of at least 2000 and a source of at least `target` bytes. Noise deflates to
    // slightly more than its own length, so the answer lies a little below the target. For 524256
    // the search starts with 522256 to 524256 and first tries 523256.
    std::size_t low = target - 2000, high = target;
    while (low < high) {
        const std::size_t mid = (low + high) / 2;
        // A length that reaches the target may itself be the smallest, so it stays in the range as
        // `high`; one that falls short is excluded by mid + 1. This also makes the range shrink on
        // every round, so the loop ends.
        if (zlibStream(toString(Bytes(source.begin(), source.begin() + std::ptrdiff_t(mid)))).size() >= target)
            high = mid;
        else
            low = mid + 1;
    }
    // The stream of this length may be longer than the target, since one more byte of text can add
    // more than one byte of stream. The caller therefore checks for the exact size.
    return low;
}

TEST(NodeRepack, BodiesUpTo524256BytesFitAndLongerOnesLeaveTheTargetAlone) {
    // The limit is the 524288 bytes of a save less its 32-byte header. 530000 bytes are enough for
    // the search and, taken whole, give a stream well past that limit.
    const Bytes noise = randomBytes(530000, 11);
    const std::size_t fits = lengthForStream(noise, 524256);
    const std::string fitting = toString(Bytes(noise.begin(), noise.begin() + std::ptrdiff_t(fits)));
    ASSERT_EQ(zlibStream(fitting).size(), 524256u);
    {
        ScratchDir dir;
        writeFile(dir / "game.sav.xml", fitting);
        EXPECT_EQ(runTool({"game.sav.xml"}), "Repacked save to game.sav\n");
        const Bytes save = readFile(dir / "game.sav");
        EXPECT_EQ(save.size(), 524288u);
        EXPECT_EQ(headerOf(save, ByteOrder::Pc).compressedSize, 524256u);
        EXPECT_TRUE(textOf(save, ByteOrder::Pc) == fitting);
    }
    // One byte past the longest text known to fit, then all the noise. The assertion on the stream
    // size confirms that both are really too long before the tool is judged by them.
    for (std::size_t length : {fits + 1, noise.size()}) {
        ScratchDir dir;
        const std::string text = toString(Bytes(noise.begin(), noise.begin() + std::ptrdiff_t(length)));
        ASSERT_GT(zlibStream(text).size(), 524256u);
        writeFile(dir / "game.sav.xml", text);
        const Bytes old = pcSave("the old save");
        writeFile(dir / "game.sav", old);
        // The error line gives the length of the text, not of its stream. The old save must then
        // be intact, so the target may not be truncated before the size is known.
        EXPECT_EQ(runTool({"game.sav.xml"}), line::textTooLarge(std::to_string(length)));
        EXPECT_EQ(readFile(dir / "game.sav"), old);
    }
}

TEST(NodeRepack, FilesThatCannotBeReadOrWritten) {
    ScratchDir dir;
    EXPECT_EQ(runTool({"-r", "missing.xml"}), line::cannotOpenForReading("missing.xml"));
    writeFile(dir / "folder.xml", "text");
    // Cutting "folder.xml" gives "folder", which is now a directory and cannot be opened as a
    // file.
    fs::create_directory(dir / "folder");
    EXPECT_EQ(runTool({"folder.xml"}), line::cannotOpenForWriting("folder"));
    // Writes to /dev/full fail with a full-disk error although opening it works, so an attempt to
    // write would give a different error line from the one expected here.
    if (fs::exists("/dev/full")) {
        writeFile(dir / "full.xml", "text");
        fs::create_symlink("/dev/full", dir / "full");
        // A device is no regular file: refused before it is opened.
        EXPECT_EQ(runTool({"full.xml"}), line::cannotOpenForWriting("full"));
    }
}

#ifndef _WIN32
// While it lives, files this process writes may not grow past `bytes`: a write beyond fails with
// EFBIG instead of raising SIGXFSZ. Both are restored when it goes.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &previous_), 0);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        // The signal has to be ignored before the limit drops, because its default action ends the
        // process.
        EXPECT_EQ(sigaction(SIGXFSZ, &ignore, &previousAction_), 0);
        // Copying the old limits keeps the hard limit. Just the soft one is lowered, and a process
        // without privileges may raise that again, which the destructor depends on.
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~FileSizeLimit() {
        // The reverse of the constructor's order: the limit goes first, so that it is never in
        // force while the signal has its old action back.
        setrlimit(RLIMIT_FSIZE, &previous_);
        sigaction(SIGXFSZ, &previousAction_, nullptr);
    }
    // A copy would restore the old limit when it was destroyed, while the first object was still
    // meant to hold it down.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    struct sigaction previousAction_ {};
};

// A write that fails after the file was opened is one error line and nothing else: no success line.
struct WriteFailureRow {
    const char* name;
    std::vector<std::string> args;
    std::string output;
};

void PrintTo(const WriteFailureRow& row, std::ostream* os) { *os << describeArgs(row.args); }

class WriteFailure : public testing::TestWithParam<WriteFailureRow> {};

TEST_P(WriteFailure, AFileCutShortByTheSizeLimitIsReportedAlone) {
    const std::string text = "<class>\n\t<u32 name=\"mFavoritePawnNum\" value=\"3\"/>\n\t<u32 "
                             "name=\"mBorrowPawnNum\" value=\"12\"/>\n\t<u32 name=\"mLentPawnNum\" value=\"5\"/>\n\t" +
                             kSteamLine + "\n</class>\n";
    // Text longer than the limit, so that unpacking fails too.
    const std::string longText = text + std::string(5000, 'w');
    ScratchDir dir;
    writeFile(dir / "old.sav", pcSave(text));
    // A save under a text file's name: resetting or converting it writes to "game.sav", which does
    // not exist yet, so these rows meet the limit on a new file.
    writeFile(dir / "game.sav.xml", pcSave(text));
    writeFile(dir / "console", consoleSave(text));
    writeFile(dir / "notes.txt", text);
    writeFile(dir / "long.sav", pcSave(longText));
    const auto before = dir.snapshot();
    std::string output;
    {
        // The limit covers the whole process, so its scope holds the tool's run and nothing else.
        // The fixtures above, with saves of 524288 bytes, could not be written under it.
        const FileSizeLimit limit(1000); // far below a save's 524,288 bytes
        output = runTool(GetParam().args);
    }
    EXPECT_EQ(output, GetParam().output) << describeArgs(GetParam().args);
    // Equal snapshots mean that no partial target or backup stays behind and that old.sav keeps
    // its contents.
    EXPECT_TRUE(dir.snapshot() == before) << describeArgs(GetParam().args);
}

INSTANTIATE_TEST_SUITE_P(
    WriteFailure, WriteFailure,
    // New targets: the write fails after the open, and the incomplete file is removed. An existing
    // target: its backup is the first write to meet the limit.
    testing::Values(
        WriteFailureRow{"Reset", {"-reset", "game.sav.xml"}, line::cannotWrite("game.sav")},
        WriteFailureRow{"ConvertPcSecond", {"-c", "console", "game.sav.xml"}, line::cannotWrite("game.sav")},
        WriteFailureRow{"ConvertPcFirstNamedXml", {"-c", "game.sav.xml", "console"}, line::cannotWrite("game.sav")},
        WriteFailureRow{"Repack", {"-r", "notes.txt"}, line::cannotWrite("notes")},
        WriteFailureRow{"Unpack", {"-u", "long.sav"}, line::cannotWrite("long.sav.xml")},
        WriteFailureRow{"ResetOverAnExistingSave", {"-reset", "old.sav"}, line::cannotBackUp("old.sav")}),
    RowName());
#endif

} // namespace
