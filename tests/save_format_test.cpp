// The save header, its two byte orders and the body checksum.
#include "save/save_format.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace kvtest;

// Checks the 32-byte save header from three sides: how its eight words are written and read back
// in each byte order, how the checksum relates to plain CRC-32, and which files are taken as saves
// at all. Written bytes are first compared with fixed values, and only then does the round trip
// through the parser count as proof, since a writer and a reader with the same mistake would agree
// with each other. The acceptance tests build their files with the shared fixtures, which are
// themselves held to the writer's bytes here.
kv::SaveHeader distinctHeader() {
    kv::SaveHeader h;
    // The 32 bytes run from 0x01 to 0x20 in field order, so no two are alike and a swapped word, a
    // swapped byte or a field left out shows up in the comparison.
    h.version = 0x01020304;
    h.uncompressedSize = 0x05060708;
    h.compressedSize = 0x090A0B0C;
    h.tag1 = 0x0D0E0F10;
    h.zeroWord = 0x11121314;
    h.tag2 = 0x15161718;
    h.checksum = 0x191A1B1C;
    h.tag3 = 0x1D1E1F20;
    return h;
}

// The checksum word as the layout defines it, independent of the zlib the tool uses: the CRC-32
// register over the reflected polynomial 0xEDB88320, started at 0xFFFFFFFF, fed one byte at a time
// and one bit at a time, without the final complement.
std::uint32_t referenceChecksum(std::span<const std::uint8_t> bytes) {
    std::uint32_t reg = 0xFFFFFFFF;
    for (const std::uint8_t byte : bytes) {
        // The reflected form takes the byte in at the low end, and the eight right shifts below
        // then use it up lowest bit first.
        reg ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 1) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
    }
    // With no input the loop never runs and the start value 0xFFFFFFFF comes back, which is what
    // the test expects of an empty body.
    return reg;
}

TEST(SaveChecksum, IsTheComplementOfTheUsualCrc32) {
    const Bytes abc = toBytes("abc");
    EXPECT_EQ(kv::saveChecksum(abc), 0xCADBBE3Du);
    EXPECT_EQ(~kv::saveChecksum(abc), 0x352441C2u);
    EXPECT_EQ(referenceChecksum(abc), 0xCADBBE3Du); // the oracle itself, against the known value
    EXPECT_EQ(kv::saveChecksum({}), 0xFFFFFFFFu);
    // The i / 251 term keeps the pattern from repeating every 256 bytes: index 0 holds 0, but
    // index 256 holds 1792 + 1, which is 1 as a byte.
    Bytes many(100000);
    for (std::size_t i = 0; i < many.size(); ++i)
        many[i] = std::uint8_t(i * 7 + i / 251);
    EXPECT_EQ(kv::saveChecksum(many), referenceChecksum(many));
    // Every length up to 40 from starts that are not aligned: zlib's crc32 takes the bytes before and
    // after its word-wide loop one by one.
    for (std::size_t start = 0; start < 8; ++start)
        for (std::size_t length = 0; length <= 40; ++length) {
            // The furthest part ends at byte 47, well inside the buffer; length 0 checks an empty
            // span that still has a real pointer.
            const std::span<const std::uint8_t> part(many.data() + start, length);
            EXPECT_EQ(kv::saveChecksum(part), referenceChecksum(part)) << "start " << start << " length " << length;
        }
}

TEST(SaveHeader, WriteLaysOutEveryWordLittleEndianAndParseMirrorsIt) {
    const kv::SaveHeader h = distinctHeader();
    const auto bytes = kv::writeHeader(h, kv::ByteOrder::Pc);
    // Low byte first: word 1 is 0x05060708, so bytes 4 to 7 must be 08 07 06 05, and the formula
    // gives 4 + 4 - 0 = 8 for the first of them.
    for (std::size_t word = 0; word < 8; ++word)
        for (std::size_t b = 0; b < 4; ++b)
            EXPECT_EQ(bytes[word * 4 + b], std::uint8_t(word * 4 + 4 - b)) << "word " << word << " byte " << b;
    const kv::SaveHeader back = kv::parseHeader(bytes, kv::ByteOrder::Pc);
    // The writer's layout is pinned by the loop above, so equal bytes here mean that the parser
    // put each word back in its own field.
    EXPECT_EQ(kv::writeHeader(back, kv::ByteOrder::Pc), bytes);
}

