// The players' read-mes of the zip and the tar.gz: Notepad-ready bytes for Windows, the version
// built, and every line the tool prints, explained.
#include "common/messages.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace kvtest;

// Made absolute while the working folder is still the build's, before a ScratchDir moves it.
const std::filesystem::path kSource = std::filesystem::absolute(KV_README_SOURCE);
const std::filesystem::path kWindows = std::filesystem::absolute(KV_WINDOWS_README);
const std::filesystem::path kLinux = std::filesystem::absolute(KV_LINUX_README);
const std::filesystem::path kWeb = std::filesystem::absolute(KV_WEB_README);
const std::filesystem::path kDeveloper = std::filesystem::absolute(KV_DEVELOPER_README);

const std::string kBom = "\xEF\xBB\xBF";

std::string contentOf(const std::filesystem::path& file) { return toString(readFile(file)); }

// The committed template and the read-me made from it for the zip: Notepad-ready bytes in both.
class WindowsReadmeBytes : public testing::TestWithParam<std::filesystem::path> {};

TEST_P(WindowsReadmeBytes, StartWithAByteOrderMarkAndEndEveryLineWithCrLf) {
    const std::string text = contentOf(GetParam());
    ASSERT_EQ(text.substr(0, 3), kBom) << GetParam();
    ASSERT_GE(text.size(), 5u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << "the last line has its line end too";
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "a line feed without CR at byte " << i << " of " << GetParam();
        }
        if (text[i] == '\r') {
            ASSERT_TRUE(i + 1 < text.size() && text[i + 1] == '\n')
                << "a CR without line feed at byte " << i << " of " << GetParam();
        }
    }
    EXPECT_EQ(text.find(kBom, 3), std::string::npos) << "one byte-order mark, at the start";
}

INSTANTIATE_TEST_SUITE_P(PlayerReadme, WindowsReadmeBytes, testing::Values(kSource, kWindows),
                         [](const testing::TestParamInfo<std::filesystem::path>& info) {
                             return std::string(info.index == 0 ? "Committed" : "Generated");
                         });

// A players' read-me as it goes into an archive: its own line ends and first line.
struct Readme {
    const char* name;
    std::filesystem::path file;
    std::string start;          // what comes before the title
    std::string lineEnd;        // "\r\n" for Windows, "\n" for Linux
    std::string consoleSection; // the number of the section on saves written with -console
    std::string unit;           // what a name's length is counted in: "characters" or "bytes"
};

void PrintTo(const Readme& readme, std::ostream* out) { *out << readme.name; }

// Each error line the tool prints, as messages.h spells it with NAME for the file name, KEY for a key
// and N for a number.
std::vector<std::string> errorLines() {
    // The text-size line with N for its number (without a number it is explained nowhere).
    const std::string sized = kv::msg::saveTooLarge(123456789);
    const std::size_t number = sized.find("123456789");
    const std::string tooLarge =
        number == std::string::npos ? sized : sized.substr(0, number) + "N" + sized.substr(number + 9);
    return {
        std::string(kv::msg::cannotOpenForReading("NAME")),
        std::string(kv::msg::cannotRead("NAME")),
        std::string(kv::msg::fileTooLarge("NAME")),
        std::string(kv::msg::kNotASave),
        std::string(kv::msg::kBodyPastEnd),
        std::string(kv::msg::kUncompressStreamError),
        std::string(kv::msg::kUncompressDataError),
        std::string(kv::msg::kUncompressMemoryError),
        std::string(kv::msg::kUncompressBufferError),
        std::string(kv::msg::cannotOpenForWriting("NAME")),
        std::string(kv::msg::cannotWrite("NAME")),
        std::string(kv::msg::backupFailed("NAME", "NAME.bak")),
        std::string(kv::msg::fileInUse("NAME")),
        std::string(kv::msg::writeFailedBackupKept("NAME", "NAME.bak")),
        std::string(kv::msg::writeFailedBackupKept("NAME", "NAME.bak", "NAME~kvold")),
        std::string(kv::msg::writeFailedNotRemoved("NAME")),
        std::string(kv::msg::nameTooLongForBackups("NAME")),
        std::string(kv::msg::backupUndoStopped("NAME", "NAME.bak.K", "NAME~kvold")),
        std::string(kv::msg::writeUndoStopped("NAME", "NAME.bak.K", "NAME~kvold")),
        std::string(kv::msg::kOutOfMemory),
        std::string(kv::msg::kCompressMemoryError),
        std::string(kv::msg::kCompressFailed),
        tooLarge,
        std::string(kv::msg::kPawnKeyMissing),
        std::string(kv::msg::pawnValueMissing("KEY")),
        std::string(kv::msg::kNoPcSave),
        std::string(kv::msg::kNoAccountLine),
        std::string(kv::msg::kAccountLineTooLong),
        std::string(kv::msg::kAccountLineUnended),
        std::string(kv::msg::kNoConsoleSave),
        std::string(kv::msg::kBadFinalLine),
        std::string(kv::msg::kConvertNeedsPc),
    };
}

