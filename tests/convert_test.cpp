// The console-to-PC conversion.
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

namespace {

using namespace kvtest;
namespace fs = std::filesystem;

// Shaped like the Steam line but under another key. Rows that put both into one PC text can
// therefore tell by the key alone which of them the conversion took.
const std::string kGogLine = "<u64 name=\"mGalaxyID\" value=\"48000000000000017\"/>";

// `accountLines` goes in as given, so a caller supplies its own indent and line end, and an empty
// string gives a PC text with no account line. The lent count of 4 and the mVersion line occur
// nowhere in the console text. If the conversion carried over more of the PC text than the account
// line, the comparison with convertedText() would fail.
std::string pcText(const std::string& accountLines) {
    return "<class type=\"cSaveData\">\n\t<u32 name=\"mLentPawnNum\" value=\"4\"/>\n" + accountLines +
           "\t<s32 name=\"mVersion\" value=\"3\"/>\n</class>\n";
}

// The borrow count has two digits on purpose. Zeroing overwrites digit by digit, so 12 becomes 00
// and not 0, and the text keeps its length.
std::string consoleGameText(const std::string& favorite = "3") {
    return "<class type=\"cSaveData\">\n\t<u32 name=\"mFavoritePawnNum\" value=\"" + favorite +
           "\"/>\n\t<u32 name=\"mBorrowPawnNum\" value=\"12\"/>\n\t<u32 name=\"mLentPawnNum\" "
           "value=\"5\"/>\n</class>\n";
}

// What the conversion makes of consoleGameText(): counters zeroed, the account line last inside the class.
std::string convertedText(const std::string& line) {
    // These literals repeat consoleGameText() with its default value apart from the digits, so a
    // change to one has to be made in the other. `line` goes in without an indent, because the
    // conversion adds none.
    return "<class type=\"cSaveData\">\n\t<u32 name=\"mFavoritePawnNum\" value=\"0\"/>\n\t<u32 "
           "name=\"mBorrowPawnNum\" value=\"00\"/>\n\t<u32 name=\"mLentPawnNum\" value=\"0\"/>\n" +
           line + "\n</class>\n";
}

struct OrderRow {
    const char* name;
    std::vector<std::string> args;
};

// GoogleTest finds this overload by the row's type and prints the words of a failing row through
// it.
void PrintTo(const OrderRow& row, std::ostream* os) { *os << describeArgs(row.args); }

class ConvertOrder : public testing::TestWithParam<OrderRow> {};

// Whatever the order, the save written is the sound PC save of the converted text, byte for byte.
TEST_P(ConvertOrder, WritesTheSamePcSaveOverThePcSave) {
    // The rows name their files without a folder, so the scratch folder must exist before the tool
    // runs and last until the results are read.
    ScratchDir dir;
    const Bytes console = consoleSave(consoleGameText());
    writeFile(dir / "KV_Savedata", console);
    writeFile(dir / "KVTV.sav", pcSave(pcText("\t" + kSteamLine + "\n")));
    EXPECT_EQ(runTool(GetParam().args), "Converted save to KVTV.sav\n");
    const Bytes save = readFile(dir / "KVTV.sav");
    const kv::SaveHeader h = headerOf(save, ByteOrder::Pc);
    EXPECT_EQ(h.version, 21u);
    // Zeroing changes no length, so the text grows only by the account line and the one line feed
    // after it.
    EXPECT_EQ(h.uncompressedSize, consoleGameText().size() + kSteamLine.size() + 1);
    EXPECT_EQ(textOf(save, ByteOrder::Pc), convertedText(kSteamLine));
    // Stricter than the text check above: the header fields and the compressed bytes must also be
    // those that pcSave() makes of the same text.
    EXPECT_EQ(save, pcSave(convertedText(kSteamLine)));
    // The console save is only read, whichever place it has on the command line.
    EXPECT_EQ(readFile(dir / "KV_Savedata"), console);
}

INSTANTIATE_TEST_SUITE_P(NodeConvert, ConvertOrder,
                         testing::Values(OrderRow{"ConsoleFirst", {"-c", "KV_Savedata", "KVTV.sav"}},
                                         OrderRow{"PcFirst", {"-c", "KVTV.sav", "KV_Savedata"}},
                                         OrderRow{"LongOption", {"-convert", "KV_Savedata", "KVTV.sav"}},
                                         OrderRow{"TwoNamesAlone", {"KV_Savedata", "KVTV.sav"}}),
                         RowName());

struct AccountRow {
    const char* name;
    // Each line brings its own indent and line end, since both differ between rows.
    std::string lines; // the PC text's account lines
    // What is taken starts at the key's tag, so the indent is lost, and runs up to the line feed.
    // Anything else on the line stays, such as a carriage return or a trailing comment.
    std::string taken; // the line the conversion adds
};

void PrintTo(const AccountRow& row, std::ostream* os) { *os << describeText(row.lines); }

class AccountLine : public testing::TestWithParam<AccountRow> {};

TEST_P(AccountLine, TakesTheSteamLineBeforeTheGogLineWhereverTheyStand) {
    ScratchDir dir;
    writeFile(dir / "console", consoleSave(consoleGameText()));
    writeFile(dir / "pc.sav", pcSave(pcText(GetParam().lines)));
    EXPECT_EQ(runTool({"-c", "console", "pc.sav"}), "Converted save to pc.sav\n");
    EXPECT_EQ(textOf(readFile(dir / "pc.sav"), ByteOrder::Pc), convertedText(GetParam().taken));
}

INSTANTIATE_TEST_SUITE_P(
    NodeConvert, AccountLine,
    testing::Values(AccountRow{"Steam", "\t" + kSteamLine + "\n", kSteamLine},
                    AccountRow{"Gog", "\t" + kGogLine + "\n", kGogLine},
                    AccountRow{"GogThenSteam", "\t" + kGogLine + "\n\t" + kSteamLine + "\n", kSteamLine},
                    AccountRow{"SteamThenGog", "\t" + kSteamLine + "\n\t" + kGogLine + "\n", kSteamLine},
                    AccountRow{"CrLfKeepsTheCr", "  " + kSteamLine + "\r\n", kSteamLine + "\r"},
                    AccountRow{"CommentAfterTheLine", kSteamLine + " <!-- x -->\n", kSteamLine + " <!-- x -->"},
                    // Within the line, the account line ends at a zero byte.
                    AccountRow{"ZeroByteEndsTheLine", kSteamLine + std::string("\0tail\n", 6), kSteamLine}),
    RowName());

// The contents make this file the PC save, not its name. The .xml ending matters only for the name
// of the output, so the result lands in a new file and the PC save given stays as it was.
TEST(NodeConvert, APcSaveNamedXmlIsWrittenWithoutTheEnding) {
    ScratchDir dir;
    const Bytes pc = pcSave(pcText(kGogLine + "\n"));
    writeFile(dir / "pc.sav.xml", pc);
    writeFile(dir / "console", consoleSave(consoleGameText()));
    EXPECT_EQ(runTool({"-c", "pc.sav.xml", "console"}), "Converted save to pc.sav\n");
    EXPECT_EQ(readFile(dir / "pc.sav.xml"), pc);
    EXPECT_EQ(textOf(readFile(dir / "pc.sav"), ByteOrder::Pc), convertedText(kGogLine));
}

TEST(NodeConvert, AMissingPawnKeyIsReportedAndTheConversionGoesOn) {
    ScratchDir dir;
    // Two of the three counters are missing, yet the message comes once. The lent count is present
    // but keeps its 5, so a missing key leaves it unzeroed while the account line is still added.
    const std::string text = "<class>\n<u32 name=\"mLentPawnNum\" value=\"5\"/>\n</class>\n";
    writeFile(dir / "console", consoleSave(text));
    writeFile(dir / "pc.sav", pcSave(pcText(kSteamLine + "\n")));
    EXPECT_EQ(runTool({"-c", "console", "pc.sav"}), line::kNoPawnKey + "Converted save to pc.sav\n");
    EXPECT_EQ(textOf(readFile(dir / "pc.sav"), ByteOrder::Pc),
              "<class>\n<u32 name=\"mLentPawnNum\" value=\"5\"/>\n" + kSteamLine + "\n</class>\n");
}

// The counters are zeroed before the account line is added, so a pawn value that the console text
// leaves open at its end is not closed by the quotes of the account line.
struct OpenValueRow {
    const char* name;
    // It ends in a line feed in each row, so that the text still closes with a proper final line
    // and the conversion is not refused for that.
    std::string tail; // what follows the last key in the console text's last line
};

void PrintTo(const OpenValueRow& row, std::ostream* os) { *os << describeText(row.tail); }

class OpenValue : public testing::TestWithParam<OpenValueRow> {};

TEST_P(OpenValue, AValueLeftOpenAtTheEndOfTheConsoleTextLeavesTheAccountLineWhole) {
    // The head stops inside the name, before its closing quote. A value is found by three quotes
    // after the key: the one ending the name and the two around the value. The tail decides how
    // many of them are there.
    const std::string head = "<class>\n\t<u32 name=\"mFavoritePawnNum\" value=\"3\"/>\n\t<u32 "
                             "name=\"mBorrowPawnNum\" value=\"12\"/>\n\t<u32 name=\"mLentPawnNum";
    // The two counters before the open one are still zeroed, 3 to 0 and 12 to 00.
    const std::string zeroedHead = "<class>\n\t<u32 name=\"mFavoritePawnNum\" value=\"0\"/>\n\t<u32 "
                                   "name=\"mBorrowPawnNum\" value=\"00\"/>\n\t<u32 name=\"mLentPawnNum";
    const std::string& tail = GetParam().tail;
    ScratchDir dir;
    writeFile(dir / "console", consoleSave(head + tail + "</class>\n"));
    writeFile(dir / "pc.sav", pcSave(pcText("\t" + kSteamLine + "\n")));
    EXPECT_EQ(runTool({"-c", "console", "pc.sav"}), line::noQuotedValue("mLentPawnNum") + "Converted save to pc.sav\n");
    // With the tail of two quotes, an account line added first would supply the third: the value
    // would run from the 5 up to the quote after `name=` in that line, and zeroing would overwrite
    // the start of the account line.
    EXPECT_EQ(textOf(readFile(dir / "pc.sav"), ByteOrder::Pc), zeroedHead + tail + kSteamLine + "\n</class>\n");
}

// The open value ends after none, one or two of the three quotes a value needs.
INSTANTIATE_TEST_SUITE_P(NodeConvert, OpenValue,
                         testing::Values(OpenValueRow{"NoQuote", "\n"}, OpenValueRow{"OneQuote", "\"\n"},
                                         OpenValueRow{"TwoQuotes", "\" value=\"5\n"}),
                         RowName());

// A Steam account line of exactly `length` bytes.
std::string steamLineOf(std::size_t length) {
    // Head and tail take 28 and 3 bytes, so a length of 600 gives 569 digits. The length must be
    // at least 31, as the unsigned subtraction below would wrap around.
    const std::string head = "<u64 name=\"mSteamID\" value=\"";
    const std::string tail = "\"/>";
    return head + std::string(length - head.size() - tail.size(), '1') + tail;
}

// Each file is built when the row runs, so that rows cost no memory until then; nothing: no such file.
using MaybeFile = std::function<std::optional<Bytes>()>;

// Also used for the second file of the rows with `oneFile`, where the name must stay free for the
// hard link.
const MaybeFile nothing = [] { return std::optional<Bytes>(); };

// Meant for cutting: a count above the size would pad the file with zero bytes instead.
Bytes firstBytes(Bytes bytes, std::size_t count) {
    bytes.resize(count);
    return bytes;
}

struct RefusedCase {
    const char* name;
    // First and second are places on the command line, not roles: either may hold the PC save, and
    // the tool has to tell them apart by their contents.
    MaybeFile first;
    MaybeFile second;
    std::string output;
    bool oneFile = false; // second is first under a second name (a hard link), not a file of its own
};

// Byte 36 lies past the 32-byte header, so the file still passes as a save of its kind and fails
// only when its body is inflated. Flipping all eight bits changes the byte whatever it held. The
// save must be longer than 36 bytes.
Bytes damagedBody(Bytes save) {
    save[36] ^= 0xFF;
    return save;
}

void PrintTo(const RefusedCase& row, std::ostream* os) { *os << row.name; }

// The row functions run long after this function has returned, so they capture the builders and
// `longLine` by value; references would dangle.
std::vector<RefusedCase> refusedRows() {
    const auto console = [] { return consoleSave(consoleGameText()); };
    const auto pc = [] { return pcSave(pcText(kSteamLine + "\n")); };
    const auto pcNoAccount = [] { return pcSave(pcText("")); };
    // 600 is the shortest length refused; the test of 599 bytes at the end holds the other side of
    // the limit.
    const std::string longLine = steamLineOf(600);
    // Where two faults meet, the expected line fixes the order of the checks. Two empty files are
    // reported as no PC save, so that check comes before the one for a console save. Of two PC
    // saves the second supplies the account line: if it has none, that is reported before the
    // missing console save.
    return {
        {"two console saves", console, console, line::kNoPcSave},
        {"two PC saves", pc, pc, line::kNoConsoleSave},
        {"two PC saves, second without account", pc, pcNoAccount, line::kNoAccountLine},
        {"console save of version 5",
         [=] { return buildSave(consoleGameText(), {.byteOrder = ByteOrder::Console, .version = 5}); }, pc,
         line::kNoConsoleSave},
        {"console file of 31 bytes", [=] { return firstBytes(console(), 31); }, pc, line::kNoConsoleSave},
        {"PC file of 3 bytes and console",
         [=] {
             // The first three bytes of a little-endian 21, too few to hold the whole version
             // word.
             return Bytes{0x15, 0, 0};
         },
         console, line::kNoPcSave},
        // A PC save is a whole 32-byte header whose first word is 21: a shorter file is none.
        {"console and a file of 4 bytes reading 21", console,
         [=] {
             // These four bytes read as 21 in little-endian order, so a check of the first word
             // alone would accept the file; its length has to refuse it.
             return Bytes{0x15, 0, 0, 0};
         },
         line::kNoPcSave},
        {"PC header cut to 31 bytes and console", [=] { return firstBytes(pc(), 31); }, console, line::kNoPcSave},
        {"empty files", [=] { return Bytes{}; }, [=] { return Bytes{}; }, line::kNoPcSave},
        {"no account line", console, pcNoAccount, line::kNoAccountLine},
        {"account line of 600 bytes", console, [=] { return pcSave(pcText(longLine + "\n")); },
         "Error: The steam id or gog id line in PC savegame is too long (600 bytes or more).\n"},
        {"account line without line end", console, [=] { return pcSave("<class>\n" + kSteamLine); },
         "Error: The steam id or gog id line in PC savegame has no line end.\n"},
        {"account key after a zero byte", console,
         [=] { return pcSave(std::string("<class>\0\n", 9) + kSteamLine + "\n"); }, line::kNoAccountLine},
        // The PC save is read and inflated before the console save is even opened.
        {"damaged PC body, console missing", nothing, [=] { return damagedBody(pc()); }, line::kDataError},
        {"no account, console missing", nothing, pcNoAccount, line::kNoAccountLine},
        {"console missing, named first", nothing, pc, line::cannotOpenForReading("first")},
        {"console missing, named second", pc, nothing, line::cannotOpenForReading("second")},
        {"damaged console body", [=] { return damagedBody(console()); }, pc, line::kDataError},
        {"console text without final line feed", [=] { return consoleSave("<class>\n</class>"); }, pc,
         line::kBadFinalLine},
        {"console text ending CR LF", [=] { return consoleSave("<class>\r\n</class>\r\n"); }, pc, line::kBadFinalLine},
        {"console text of 8 bytes", [=] { return consoleSave("</class>"); }, pc, line::kBadFinalLine},
        {"console text empty", [=] { return consoleSave(""); }, pc, line::kBadFinalLine},
        {"console text with a zero byte after the final line",
         [=] { return consoleSave(std::string("<class>\n</class>\n\0", 18)); }, pc, line::kBadFinalLine},
        {"console text going on after the final line", [=] { return consoleSave("<class>\n</class>\n<class>\n"); }, pc,
         line::kBadFinalLine},
        // One file under both names is opened once: a second open would wait for the run's own lock.
        {"one PC save under both names", pc, nothing, line::kNoConsoleSave, true},
        {"one console save under both names", console, nothing, line::kNoPcSave, true},
    };
}

class Refused : public testing::TestWithParam<RefusedCase> {};

// The file names here are the ones that the rows' "cannot open" messages expect.
TEST_P(Refused, InputsStayAsTheyWere) {
    const RefusedCase& c = GetParam();
    ScratchDir dir;
    if (const std::optional<Bytes> first = c.first())
        writeFile(dir / "first", *first);
    if (const std::optional<Bytes> second = c.second())
        writeFile(dir / "second", *second);
    // The link needs the first file on disk and the second name unused, so it comes after both
    // writes.
    if (c.oneFile)
        fs::create_hard_link(dir / "first", dir / "second");
    // Taken after the link is made, so that the link belongs to the starting state.
    const auto before = dir.snapshot();
    // A steady clock, so that a change of the system time during the run cannot upset the limit of
    // five seconds.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(runTool({"-c", "first", "second"}), c.output);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "the run waited for a lock";
    EXPECT_EQ(dir.snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(NodeConvert, Refused, testing::ValuesIn(refusedRows()), RowName());

TEST(NodeConvert, AnAccountLineOf599BytesFits) {
    ScratchDir dir;
    // 568 digits between head and tail, one byte below the refused length. The whole line must
    // arrive in the converted text, without losing its last byte.
    const std::string line = steamLineOf(599);
    writeFile(dir / "console", consoleSave(consoleGameText()));
    writeFile(dir / "pc.sav", pcSave(pcText(line + "\n")));
    EXPECT_EQ(runTool({"-c", "console", "pc.sav"}), "Converted save to pc.sav\n");
    EXPECT_EQ(textOf(readFile(dir / "pc.sav"), ByteOrder::Pc), convertedText(line));
}

} // namespace
