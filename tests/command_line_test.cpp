// The argument scan and the dispatch, in-process and through the built executable.
#include "cli/command_line.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace kvtest;
namespace fs = std::filesystem;

const std::string& kUsage = kUsageText;
const std::string kPlatformError = "Error: Target platform must be PC when converting savegame.\n";

const std::string kText = "<class>\n\t<u32 name=\"mFavoritePawnNum\" value=\"3\"/>\n\t<u32 name=\"mBorrowPawnNum\" "
                          "value=\"1\"/>\n\t<u32 name=\"mLentPawnNum\" value=\"2\"/>\n\t<u64 name=\"mSteamID\" "
                          "value=\"765\"/>\n</class>\n";

// Every file a row may name. Each is a PC save of kText, so that the line printed tells which command
// ran on which file, except "a" and "-q", console saves, and "game.xml", a text.
void layFixtures(const ScratchDir& dir) {
#ifdef _WIN32
    // Here "\\" separates folders: "saves.old\\game" is the file game in the folder saves.old.
    fs::create_directory(dir / "saves.old");
#endif
    fs::create_directory(dir / "saves");
    for (const char* name : {"game.sav", "game.sav.xml", "NOTES.TXT", "game", "game.", "a.b.", ".xml",
                             "saves.old\\game", ".\\game", "game.xml.", "game.xml.bak", "b", "c"})
        writeFile(dir / name, pcSave(kText));
    writeFile(dir / "a", consoleSave(kText));
    writeFile(dir / "-q", consoleSave(kText));
    writeFile(dir / "game.xml", kText);
}

struct Row {
    std::vector<std::string> args;
    std::string output;
    std::string name = {}; // the words joined, for the test's name
};

void PrintTo(const Row& row, std::ostream* os) { *os << describeArgs(row.args); }

std::string unpacked(const std::string& path) { return "Unpacked save to " + path + ".xml\n"; }
std::string repacked(const std::string& path) { return "Repacked save to " + path + "\n"; }
std::string reset(const std::string& path) { return "Successfully reset online pawn data in " + path + "\n"; }
std::string converted(const std::string& path) { return "Converted save to " + path + "\n"; }

const Row kTable[] = {
    {{}, kUsage},
    {{"-u"}, kUsage},
    {{"-pc"}, kUsage},
    {{"-r"}, kUsage},
    {{"-c"}, kUsage},
    {{"-c", "a"}, kUsage},
    {{"-reset"}, kUsage},
    {{"-console"}, kUsage},
    {{"game.sav"}, unpacked("game.sav")},
    {{"game.sav.xml"}, repacked("game.sav")},
    {{"NOTES.TXT"}, repacked("NOTES")},
    {{"game"}, kUsage},
    {{"game."}, kUsage},
    {{"saves"}, kUsage}, // a folder
    {{"-u", "saves"}, line::cannotOpenForReading("saves")},
    {{"a.b."}, unpacked("a.b.")},
    {{".xml"}, repacked(".xml")},
    {{"saves.old\\game"}, unpacked("saves.old\\game")},
    {{".\\game"}, unpacked(".\\game")},
#ifdef _WIN32
    // Windows drops the trailing dots of a file name, so "game.xml." is the text game.xml.
    {{"game.xml."}, line::kNotASave},
    // A device is no file: refused when it is opened, whatever it would deliver.
    {{"-u", "NUL"}, line::cannotOpenForReading("NUL")},
    {{"-r", "NUL"}, line::cannotOpenForReading("NUL")},
#else
    {{"game.xml."}, unpacked("game.xml.")},
#endif
    {{"game.xml.bak"}, unpacked("game.xml.bak")},
    {{"-u", "a", "b"}, unpacked("a")},
    {{"-r", "b", "c"}, repacked("b")},
    {{"-reset", "b", "c"}, reset("b")},
    {{"-c", "-u", "game.sav"}, unpacked("game.sav")},
    {{"-u", "-reset", "game.sav"}, reset("game.sav")},
    {{"-console", "-pc", "-r", "game.xml"}, repacked("game")},
    {{"-console", "-c", "a", "b"}, kPlatformError},
    {{"-console", "a", "b"}, kPlatformError},
    {{"-console", "-c"}, kPlatformError},
    {{"-pc", "-c", "-console"}, kPlatformError},
    {{"a", "b", "c"}, converted("c")},
    {{"-c", "a", "game.sav", "b", "c"}, converted("c")},
    {{"-RESET", "game.sav"}, reset("game.sav")},
    {{"-q", "game.sav"}, converted("game.sav")},
    // Two names make a conversion before the first one's extension is looked at.
    {{"game.sav", "a"}, converted("game.sav")},
    {{"NOTES.TXT", "a"}, converted("NOTES")},
    {{"game.sav", "-X"}, unpacked("game.sav")},
    {{"-UnPack", "game.sav.xml"}, unpacked("game.sav.xml")},
    {{"-REPACK", "game.sav"}, repacked("game.sav")},
    {{"-ResetOnlinePawns", "game.sav"}, reset("game.sav")},
    {{"-CONVERT", "a", "b"}, converted("b")},
    {{"-C", "b", "a"}, converted("b")},
    {{"-PC", "-Console", "-r", "game.xml"}, repacked("game")},
    {{"--u", "game.sav"}, line::cannotOpenForReading("--u")}, // "--u" is a file name
    // Only ASCII letters have a case: a carriage return is no '-' however its bits are set.
    {{"\ru", "game.sav"}, line::cannotOpenForReading("\\x0Du")},
};