class PlayerReadme : public testing::TestWithParam<Readme> {};

TEST_P(PlayerReadme, TitleNamesTheVersionBuiltAndNoPlaceholderIsLeft) {
    const Readme& readme = GetParam();
    const std::string text = contentOf(readme.file);
    EXPECT_EQ(text.substr(0, text.find(readme.lineEnd)),
              readme.start + "KVsavetool " KV_VERSION " - a tool for Kelvorn save files");
    EXPECT_EQ(text.find('@'), std::string::npos) << "a placeholder or a stray @ in " << readme.file;
}

// Each line as the tool prints it, with NAME for the file name, KEY for a key and N for a number,
// must stand on a line of its own in the read-me, so that a player can find the line the window shows.
TEST_P(PlayerReadme, ExplainsEveryLineTheToolPrints) {
    const Readme& readme = GetParam();
    const std::string text = contentOf(readme.file);
    const std::vector<std::string> lines = errorLines();
    for (const std::string& line : lines) {
        std::string ownLine = readme.lineEnd;
        ownLine.append(line, 0, line.size() - 1).append(readme.lineEnd); // the read-me's line end for "\n"
        EXPECT_NE(text.find(ownLine), std::string::npos) << "not explained in " << readme.name << ": " << line;
    }
    // The success lines head a table, with their meaning beside or under them.
    for (const std::string& success :
         {std::string(kv::msg::unpacked("NAME")), std::string(kv::msg::repacked("NAME")),
          std::string(kv::msg::pawnsReset("NAME")), std::string(kv::msg::converted("NAME"))}) {
        std::string entry = readme.lineEnd + "  ";
        entry.append(success, 0, success.size() - 1);
        EXPECT_NE(text.find(entry), std::string::npos) << "not explained in " << readme.name << ": " << success;
    }
}

// Each line a kept window shows under the usage text is quoted on a line of its own in the zip's
// read-me, so that a player who sees one finds what it answers.
TEST(WindowsReadme, QuotesEveryLineAKeptWindowShowsUnderTheUsageText) {
    const std::string text = contentOf(kWindows);
    for (const std::string_view hint : {kv::msg::kDropHint, kv::msg::kFolderDroppedHint, kv::msg::kNoExtensionHint}) {
        ASSERT_TRUE(hint.size() > 2 && hint.front() == '\n' && hint.back() == '\n') << hint;
        const std::string line(hint.substr(1, hint.size() - 2));
        EXPECT_NE(text.find("\r\n    " + line + "\r\n"), std::string::npos) << "not quoted in README.txt: " << line;
    }
}

