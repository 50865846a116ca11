// The players' read-mes of the zip and the tar.gz: Notepad-ready bytes for Windows, the version
// built, and every line the tool prints, explained.
#include "common/messages.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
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
    std::string start;   // what comes before the title
    std::string lineEnd; // "\r\n" for Windows, "\n" for Linux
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
        kv::msg::cannotOpenForReading("NAME"),
        kv::msg::cannotRead("NAME"),
        kv::msg::fileTooLarge("NAME"),
        std::string(kv::msg::kNotASave),
        std::string(kv::msg::kBodyPastEnd),
        std::string(kv::msg::kUncompressStreamError),
        std::string(kv::msg::kUncompressDataError),
        std::string(kv::msg::kUncompressMemoryError),
        std::string(kv::msg::kUncompressBufferError),
        kv::msg::cannotOpenForWriting("NAME"),
        kv::msg::cannotWrite("NAME"),
        kv::msg::backupFailed("NAME", "NAME.bak"),
        kv::msg::fileInUse("NAME"),
        kv::msg::writeFailedBackupKept("NAME", "NAME.bak"),
        kv::msg::writeFailedNotRemoved("NAME"),
        kv::msg::nameTooLongForBackups("NAME"),
        kv::msg::backupUndoStopped("NAME", "NAME.bak.K", "NAME~kvold"),
        kv::msg::writeUndoStopped("NAME", "NAME.bak.K", "NAME~kvold"),
        std::string(kv::msg::kOutOfMemory),
        std::string(kv::msg::kCompressMemoryError),
        std::string(kv::msg::kCompressFailed),
        tooLarge,
        std::string(kv::msg::kPawnKeyMissing),
        kv::msg::pawnValueMissing("KEY"),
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
    for (const std::string success : {kv::msg::unpacked("NAME"), kv::msg::repacked("NAME"), kv::msg::pawnsReset("NAME"),
                                      kv::msg::converted("NAME")}) {
        std::string entry = readme.lineEnd + "  ";
        entry.append(success, 0, success.size() - 1);
        EXPECT_NE(text.find(entry), std::string::npos) << "not explained in " << readme.name << ": " << success;
    }
}

INSTANTIATE_TEST_SUITE_P(Archives, PlayerReadme,
                         testing::Values(Readme{"Windows", kWindows, kBom, "\r\n"}, Readme{"Linux", kLinux, "", "\n"}),
                         [](const testing::TestParamInfo<Readme>& info) { return std::string(info.param.name); });

} // namespace