TEST(SaveHeader, ConsoleOrderLaysOutEveryWordBigEndianAndParseMirrorsIt) {
    const kv::SaveHeader h = distinctHeader();
    const auto bytes = kv::writeHeader(h, kv::ByteOrder::Console);
    // High byte first: word 1 now stands as 05 06 07 08, so the bytes simply count up from 1
    // through the whole header.
    for (std::size_t word = 0; word < 8; ++word)
        for (std::size_t b = 0; b < 4; ++b)
            EXPECT_EQ(bytes[word * 4 + b], std::uint8_t(word * 4 + 1 + b)) << "word " << word << " byte " << b;
    const kv::SaveHeader back = kv::parseHeader(bytes, kv::ByteOrder::Console);
    // Both headers are written in PC order, so this compares the field values without leaning on
    // the console writer again.
    EXPECT_EQ(kv::writeHeader(back, kv::ByteOrder::Pc), kv::writeHeader(h, kv::ByteOrder::Pc));
}

// Bytes written in one order and read in the other give every word reversed; doing it twice
// restores the header.
TEST(SaveHeader, ReadInTheOtherOrderEachWordIsReversedAndTwiceRestores) {
    kv::SaveHeader h = kv::parseHeader(kv::writeHeader(distinctHeader(), kv::ByteOrder::Pc), kv::ByteOrder::Console);
    // The version 0x01020304 was written as 04 03 02 01, and reading that high byte first gives
    // 0x04030201.
    EXPECT_EQ(h.version, 0x04030201u);
    EXPECT_EQ(h.uncompressedSize, 0x08070605u);
    EXPECT_EQ(h.tag3, 0x201F1E1Du);
    h = kv::parseHeader(kv::writeHeader(h, kv::ByteOrder::Pc), kv::ByteOrder::Console);
    EXPECT_EQ(kv::writeHeader(h, kv::ByteOrder::Pc), kv::writeHeader(distinctHeader(), kv::ByteOrder::Pc));
}

TEST(SaveHeader, TagsAppearAsTheFormatShowsThemInBothByteOrders) {
    const kv::SaveHeader h = kv::makeHeader(kv::TargetPlatform::Pc, 1, 2, 3);
    const auto pcArray = kv::writeHeader(h, kv::ByteOrder::Pc);
    const auto consoleArray = kv::writeHeader(h, kv::ByteOrder::Console);
    const Bytes pc(pcArray.begin(), pcArray.end());
    const Bytes console(consoleArray.begin(), consoleArray.end());
    // The tags are the fourth, sixth and eighth words, hence offsets 12, 20 and 28; in console
    // order the same four bytes stand reversed.
    EXPECT_EQ(Bytes(pc.begin() + 12, pc.begin() + 16), (Bytes{0x4D, 0x23, 0x4D, 0x33}));
    EXPECT_EQ(Bytes(pc.begin() + 20, pc.begin() + 24), (Bytes{0x44, 0x40, 0x4D, 0x33}));
    EXPECT_EQ(Bytes(pc.begin() + 28, pc.begin() + 32), (Bytes{0x35, 0x52, 0x56, 0x40}));
    EXPECT_EQ(Bytes(console.begin() + 12, console.begin() + 16), (Bytes{0x33, 0x4D, 0x23, 0x4D}));
    EXPECT_EQ(Bytes(console.begin() + 20, console.begin() + 24), (Bytes{0x33, 0x4D, 0x40, 0x44}));
    EXPECT_EQ(Bytes(console.begin() + 28, console.begin() + 32), (Bytes{0x40, 0x56, 0x52, 0x35}));
    // The fixtures lay out the same bytes, so the tests that build saves build what the tool writes.
    EXPECT_EQ(saveFile(h, {}, ByteOrder::Pc, kv::kHeaderSize), pc);
    EXPECT_EQ(saveFile(h, {}, ByteOrder::Console, kv::kHeaderSize), console);
}