// The example of a name with a line feed is the one the tool prints.
TEST_P(PlayerReadme, ShowsANameWithALineFeedAsTheToolPrintsIt) {
    const std::string text = contentOf(GetParam().file);
    const std::string line = std::string(kv::msg::unpacked("game\nsav"));
    const std::string shown = line.substr(line.find("game"), line.size() - line.find("game") - 1);
    EXPECT_EQ(shown, "game\\x0Asav");
    EXPECT_NE(text.find("shows as " + shown + "."), std::string::npos) << GetParam().name;
}

// The read-me's text with each run of line ends and indentation made one space, as a reader takes it.
std::string flowed(const std::string& text) {
    std::string out;
    for (char c : text) {
        const bool space = c == ' ' || c == '\r' || c == '\n';
        if (!space) {
            out += c;
        } else if (!out.empty() && out.back() != ' ') {
            out += ' ';
        }
    }
    return out;
}

// `sentence` with SECTION made the number of the read-me's section on -console saves and UNIT the
// unit it counts a name's length in.
std::string filledIn(std::string sentence, const Readme& readme) {
    for (const auto& [placeholder, value] : {std::pair<std::string, std::string>{"SECTION", readme.consoleSection},
                                             std::pair<std::string, std::string>{"UNIT", readme.unit}})
        for (std::size_t at = sentence.find(placeholder); at != std::string::npos; at = sentence.find(placeholder, at))
            sentence.replace(at, placeholder.size(), value);
    return sentence;
}

// Names at the length limit, as a player might give them: a save of 246 bytes, whose text's name (250)
// is too long for the names of its backups; a save of 252, whose text's name (256) no file system
// takes; and a text of 254, whose save's name (250) is too long.
const std::string kSave246 = std::string(242, 's') + ".sav";
const std::string kSave252 = std::string(248, 'v') + ".sav";
const std::string kText254 = std::string(246, 't') + ".sav.xml";

// A sentence of both read-mes that gives the line the tool prints for some runs: the sentence must
// stand in the read-me (as flowed text; SECTION and UNIT as filledIn makes them),
// must hold the line, and each run must print exactly that line. The runs are in a folder holding a
// PC save pc.sav, its text pc.sav.xml, console.sav, packed from that text with -console, and
// notes.sav, a file that is no save. Every whole line a read-me quotes ("Error: ...") stands in one
// of these sentences.
struct Claim {
    const char* what;
    std::string sentence;
    std::string line;
    std::vector<std::vector<std::string>> runs;
    std::string printed = {};     // what the runs print, when the line names NAME in place of their path
    const char* onlyIn = nullptr; // the one read-me that makes the claim, when not both
};

