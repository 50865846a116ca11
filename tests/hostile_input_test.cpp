// Inputs found by fuzzing, kept as regression cases.
#include "edits/pawn_reset.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace kvtest;
using namespace std::string_literals;

// Key searches end at the text's first zero byte as the text stands when they run. A value that
// runs over that byte turns it into '0', so later searches see past it.
struct ZeroByteRow {
    const char* name;
    // May hold zero bytes, so the rows use literals with the s suffix; a plain literal would end
    // at the first zero.
    std::string text;
    std::string expected;
    std::string printed;
};

// Found by GoogleTest for its messages, so that a row shows as its name.
void PrintTo(const ZeroByteRow& row, std::ostream* os) { *os << row.name; }

class ZeroByte : public testing::TestWithParam<ZeroByteRow> {};

TEST_P(ZeroByte, ZeroedZeroByteNoLongerEndsTheKeySearches) {
    const ZeroByteRow& c = GetParam();
    kv::SaveText text = toText(c.text);
    std::ostringstream out;
    kv::zeroPawnCounters(text, out);
    EXPECT_EQ(toString(text), c.expected);
    EXPECT_EQ(out.str(), c.printed);
}

// In the first row the two-byte value (7 and a zero byte) becomes 00, so the second
// mFavoritePawnNum and both other keys are found and zeroed, with nothing printed. In the second,
// the zero byte after the value of mBorrowPawnNum still stands and hides mLentPawnNum. In the
// third, the zero byte lies past the closing quote, stays, and hides two keys, yet only one error
// line is expected.
INSTANTIATE_TEST_SUITE_P(HostileInput, ZeroByte, testing::Values(
        ZeroByteRow{"value over the first zero byte, keys after it",
         "mFavoritePawnNum\" v=\"7\0\" mFavoritePawnNum\" v=\"8\" mBorrowPawnNum\" v=\"9\" mLentPawnNum\" v=\"5\""s,
         "mFavoritePawnNum\" v=\"00\" mFavoritePawnNum\" v=\"0\" mBorrowPawnNum\" v=\"0\" mLentPawnNum\" v=\"0\""s,
         ""},
        ZeroByteRow{"value over two zero bytes, the next one ends the searches",
         "mFavoritePawnNum\" v=\"\0\0\" mBorrowPawnNum\" v=\"9\" \0 mLentPawnNum\" v=\"5\""s,
         "mFavoritePawnNum\" v=\"00\" mBorrowPawnNum\" v=\"0\" \0 mLentPawnNum\" v=\"5\""s,
         "Error: Failed to reset online pawn data (could not find string).\n"},
        ZeroByteRow{"zero byte outside every value still ends the searches",
         "mFavoritePawnNum\" v=\"7\"\0 mBorrowPawnNum\" v=\"9\" mLentPawnNum\" v=\"5\""s,
         "mFavoritePawnNum\" v=\"0\"\0 mBorrowPawnNum\" v=\"9\" mLentPawnNum\" v=\"5\""s,
         "Error: Failed to reset online pawn data (could not find string).\n"}),
    RowName());

TEST(HostileInput, ResetOfATextWithAZeroByteInAValueZeroesTheKeysAfterIt) {
    ScratchDir dir;
    const std::string text = "<u32 name=\"mFavoritePawnNum\" value=\"1\0\"/>\n"
                             "<u32 name=\"mBorrowPawnNum\" value=\"22\"/>\n<u32 name=\"mLentPawnNum\" value=\"3\"/>\n"s;
    writeFile(dir / "game.sav", pcSave(text));
    EXPECT_EQ(runTool({"-reset", "game.sav"}), "Successfully reset online pawn data in game.sav\n");
    // Each value keeps its length: 1 and a zero byte become 00, 22 becomes 00 and 3 becomes 0. No
    // zero byte is left, so this literal needs no s suffix.
    EXPECT_EQ(textOf(readFile(dir / "game.sav"), ByteOrder::Pc),
              "<u32 name=\"mFavoritePawnNum\" value=\"00\"/>\n"
              "<u32 name=\"mBorrowPawnNum\" value=\"00\"/>\n<u32 name=\"mLentPawnNum\" value=\"0\"/>\n");
}

} // namespace