// The rows, each named after its words ("none" for no words); a row whose words give a name another
// row already has gets a number.
std::vector<Row> rows() {
    std::vector<Row> all;
    std::map<std::string, int> seen;
    for (Row row : kTable) {
        std::string name;
        for (const std::string& arg : row.args) {
            for (const char c : arg) {
                if (c == '-')
                    name += "Dash";
                else if (c == '.')
                    name += "Dot";
                else if (c == '\\')
                    name += "Backslash";
                else
                    name += c;
            }
            name += '_';
        }
        name = name.empty() ? "none" : name.substr(0, name.size() - 1);
        if (const int n = seen[name]++; n > 0)
            name.append("_").append(std::to_string(n + 1));
        row.name = name;
        all.push_back(row);
    }
    return all;
}

TEST(NodeCommandLine, ScanLeavesTheLastWordInForce) {
    const std::vector<std::string> args = {"-console", "first", "-r", "second", "-pc", "third", "-u", "-console"};
    const kv::ScannedArguments scanned = kv::scanArguments(args);
    EXPECT_EQ(scanned.command, kv::Command::Unpack);
    EXPECT_EQ(scanned.platform, kv::TargetPlatform::Console);
    EXPECT_EQ(scanned.firstPath, "first");
    EXPECT_EQ(scanned.secondPath, "third");
}

struct ExtensionRow {
    const char* name;
    const char* argument;
    const char* extension;
};

void PrintTo(const ExtensionRow& row, std::ostream* os) { *os << describeText(row.argument); }

class FileExtension : public testing::TestWithParam<ExtensionRow> {};

TEST_P(FileExtension, IsTakenFromTheWholeArgument) {
    EXPECT_EQ(kv::fileExtension(GetParam().argument), GetParam().extension) << GetParam().argument;
}

INSTANTIATE_TEST_SUITE_P(
    NodeCommandLine, FileExtension,
    testing::Values(ExtensionRow{"Sav", "game.sav", "sav"}, ExtensionRow{"TrailingDotAfterAnExtension", "a.b.", "b."},
                    ExtensionRow{"LeadingDot", ".xml", "xml"}, ExtensionRow{"TrailingDot", "game.", ""},
                    ExtensionRow{"NoDot", "game", ""}, ExtensionRow{"DotInAFolder", "saves.old\\game", "old\\game"},
                    ExtensionRow{"LastDotCounts", "game.xml.bak", "bak"}, ExtensionRow{"OnlyADot", ".", ""},
                    ExtensionRow{"Empty", "", ""}, ExtensionRow{"OneLetterAndADot", "x.", ""},
                    ExtensionRow{"TwoDots", "..", "."}),
    RowName());

