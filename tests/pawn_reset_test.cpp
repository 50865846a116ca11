// Zeroing the online pawn counters and the ResetPawns command.
#include "edits/pawn_reset.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace kvtest;
using namespace std::string_literals;
namespace fs = std::filesystem;

// The same line is expected whichever of the three keys is absent, so a row with this output tells
// only by its expected text how far the zeroing got. The two lines below name their key instead,
// because an unclosed value is reported for one key.
const std::string kMissing = line::kNoPawnKey;
const std::string kNoFavoriteValue = line::noQuotedValue("mFavoritePawnNum");
const std::string kNoLentValue = line::noQuotedValue("mLentPawnNum");

// Builds the three counters in the order in which the keys are searched: favorite, borrow, lent.
// In each element the first quote after the key closes the name attribute, the second opens the
// value and the third closes it, which is the walk the zeroing relies on. So "12" becomes "00",
// "-1" becomes "00" and an empty value stays empty.
std::string counters(const std::string& favorite, const std::string& borrow, const std::string& lent) {
    return "<class name=\"mPawnInfo\">\n\t<u32 name=\"mFavoritePawnNum\" value=\"" + favorite +
           "\"/>\n\t<u32 name=\"mBorrowPawnNum\" value=\"" + borrow + "\"/>\n\t<u32 name=\"mLentPawnNum\" value=\"" +
           lent + "\"/>\n</class>\n";
}

