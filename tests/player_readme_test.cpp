// The players' read-mes of the zip and the tar.gz: Notepad-ready bytes for Windows, the version
// built, and every line the tool prints, explained.
#include "common/messages.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace kvtest;

// Made absolute while the working folder is still the build's, before a ScratchDir moves it.
const std::filesystem::path kSource = std::filesystem::absolute(KV_README_SOURCE);
const std::filesystem::path kWindows = std::filesystem::absolute(KV_WINDOWS_README);
const std::filesystem::path kLinux = std::filesystem::absolute(KV_LINUX_README);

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
};

void PrintTo(const Readme& readme, std::ostream* out) { *out << readme.name; }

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
    const std::string sized = kv::msg::saveTooLarge(123456789);
    const std::size_t number = sized.find("123456789");
    ASSERT_NE(number, std::string::npos);
    std::string tooLarge = sized.substr(0, number);
    tooLarge += 'N';
    tooLarge.append(sized, number + 9);
    const std::vector<std::string> lines = {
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
        std::string(kv::msg::writeFailedBackupKeptOldestAside("NAME", "NAME.bak", "NAME~kvold")),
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

// A sentence of both read-mes that gives the line the tool prints for some runs: the sentence must
// stand in the read-me (as flowed text; SECTION is the number of the section on -console saves),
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
    for (const Claim& claim : claims) {
        if (claim.onlyIn && std::string_view(claim.onlyIn) != readme.name) {
            continue;
        }
        std::string sentence = claim.sentence;
        if (const std::size_t at = sentence.find("SECTION"); at != std::string::npos) {
            sentence.replace(at, 7, readme.consoleSection);
        }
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

INSTANTIATE_TEST_SUITE_P(Archives, PlayerReadme,
                         testing::Values(Readme{"Windows", kWindows, kBom, "\r\n", "6"},
                                         Readme{"Linux", kLinux, "", "\n", "5"}),
                         [](const testing::TestParamInfo<Readme>& info) { return std::string(info.param.name); });

} // namespace