class Dispatch : public testing::TestWithParam<Row> {};

TEST_P(Dispatch, InProcess) {
    ScratchDir dir;
    layFixtures(dir);
    EXPECT_EQ(runTool(GetParam().args), GetParam().output) << describeArgs(GetParam().args);
}

TEST_P(Dispatch, ThroughTheExecutable) {
    ScratchDir dir;
    layFixtures(dir);
    const BinaryRun run = runBinary(GetParam().args);
    EXPECT_EQ(run.exitStatus, 1) << describeArgs(GetParam().args);
    EXPECT_EQ(run.out, consoleText(GetParam().output)) << describeArgs(GetParam().args);
    EXPECT_EQ(run.err, "") << describeArgs(GetParam().args);
}

// What a kept window adds after the messages depends on it: a hint follows the usage text only.
TEST_P(Dispatch, UsageShownSaysWhetherTheRunShowsTheUsageText) {
    std::vector<std::string> argv = {"KVsavetool"};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    EXPECT_EQ(kv::usageShown(argv) != kv::UsageShown::No, GetParam().output == kUsage) << describeArgs(GetParam().args);
}

INSTANTIATE_TEST_SUITE_P(NodeCommandLine, Dispatch, testing::ValuesIn(rows()), RowName());

struct UsageRow {
    const char* name;
    std::vector<std::string> args;
    kv::UsageShown usage;
};

void PrintTo(const UsageRow& row, std::ostream* os) { *os << describeArgs(row.args); }

class UsageShownFor : public testing::TestWithParam<UsageRow> {};

// Why the usage text is shown decides the line a kept window adds: a player who dropped a folder, or a
// file in a path without a dot, is told what to do instead of what was just done.
TEST_P(UsageShownFor, TellsWhatThePlayerGaveIt) {
    ScratchDir dir;
    layFixtures(dir);
    std::vector<std::string> argv = {"KVsavetool"};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    EXPECT_EQ(int(kv::usageShown(argv)), int(GetParam().usage)) << describeArgs(GetParam().args);
}

INSTANTIATE_TEST_SUITE_P(NodeCommandLine, UsageShownFor,
                         testing::Values(UsageRow{"NoWords", {}, kv::UsageShown::NothingToRun},
                                         UsageRow{"OnlyAnOption", {"-u"}, kv::UsageShown::NothingToRun},
                                         UsageRow{"ConvertWithOneFile", {"-c", "a"}, kv::UsageShown::NothingToRun},
                                         UsageRow{"NoDot", {"game"}, kv::UsageShown::ForNoExtension},
                                         UsageRow{"OnlyATrailingDot", {"game."}, kv::UsageShown::ForNoExtension},
                                         UsageRow{"NoDotAndNoFile", {"nothing"}, kv::UsageShown::ForNoExtension},
                                         UsageRow{"AFolder", {"saves"}, kv::UsageShown::ForAFolder},
                                         UsageRow{"AFolderToConvert", {"-c", "saves"}, kv::UsageShown::ForAFolder},
                                         UsageRow{"ACommand", {"game.sav"}, kv::UsageShown::No},
                                         UsageRow{"AFolderWithACommandWord", {"-u", "saves"}, kv::UsageShown::No},
                                         UsageRow{"TheConvertPlatformError", {"-console", "-c"}, kv::UsageShown::No}),
                         RowName());

TEST(NodeCommandLine, PlatformWordsDecideTheSaveWritten) {
    ScratchDir dir;
    layFixtures(dir);
    runTool({"-console", "-pc", "-r", "game.xml"});
    EXPECT_EQ(headerOf(readFile(dir / "game"), ByteOrder::Pc).version, 21u);
    runTool({"-pc", "-console", "-r", "game.xml"});
    EXPECT_EQ(headerOf(readFile(dir / "game"), ByteOrder::Console).version, 5u);
    runTool({"-console", "-reset", "b"});
    EXPECT_EQ(headerOf(readFile(dir / "b"), ByteOrder::Console).version, 5u);
}

} // namespace