// One in-place edit of a text. As each value byte is overwritten with '0' and none is added or
// removed, `expected` has to be as long as `text`. An empty `output` means that nothing may be
// printed.
struct ZeroRow {
    const char* name;
    std::string text;
    std::string expected;
    std::string output;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the row type; otherwise a failing row is shown in the library's generic form.
void PrintTo(const ZeroRow& row, std::ostream* os) { *os << row.name << ": " << describeText(row.text); }

std::vector<ZeroRow> zeroRows() {
    // Complete favorite and borrow counters to put in front of a row about mLentPawnNum. Without
    // them the run would end at the first absent key and never reach the lent one. They are cut
    // down to the key, two quotes, the value and a closing quote, since the walk looks at nothing
    // else.
    const std::string all = "mFavoritePawnNum\"\"1\" mBorrowPawnNum\"\"2\" ";
    // The counters for rows that spoil the text at mFavoritePawnNum. Those rows expect this part
    // back unchanged, which shows that the later searches did not get past the zero byte.
    const std::string rest = "mBorrowPawnNum\"\"2\" mLentPawnNum\"\"5\"";
    // An absent key ends the whole run but keeps what was already zeroed: without mBorrowPawnNum
    // the favorite 7 becomes 0 and the lent 8 stays. Each key is looked for in the whole text, so
    // borrow standing before favorite is still found. Texts with a zero byte need an explicit
    // length or the s suffix, because a plain literal would end at that byte; the 19 counts 12 key
    // letters, two zero bytes, three quotes, a and b. In the row that uses substr(40), the key
    // starts at offset 37, so the cut takes its first three letters.
    return {
        {"one of each", counters("3", "12", "0"), counters("0", "00", "0"), ""},
        {"long and empty values", counters("123456789", "", "-1"), counters("000000000", "", "00"), ""},
        {"every occurrence", counters("3", "4", "5") + counters("61", "72", "83"),
         counters("0", "0", "0") + counters("00", "00", "00"), ""},
        {"inside longer words", all + "xmLentPawnNumY=\"a\"b c\"",
         "mFavoritePawnNum\"\"0\" mBorrowPawnNum\"\"0\" xmLentPawnNumY=\"a\"000\"", ""},
        {"value holding a key of its own", all + "mLentPawnNum q\"x\"mLentPawnNum\"\"",
         "mFavoritePawnNum\"\"0\" mBorrowPawnNum\"\"0\" mLentPawnNum q\"x\"000000000000\"\"", ""},
        {"keys sharing one value", all + "mLentPawnNum mLentPawnNum\" v=\"99\"",
         "mFavoritePawnNum\"\"0\" mBorrowPawnNum\"\"0\" mLentPawnNum mLentPawnNum\" v=\"00\"", ""},
        // The second key stands between the first one's name quote and its value's opening quote:
        // its own value begins where the first one's ends.
        {"key between another key and its value", all + "mLentPawnNum\" mLentPawnNum\" v=\"5\"/>",
         "mFavoritePawnNum\"\"0\" mBorrowPawnNum\"\"0\" mLentPawnNum\" mLentPawnNum\"000\"0\"/>", ""},
        {"quotes and zero bytes inside the walk", all + std::string("mLentPawnNum\0\"\"a\0b\"", 19),
         "mFavoritePawnNum\"\"0\" mBorrowPawnNum\"\"0\" " + std::string("mLentPawnNum\0\"\"000\"", 19), ""},
        {"no mBorrowPawnNum", "mFavoritePawnNum\"\"7\" mLentPawnNum\"\"8\"",
         "mFavoritePawnNum\"\"0\" mLentPawnNum\"\"8\"", kMissing},
        {"no mFavoritePawnNum", counters("1", "2", "3").substr(40), counters("1", "2", "3").substr(40), kMissing},
        {"no mLentPawnNum", "mBorrowPawnNum\"\"5\" mFavoritePawnNum\"\"6\"",
         "mBorrowPawnNum\"\"0\" mFavoritePawnNum\"\"0\"", kMissing},
        {"keys after the first zero byte are not found", std::string("\0", 1) + counters("1", "2", "3"),
         std::string("\0", 1) + counters("1", "2", "3"), kMissing},
        {"key case matters", "mFavoritepawnNum\"\"1\" mBorrowPawnNum\"\"2\"",
         "mFavoritepawnNum\"\"1\" mBorrowPawnNum\"\"2\"", kMissing},
        {"empty text", "", "", kMissing},
        // An occurrence whose value is not closed before the end of the text is left as it is, and
        // named in an error line.
        {"value not closed", all + "mLentPawnNum\" value=\"12",
         "mFavoritePawnNum\"\"0\" mBorrowPawnNum\"\"0\" mLentPawnNum\" value=\"12", kNoLentValue},
        {"one quote only", all + "mLentPawnNum\" 12", "mFavoritePawnNum\"\"0\" mBorrowPawnNum\"\"0\" mLentPawnNum\" 12",
         kNoLentValue},
        {"no quote", all + "mLentPawnNum", "mFavoritePawnNum\"\"0\" mBorrowPawnNum\"\"0\" mLentPawnNum", kNoLentValue},
        {"closed one, then one not closed", all + "mLentPawnNum\"\"4\" mLentPawnNum\"\"55",
         "mFavoritePawnNum\"\"0\" mBorrowPawnNum\"\"0\" mLentPawnNum\"\"0\" mLentPawnNum\"\"55", kNoLentValue},
        // An unclosed value ends that key's pass only: the keys after it are still zeroed, here where
        // they stand before it.
        {"unclosed value of the first key, later keys before it",
         "mBorrowPawnNum\"\"2\" mLentPawnNum\"\"3\" mFavoritePawnNum\" 1",
         "mBorrowPawnNum\"\"0\" mLentPawnNum\"\"0\" mFavoritePawnNum\" 1", kNoFavoriteValue},
        // Key searches end at the text's first zero byte as the text stands when they run. A value
        // that runs over that byte turns it into '0', so later searches see past it (inputs found
        // by fuzzing).
        {"value over the first zero byte, keys after it",
         "mFavoritePawnNum\" v=\"7\0\" mFavoritePawnNum\" v=\"8\" mBorrowPawnNum\" v=\"9\" mLentPawnNum\" v=\"5\""s,
         "mFavoritePawnNum\" v=\"00\" mFavoritePawnNum\" v=\"0\" mBorrowPawnNum\" v=\"0\" mLentPawnNum\" v=\"0\""s, ""},
        {"value over two zero bytes, the next one ends the searches",
         "mFavoritePawnNum\" v=\"\0\0\" mBorrowPawnNum\" v=\"9\" \0 mLentPawnNum\" v=\"5\""s,
         "mFavoritePawnNum\" v=\"00\" mBorrowPawnNum\" v=\"0\" \0 mLentPawnNum\" v=\"5\""s, kMissing},
        {"zero byte outside every value still ends the searches",
         "mFavoritePawnNum\" v=\"7\"\0 mBorrowPawnNum\" v=\"9\" mLentPawnNum\" v=\"5\""s,
         "mFavoritePawnNum\" v=\"0\"\0 mBorrowPawnNum\" v=\"9\" mLentPawnNum\" v=\"5\""s, kMissing},
        // A zero byte before a value (not inside it) still ends the searches of the keys after it.
        {"zero byte between the key and its first quote", std::string("mFavoritePawnNum\0\"\"7\" ", 21) + rest,
         std::string("mFavoritePawnNum\0\"\"0\" ", 21) + rest, kMissing},
        {"zero byte between the first and second quote", std::string("mFavoritePawnNum\"\0\"7\" ", 21) + rest,
         std::string("mFavoritePawnNum\"\0\"0\" ", 21) + rest, kMissing},
    };
}

class ZeroCounters : public testing::TestWithParam<ZeroRow> {};

// Runs the edit directly on a text in memory, without a save file or the tool, and checks the
// bytes and the messages separately: several rows change some values and still expect an error
// line.
TEST_P(ZeroCounters, ZeroesEveryValueInPlace) {
    const ZeroRow& c = GetParam();
    kv::SaveText text = toText(c.text);
    std::ostringstream out;
    kv::zeroPawnCounters(text, out);
    // The whole text is compared, zero bytes and the parts outside the values included, so a write
    // beyond a closing quote fails too.
    EXPECT_TRUE(toString(text) == c.expected)
        << c.name << "\n got:      " << describeText(toString(text)) << "\n expected: " << describeText(c.expected);
    EXPECT_EQ(out.str(), c.output) << c.name;
}

INSTANTIATE_TEST_SUITE_P(ZeroPawnCounters, ZeroCounters, testing::ValuesIn(zeroRows()), RowName());

// All 5000 lent keys lead to the same two quotes and so to one value of 10000 digits. Overwriting
// it again for each key would come to 50 million byte writes; the test checks the result and sets
// no time limit.
TEST(ZeroPawnCounters, ManyOccurrencesOfOneValue) {
    // Both earlier keys must be present with closed values, or the run would stop or print a line
    // before the lent keys are tested.
    std::string text = "mFavoritePawnNum\"\"1\"mBorrowPawnNum\"\"1\"";
    for (int i = 0; i < 5000; ++i)
        text += "mLentPawnNum";
    text += "\" value=\"" + std::string(10000, '7') + "\"";
    kv::SaveText bytes = toText(text);
    std::ostringstream out;
    kv::zeroPawnCounters(bytes, out);
    EXPECT_EQ(out.str(), "");
    // The last 10001 bytes are the 10000 digits and their closing quote, so this also shows that
    // the zeroing stops at the quote.
    EXPECT_EQ(toString(bytes).substr(text.size() - 10001), std::string(10000, '0') + "\"");
    EXPECT_EQ(bytes.size(), text.size());
}

// One run of the reset command on a save that holds `text`. `output` is everything the tool
// prints, so a missing-key line comes before the success line in the same string.
struct ResetCase {
    std::string name;
    std::string text;
    std::string expected;
    std::string output;
    ByteOrder order = ByteOrder::Pc; // of the save read; every save is written back for PC
};

void PrintTo(const ResetCase& row, std::ostream* os) { *os << row.name << ": " << describeText(row.text); }

std::vector<ResetCase> resetRows() {
    // Favorite is found and zeroed, then the search for borrow fails, so the lent 9 must survive
    // although its element is sound.
    const std::string noBorrow =
        "<c>\n<u32 name=\"mFavoritePawnNum\" value=\"3\"/>\n<u32 name=\"mLentPawnNum\" value=\"9\"/>\n";
    // Favorite is searched first, so its absence leaves both other counters as they were, and the
    // row expects the very text it started with.
    const std::string noFavorite =
        "<c>\n<u32 name=\"mBorrowPawnNum\" value=\"3\"/>\n<u32 name=\"mLentPawnNum\" value=\"9\"/>\n";
    const std::string done = "Successfully reset online pawn data in game.sav\n";
    // The cases leave `order` at its default, and the loop below sets it. In the last one the
    // value is two bytes, 1 and a zero byte, and both turn into '0'; no zero byte is left, which
    // is why its expected text needs no s suffix while its input does.
    const ResetCase cases[] = {
        {"3, 12 and 0", counters("3", "12", "0"), counters("0", "00", "0"), done},
        {"no mBorrowPawnNum", noBorrow,
         "<c>\n<u32 name=\"mFavoritePawnNum\" value=\"0\"/>\n<u32 name=\"mLentPawnNum\" value=\"9\"/>\n",
         kMissing + done},
        {"no mFavoritePawnNum", noFavorite, noFavorite, kMissing + done},
        // Even with nothing to zero the save is written back, for PC.
        {"empty text", "", "", kMissing + done},
        // The zero byte a value runs over no longer ends the searches (an input found by fuzzing).
        {"zero byte in a value, keys after it",
         "<u32 name=\"mFavoritePawnNum\" value=\"1\0\"/>\n"
         "<u32 name=\"mBorrowPawnNum\" value=\"22\"/>\n<u32 name=\"mLentPawnNum\" value=\"3\"/>\n"s,
         "<u32 name=\"mFavoritePawnNum\" value=\"00\"/>\n"
         "<u32 name=\"mBorrowPawnNum\" value=\"00\"/>\n<u32 name=\"mLentPawnNum\" value=\"0\"/>\n",
         done},
    };
    // Every case is run from both byte orders, so five cases give ten rows.
    std::vector<ResetCase> rows;
    for (const ByteOrder order : {ByteOrder::Pc, ByteOrder::Console})
        for (ResetCase row : cases) {
            // The row is a copy, so the suffix does not pile up in `cases` on the second pass.
            // Without it the two rows of a case would share one name.
            row.name += order == ByteOrder::Pc ? " from pc" : " from console";
            row.order = order;
            rows.push_back(row);
        }
    return rows;
}

class ResetRow : public testing::TestWithParam<ResetCase> {};

// Takes each case through the whole command: a save is built in the case's byte order, reset by
// the tool under the same name, and read back as a PC save whatever order it came in.
TEST_P(ResetRow, RewritesTheSaveWithTheCountersZeroed) {
    const ResetCase& c = GetParam();
    ScratchDir dir;
    writeFile(dir / "game.sav", buildSave(c.text, {.byteOrder = c.order}));
    EXPECT_EQ(runTool({"-reset", "game.sav"}), c.output);
    const Bytes save = readFile(dir / "game.sav");
    // A written save has a fixed size of 512 KiB, however short its text is, even for the empty
    // one.
    EXPECT_EQ(save.size(), 524288u);
    // Without -console every save is written back for PC.
    EXPECT_EQ(headerOf(save, ByteOrder::Pc).version, 21u);
    // Zeroing keeps the length, so the declared text size must equal that of the input text, down
    // to 0 for the empty case.
    EXPECT_EQ(headerOf(save, ByteOrder::Pc).uncompressedSize, c.text.size());
    EXPECT_EQ(textOf(save, ByteOrder::Pc), c.expected);
}

INSTANTIATE_TEST_SUITE_P(NodeResetOnlinePawns, ResetRow, testing::ValuesIn(resetRows()), RowName());

// Covers what the rows above leave out: with -console the save is written in console byte order,
// with version 5 in its header where a PC save has 21, and a name ending in .XML is accepted as
// input.
TEST(NodeResetOnlinePawns, ConsoleTargetAndXmlNames) {
    ScratchDir dir;
    const std::string text = counters("3", "12", "0");
    writeFile(dir / "game.sav", consoleSave(text));
    EXPECT_EQ(runTool({"-reset", "-console", "game.sav"}), "Successfully reset online pawn data in game.sav\n");
    const Bytes console = readFile(dir / "game.sav");
    EXPECT_EQ(headerOf(console, ByteOrder::Console).version, 5u);
    EXPECT_EQ(textOf(console, ByteOrder::Console), counters("0", "00", "0"));
    EXPECT_EQ(runTool({"-reset", "game.sav"}), line::kNotASave);
    EXPECT_EQ(readFile(dir / "game.sav"), console);

    // The file holds a real save in spite of its extension. The command reads it under the name
    // given but writes to the name without .XML, so the input stays as it was and other.sav is
    // created beside it. This run also uses the longer spelling of the option.
    const Bytes named = pcSave(text);
    writeFile(dir / "other.sav.XML", named);
    EXPECT_EQ(runTool({"-resetonlinepawns", "other.sav.XML"}), "Successfully reset online pawn data in other.sav\n");
    EXPECT_EQ(readFile(dir / "other.sav.XML"), named);
    EXPECT_EQ(textOf(readFile(dir / "other.sav"), ByteOrder::Pc), counters("0", "00", "0"));
}

// Three inputs are refused for different reasons, each with its own line: a file that is absent,
// one that is no save, and a save whose body is broken.
TEST(NodeResetOnlinePawns, RefusedInputsChangeNothing) {
    ScratchDir dir;
    Bytes damaged = pcSave(counters("1", "2", "3"));
    // Offset 40 is past the 32-byte header, 8 bytes into the compressed body. The header therefore
    // still reads as that of a save, and the run fails with a data error, not as a file of another
    // kind. Flipping all eight bits makes sure that the byte changes.
    damaged[40] ^= 0xFF;
    writeFile(dir / "damaged.sav", damaged);
    writeFile(dir / "notes.sav", "just text");
    EXPECT_EQ(runTool({"-reset", "missing.sav"}), line::cannotOpenForReading("missing.sav"));
    EXPECT_EQ(runTool({"-reset", "notes.sav"}), line::kNotASave);
    EXPECT_EQ(runTool({"-reset", "damaged.sav"}), line::kDataError);
    EXPECT_EQ(readFile(dir / "damaged.sav"), damaged);
    EXPECT_EQ(toString(readFile(dir / "notes.sav")), "just text");
    // Only the two files written above may remain: no backup of a refused input and no file
    // created under the missing name.
    EXPECT_EQ(dir.snapshot().size(), 2u);
}

} // namespace