struct AcceptanceRow {
    const char* name;
    Bytes file;
    bool accepted;
    // Compared only when the file is accepted; the refused rows carry 0 as filler.
    std::uint32_t uncompressedSize;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the row
// type; without it a failure would dump the row's raw bytes.
void PrintTo(const AcceptanceRow& row, std::ostream* os) { *os << row.name << " (" << row.file.size() << " bytes)"; }

// Neither size reads the same backwards (0x00ABCDEF reversed is 0xEFCDAB00), so a header taken in
// the wrong order cannot pass the size checks.
const kv::SaveHeader kSound = kv::makeHeader(kv::TargetPlatform::Pc, 0x00ABCDEF, 0x00001234, 0x55667788);

// Version and sizes stay sound, so the row built from this shows that acceptance does not depend
// on the tags, the zero word or the checksum.
kv::SaveHeader badTags() {
    kv::SaveHeader h = kSound;
    h.tag1 = h.tag2 = h.tag3 = h.checksum = 0xDEADBEEF;
    h.zeroWord = 7;
    return h;
}

kv::SaveHeader version5() {
    kv::SaveHeader h = kSound;
    h.version = 5;
    return h;
}

class Acceptance : public testing::TestWithParam<AcceptanceRow> {};

TEST_P(Acceptance, TakesVersion21InEitherByteOrderOnly) {
    const AcceptanceRow& row = GetParam();
    // Version 21 is 0x15, and a console file read low byte first would give 0x15000000, so the
    // order has to be found from the file itself.
    const std::optional<kv::SaveHeader> got = kv::acceptSaveHeader(row.file);
    EXPECT_EQ(got.has_value(), row.accepted);
    if (got) {
        EXPECT_EQ(got->version, 21u);
        EXPECT_EQ(got->uncompressedSize, row.uncompressedSize);
        EXPECT_EQ(got->compressedSize, 0x1234u);
    }
}

// The text row is longer than a header, so it is its first word that rules it out, while the
// 31-byte row has a sound version and fails on length alone.
INSTANTIATE_TEST_SUITE_P(
    SaveHeader, Acceptance,
    testing::Values(AcceptanceRow{"pc", saveFile(kSound, {}, ByteOrder::Pc, 32), true, 0x00ABCDEF},
                    AcceptanceRow{"console", saveFile(kSound, {}, ByteOrder::Console, 32), true, 0x00ABCDEF},
                    AcceptanceRow{"pc with wrong tags and checksum", saveFile(badTags(), {}, ByteOrder::Pc, 32), true,
                                  0x00ABCDEF},
                    AcceptanceRow{"version 5 little-endian", saveFile(version5(), {}, ByteOrder::Pc, 32), false, 0},
                    AcceptanceRow{"version 5 big-endian", saveFile(version5(), {}, ByteOrder::Console, 32), false, 0},
                    AcceptanceRow{"31 bytes", saveFile(kSound, {}, ByteOrder::Pc, 31), false, 0},
                    AcceptanceRow{"empty", {}, false, 0},
                    AcceptanceRow{"text", toBytes("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<class>"), false, 0}),
    RowName());

// Conversion reads each of its two saves in the one order it must have.
TEST(SaveHeader, ReadSaveHeaderTakesVersion21InTheOrderAskedOnly) {
    const Bytes pc = saveFile(kSound, {}, ByteOrder::Pc, 32);
    const Bytes console = saveFile(kSound, {}, ByteOrder::Console, 32);
    // ASSERT ends the test on an empty result, so the next line never dereferences an optional
    // without a value.
    ASSERT_TRUE(kv::readSaveHeader(pc, kv::ByteOrder::Pc));
    EXPECT_EQ(kv::readSaveHeader(pc, kv::ByteOrder::Pc)->uncompressedSize, 0x00ABCDEFu);
    ASSERT_TRUE(kv::readSaveHeader(console, kv::ByteOrder::Console));
    EXPECT_EQ(kv::readSaveHeader(console, kv::ByteOrder::Console)->uncompressedSize, 0x00ABCDEFu);
    // Here the caller names the order and the other one is not tried, unlike in acceptSaveHeader,
    // which takes both of these files.
    EXPECT_FALSE(kv::readSaveHeader(pc, kv::ByteOrder::Console));
    EXPECT_FALSE(kv::readSaveHeader(console, kv::ByteOrder::Pc));
    // One byte short of the 32-byte header is refused even though the version word is whole.
    EXPECT_FALSE(kv::readSaveHeader(Bytes(pc.begin(), pc.end() - 1), kv::ByteOrder::Pc));
}

} // namespace