TEST_P(PlayerReadme, EachLineItQuotesIsWhatTheToolPrintsThere) {
    const Readme& readme = GetParam();
    const std::string text = flowed(contentOf(readme.file));
    const std::vector<Claim> claims = {
        {"a -console save unpacked or reset",
         "to unpack or reset it, it answers \"Error: Not a valid savegame.\"",
         std::string(kv::msg::kNotASave),
         {{"-u", "console.sav"}, {"console.sav"}, {"-reset", "console.sav"}, {"-reset", "-console", "console.sav"}}},
        {"a -console save converted",
         "to convert it with a PC save, \"Error: Neither file is a Talvane console savegame.\"",
         std::string(kv::msg::kNoConsoleSave),
         {{"-c", "console.sav", "pc.sav"}, {"-c", "pc.sav", "console.sav"}, {"console.sav", "pc.sav"}}},
        {"the explanation of a refused conversion",
         "Error: Neither file is a Talvane console savegame. A conversion needs a Talvane Xbox 360 / PS3 save as "
         "the other file, as the game writes it; a save written with -console is not one (section SECTION).",
         std::string(kv::msg::kNoConsoleSave),
         {{"pc.sav", "console.sav"}}},
        {"the explanation of a save refused",
         "Error: Not a valid savegame. The file is not a Kelvorn save, or it is a console save written by this "
         "tool with -console (section SECTION). A text file given to -u or -reset gives this line too.",
         std::string(kv::msg::kNotASave),
         {{"-u", "console.sav"}, {"-u", "pc.sav.xml"}, {"-reset", "pc.sav.xml"}}},
        {"a damaged save",
         "writes nothing: \"Error: Not a valid savegame.\" (not a save at all)",
         std::string(kv::msg::kNotASave),
         {{"notes.sav"}, {"-reset", "notes.sav"}}},
        {"a mistyped option",
         "starts a conversion, which answers \"Error: Could not open file -h for reading.\"",
         std::string(kv::msg::cannotOpenForReading("-h")),
         {{"-h", "pc.sav"}}},
        {"a folder with a dot in its path dropped onto the exe",
         "With a dot in its path it gets \"Error: Could not open file NAME for reading.\"",
         std::string(kv::msg::cannotOpenForReading("NAME")),
         {{"saves.d"}},
         std::string(kv::msg::cannotOpenForReading("saves.d")),
         "Windows"},
        {"an unpack whose text's name is too long for its backups",
         "it answers \"Error: The name NAME is too long for the names of its backups; use a shorter name.\" NAME is "
         "the file it would write.",
         std::string(kv::msg::nameTooLongForBackups("NAME")),
         {{kSave246}, {"-u", kSave246}},
         line::nameTooLong(kSave246 + ".xml")},
        {"a repack whose save's name is too long for its backups",
         "it answers \"Error: The name NAME is too long for the names of its backups; use a shorter name.\" NAME is "
         "the file it would write.",
         std::string(kv::msg::nameTooLongForBackups("NAME")),
         {{kText254}, {"-r", kText254}},
         line::nameTooLong(kText254.substr(0, kText254.size() - 4))},
        {"an unpack whose text's name no file system takes",
         "for a save of 252 UNIT or more, an unpack answers \"Error: Could not open file NAME for writing.\" instead.",
         std::string(kv::msg::cannotOpenForWriting("NAME")),
         {{kSave252}},
         line::cannotOpenForWriting(kSave252 + ".xml")},
    };
    ScratchDir dir;
    const std::string game = "<class>\n\t" + kSteamLine + "\n</class>\n";
    writeFile(dir / "pc.sav", pcSave(game));
    writeFile(dir / "pc.sav.xml", game);
    writeFile(dir / "console.sav.xml", game);
    writeFile(dir / "notes.sav", "These are notes of a game, not a save of it.\n");
    ASSERT_EQ(runTool({"-r", "-console", "console.sav.xml"}), std::string(kv::msg::repacked("console.sav")));
    std::vector<std::pair<std::size_t, std::size_t>> covered; // where the sentences stand
    std::filesystem::create_directory(dir / "saves.d");
    writeFile(dir / kSave246, pcSave(game));
    writeFile(dir / kSave252, pcSave(game));
    writeFile(dir / kText254, game);
    for (const Claim& claim : claims) {
        if (claim.onlyIn && std::string_view(claim.onlyIn) != readme.name) {
            continue;
        }
        const std::string sentence = filledIn(claim.sentence, readme);
        const std::size_t at = text.find(sentence);
        EXPECT_NE(at, std::string::npos) << readme.name << " lacks, for " << claim.what << ": " << sentence;
        if (at != std::string::npos) {
            covered.emplace_back(at, at + sentence.size());
        }
        EXPECT_NE(sentence.find(claim.line.substr(0, claim.line.size() - 1)), std::string::npos) << claim.what;
        for (const auto& args : claim.runs) {
            EXPECT_EQ(runTool(args), claim.printed.empty() ? claim.line : claim.printed)
                << claim.what << ": KVsavetool " << describeArgs(args);
        }
    }
    // A whole line quoted elsewhere would be a claim nothing checks ("Error: " alone and lines cut
    // short with "..." are no claims of a line).
    for (std::size_t at = text.find("\"Error: "); at != std::string::npos; at = text.find("\"Error: ", at + 1)) {
        const std::size_t end = text.find('"', at + 1);
        const std::string quoted = text.substr(at, end == std::string::npos ? end : end + 1 - at);
        if (quoted == "\"Error: \"" || quoted.ends_with("...\"")) {
            continue;
        }
        bool inSentence = false;
        for (const auto& [from, to] : covered) {
            inSentence = inSentence || (from <= at && at < to);
        }
        EXPECT_TRUE(inSentence) << readme.name << " quotes " << quoted
                                << " in a sentence no claim here checks: " << text.substr(at < 100 ? 0 : at - 100, 200);
    }
}

