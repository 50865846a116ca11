// The read-me in the players' zip: Notepad-ready bytes, the version built, and every line the tool
// prints, explained.
#include "common/messages.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace kvtest;

// Made absolute while the working folder is still the build's, before a ScratchDir moves it.
const std::filesystem::path kReadme = std::filesystem::absolute(KV_PLAYER_README);

const std::string kBom = "\xEF\xBB\xBF";

std::string readme() { return toString(readFile(kReadme)); }

TEST(PlayerReadme, StartsWithAByteOrderMarkAndEndsEveryLineWithCrLf) {
    const std::string text = readme();
    ASSERT_EQ(text.substr(0, 3), kBom);
    ASSERT_GE(text.size(), 5u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << "the last line has its line end too";
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "a line feed without CR at byte " << i;
        }
        if (text[i] == '\r') {
            ASSERT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "a CR without line feed at byte " << i;
        }
    }
    EXPECT_EQ(text.find(kBom, 3), std::string::npos) << "one byte-order mark, at the start";
}

TEST(PlayerReadme, TitleNamesTheVersionBuilt) {
    const std::string text = readme();
    EXPECT_EQ(text.substr(0, text.find("\r\n")), kBom + "KVsavetool " KV_VERSION " - a tool for Kelvorn save files");
}

// Each line as the tool prints it, with NAME for the file name and N for a number, must stand on a
// line of its own in the read-me, so that a player can find the line the window shows.
TEST(PlayerReadme, ExplainsEveryLineTheToolPrints) {
    const std::string text = readme();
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
        kv::msg::writeFailedBackupKept("NAME", "NAME.bak"),
        kv::msg::writeFailedNotRemoved("NAME"),
        kv::msg::backupFailed("NAME", "NAME.bak"),
        kv::msg::fileInUse("NAME"),
        std::string(kv::msg::kOutOfMemory),
        std::string(kv::msg::kCompressMemoryError),
        std::string(kv::msg::kCompressFailed),
        tooLarge,
        std::string(kv::msg::kPawnKeyMissing),
        std::string(kv::msg::kNoPcSave),
        std::string(kv::msg::kNoAccountLine),
        std::string(kv::msg::kAccountLineTooLong),
        std::string(kv::msg::kAccountLineUnended),
        std::string(kv::msg::kNoConsoleSave),
        std::string(kv::msg::kBadFinalLine),
        std::string(kv::msg::kConvertNeedsPc),
    };
    for (const std::string& line : lines) {
        std::string ownLine = "\r\n";
        ownLine.append(line, 0, line.size() - 1).append("\r\n"); // "\r\n" for the "\n" in the read-me
        EXPECT_NE(text.find(ownLine), std::string::npos) << "not explained: " << line;
    }
    // The success lines head a table, with their meaning beside or under them.
    for (const std::string success : {kv::msg::unpacked("NAME"), kv::msg::repacked("NAME"),
                                       kv::msg::pawnsReset("NAME"), kv::msg::converted("NAME")}) {
        std::string entry = "\r\n  ";
        entry.append(success, 0, success.size() - 1);
        EXPECT_NE(text.find(entry), std::string::npos) << "not explained: " << success;
    }
}

} // namespace