// A statement of the read-mes about what the tool does, and a run that shows it: the sentence must
// stand in the read-me (as flowed text, placeholders as filledIn makes them), and in a fresh folder
// made by `setUp` the run of `args` must print `printed` and leave the folder as `check` expects.
struct Fact {
    const char* what;
    std::string sentence;
    std::function<void(const ScratchDir&)> setUp;
    std::vector<std::string> args;
    std::string printed;
    std::function<void(const ScratchDir&)> check = [](const ScratchDir&) {};
    const char* onlyIn = nullptr; // the one read-me that states it, when not both
};

// A text with all three pawn counters, the favourite one at `favorite`, so that each differs.
std::string pawnText(int favorite) {
    return "<class>\n\t<u32 name=\"mFavoritePawnNum\" value=\"" + std::to_string(favorite) +
           "\"/>\n\t<u32 name=\"mBorrowPawnNum\" value=\"12\"/>\n\t<u32 name=\"mLentPawnNum\" "
           "value=\"5\"/>\n</class>\n";
}

// Sentences that more than one fact checks.
const std::string kWorkingNames = "or one of the tool's working names NAME~kvbak and NAME~kvold holds something not "
                                  "its own: a folder, a link, or a file that is not yours; move that away), so "
                                  "nothing was changed";
const std::string kNewFileWorkingName = "For a new file NAME, the tool's working name NAME~kvnew may also hold "
                                        "something not its own: a folder, a link, or a file that is not yours; move "
                                        "it away.";
const std::string kNamedIsWritten = "NAME is the file the tool would write: shorten the name of the file you gave it, "
                                    "the save for a text it would unpack, the text for a save it would repack.";

const std::vector<Fact>& facts() {
    static const std::vector<Fact> rows = {
        {"a folder at the new backup's working name",
         kWorkingNames,
         [](const ScratchDir& dir) {
             writeFile(dir / "game.sav", pcSave(pawnText(3)));
             std::filesystem::create_directory(dir / "game.sav~kvbak");
         },
         {"-reset", "game.sav"},
         line::cannotBackUp("game.sav"),
         [](const ScratchDir& dir) { EXPECT_EQ(readFile(dir / "game.sav"), pcSave(pawnText(3))); }},
        {"a folder at the oldest backup's working name",
         kWorkingNames,
         [](const ScratchDir& dir) {
             writeFile(dir / "game.sav", pcSave(pawnText(3)));
             std::filesystem::create_directory(dir / "game.sav~kvold");
         },
         {"-reset", "game.sav"},
         line::cannotBackUp("game.sav"),
         [](const ScratchDir& dir) { EXPECT_EQ(readFile(dir / "game.sav"), pcSave(pawnText(3))); }},
        {"a folder at a new file's working name",
         kNewFileWorkingName,
         [](const ScratchDir& dir) {
             writeFile(dir / "new.sav.xml", pawnText(3));
             std::filesystem::create_directory(dir / "new.sav~kvnew");
         },
         {"new.sav.xml"},
         line::cannotOpenForWriting("new.sav"),
         [](const ScratchDir& dir) { EXPECT_FALSE(std::filesystem::exists(dir / "new.sav")); }},
        {"the too-long line for an unpack names the text",
         kNamedIsWritten,
         [](const ScratchDir& dir) { writeFile(dir / kSave246, pcSave(pawnText(3))); },
         {kSave246},
         line::nameTooLong(kSave246 + ".xml")},
        {"the too-long line for a repack names the save",
         kNamedIsWritten,
         [](const ScratchDir& dir) { writeFile(dir / kText254, pawnText(3)); },
         {kText254},
         line::nameTooLong(kText254.substr(0, kText254.size() - 4))},
        {"a name longer than any file system takes",
         "NAME may also be longer than 255 bytes, which no file name may be.",
         [](const ScratchDir& dir) { writeFile(dir / kSave252, pcSave(pawnText(3))); },
         {kSave252},
         line::cannotOpenForWriting(kSave252 + ".xml"),
         [](const ScratchDir&) {},
         "Linux"},
        // Six repacks make game.sav and game.sav.bak to game.sav.bak.4; then the state of game.sav.bak.3
        // is restored as both read-mes tell, with the file as it was kept as game-now.sav.
        {"a restored state backed up again",
         "so the state you restored then stands in two backups: game.sav.bak and, for game.sav.bak.3, "
         "game.sav.bak.4.",
         [](const ScratchDir& dir) {
             for (int state = 0; state < 6; ++state) {
                 writeFile(dir / "game.sav.xml", pawnText(state + 1));
                 ASSERT_EQ(runTool({"game.sav.xml"}), std::string(kv::msg::repacked("game.sav")));
             }
             std::filesystem::rename(dir / "game.sav", dir / "game-now.sav");
             std::filesystem::copy_file(dir / "game.sav.bak.3", dir / "game.sav");
         },
         {"-reset", "game.sav"},
         std::string(kv::msg::pawnsReset("game.sav")),
         [](const ScratchDir& dir) {
             EXPECT_EQ(readFile(dir / "game.sav.bak"), pcSave(pawnText(2)));
             EXPECT_EQ(readFile(dir / "game.sav.bak.4"), pcSave(pawnText(2)));
             EXPECT_EQ(readFile(dir / "game.sav.bak.1"), pcSave(pawnText(5)));
             EXPECT_EQ(readFile(dir / "game-now.sav"), pcSave(pawnText(6)));
         }},
    };
    return rows;
}

TEST_P(PlayerReadme, EachFactItStatesHoldsWhenRun) {
    const Readme& readme = GetParam();
    const std::string text = flowed(contentOf(readme.file));
    for (const Fact& fact : facts()) {
        if (fact.onlyIn && std::string_view(fact.onlyIn) != readme.name)
            continue;
        const std::string sentence = filledIn(fact.sentence, readme);
        EXPECT_NE(text.find(sentence), std::string::npos)
            << readme.name << " lacks, for " << fact.what << ": " << sentence;
        ScratchDir dir;
        fact.setUp(dir);
        EXPECT_EQ(runTool(fact.args), fact.printed) << fact.what << ": KVsavetool " << describeArgs(fact.args);
        fact.check(dir);
    }
}

// A line that is one of the tool's own, as a read-me quotes it (after its indentation): those stand
// whole, however long, so that a player finds the line the window shows.
bool isToolLine(std::string_view line) {
    line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
    std::vector<std::string> own = errorLines();
    for (const std::string_view hint : {kv::msg::kDropHint, kv::msg::kFolderDroppedHint, kv::msg::kNoExtensionHint})
        own.emplace_back(hint.substr(1));
    for (const std::string& text : own)
        if (line == std::string_view(text).substr(0, text.size() - 1))
            return true;
    return false;
}

// Every read-me a player reads, as it goes out: the two archives' and the web zip's (whose version
// is filled in at packing, a placeholder here).
class ReadmeWidth : public testing::TestWithParam<std::filesystem::path> {};

// A line of the read-mes is at most 78 characters wide, as a plain editor's window shows it without
// wrapping, except a line the tool prints, which is quoted whole.
TEST_P(ReadmeWidth, EveryLineButTheToolsOwnFitsInSeventyEightColumns) {
    const std::string text = contentOf(GetParam());
    std::size_t number = 0;
    for (std::size_t start = 0; start < text.size(); ++number) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end;
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.ends_with('\r'))
            line.pop_back();
        if (number == 0 && line.starts_with(kBom))
            line.erase(0, kBom.size());
        std::size_t columns = 0; // UTF-8 lead bytes: one a character
        for (const char c : line)
            columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        const std::size_t placeholder = line.find("@PROJECT_VERSION@");
        if (placeholder != std::string::npos)
            columns -= std::string_view("@PROJECT_VERSION@").size() - std::string_view(KV_VERSION).size();
        EXPECT_TRUE(columns <= 78 || isToolLine(line))
            << GetParam().filename() << " line " << number + 1 << " has " << columns << " columns: " << line;
    }
}

std::string readmeName(const testing::TestParamInfo<std::filesystem::path>& info) {
    return info.param == kWindows ? "Windows" : info.param == kLinux ? "Linux" : "Web";
}

INSTANTIATE_TEST_SUITE_P(PlayerReadme, ReadmeWidth, testing::Values(kWindows, kLinux, kWeb), readmeName);

// A statement a read-me made that the tool disproved: none may come back.
struct Disproved {
    const char* name;
    std::filesystem::path file;
    std::string statement; // as flowed text
    const char* truth;     // what the tool does, for the failure message
};

void PrintTo(const Disproved& row, std::ostream* os) { *os << row.name; }

class DisprovedStatement : public testing::TestWithParam<Disproved> {};

TEST_P(DisprovedStatement, StandsInNoReadme) {
    const Disproved& row = GetParam();
    EXPECT_EQ(flowed(contentOf(row.file)).find(row.statement), std::string::npos)
        << row.file.filename() << " says again \"" << row.statement << "\", but " << row.truth;
}

INSTANTIATE_TEST_SUITE_P(
    PlayerReadme, DisprovedStatement,
    testing::Values(Disproved{"AnyLengthOfName", kWindows, "Names in any language and of any length work",
                              "a file the tool would write with a name of more than 249 characters is refused"},
                    Disproved{"WebPageOpenedFromTheZip", kWindows, "open page/index.html from it",
                              "the zip holds the page in KVsavetool-VERSION-web\\page, and it must be unzipped first"},
                    Disproved{"OpenToOthersWindows", kWindows, "no more open to others than the save",
                              "a player needs it said in plain words"},
                    Disproved{"OpenToOthersLinux", kLinux, "no more open to others than the save",
                              "a player needs it said in plain words"},
                    Disproved{"TooLongAdviceWindows", kWindows,
                              "Rename the file to a shorter name (or, for a text the tool",
                              "for a repack the line names the save to be made, whose name comes from the text"},
                    Disproved{"TooLongAdviceLinux", kLinux,
                              "Rename the file to a shorter name (or, for a text the tool",
                              "for a repack the line names the save to be made, whose name comes from the text"},
                    Disproved{"NoOtherNamesOnTheWeb", kWeb, "touches no file of yours under any other name",
                              "the tool also writes under its working names NAME~kvnew, NAME~kvbak and NAME~kvold"},
                    Disproved{"DistinctStates", kDeveloper, "ten latest distinct earlier states",
                              "a state restored and backed up again stands in the chain twice"}),
    RowName());

INSTANTIATE_TEST_SUITE_P(Archives, PlayerReadme,
                         testing::Values(Readme{"Windows", kWindows, kBom, "\r\n", "6", "characters"},
                                         Readme{"Linux", kLinux, "", "\n", "5", "bytes"}),
                         [](const testing::TestParamInfo<Readme>& info) { return std::string(info.param.name); });

} // namespace
