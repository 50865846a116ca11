// Names in the tool's lines: a control byte shows as "\xHH" on every line that names a file, so that a
// line stays one line, and every other name reads byte for byte as typed.
#include "common/messages.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace {

using namespace kvtest;

struct NameRow {
    const char* name;
    std::string typed; // the name as given to the tool
    std::string shown; // as its lines show it
};

void PrintTo(const NameRow& row, std::ostream* os) { *os << row.name << " " << describeText(row.typed); }

const NameRow kNames[] = {
    {"line_feed", "game\nsav", "game\\x0Asav"},
    {"carriage_return_line_feed", "slot\r\n1.sav", "slot\\x0D\\x0A1.sav"},
    {"tab", "\tsaves/game.sav", "\\x09saves/game.sav"},
    {"escape_sequence", "game\x1B[2J.sav", "game\\x1B[2J.sav"},
    {"other_controls", std::string("a\x01\x1F\x7F", 4) + "b", "a\\x01\\x1F\\x7Fb"},
    {"control_at_the_end", "game.sav\x08", "game.sav\\x08"},
    // Ordinary names are left as they are: any UTF-8, spaces, quotes, backslashes, bytes of no UTF-8.
    {"utf8", "Zoë/存档/セーブ 🎮.sav", "Zoë/存档/セーブ 🎮.sav"},
    {"spaces_and_quotes", "Jürgen's \"best\" slot 1.sav", "Jürgen's \"best\" slot 1.sav"},
    {"backslashes", "C:\\Users\\x0A\\game.sav", "C:\\Users\\x0A\\game.sav"},
    {"no_utf8", "\xFF\xFE\x80.sav", "\xFF\xFE\x80.sav"},
    {"empty", "", ""},
};

// The oldest backup's working name in the undo lines, the same in the template and in each row, so that
// an empty name still means "the chain was full"; its control byte shows escaped in both.
constexpr std::string_view kOldestAside = "g\x1Bsav~kvold";

// Every line that shows a name (or two), as the template with NAME where the name goes.
struct Message {
    const char* name;
    std::function<kv::msg::Line(std::string_view)> line;
};

const Message kMessages[] = {
    {"cannotOpenForReading", kv::msg::cannotOpenForReading},
    {"cannotRead", kv::msg::cannotRead},
    {"fileTooLarge", kv::msg::fileTooLarge},
    {"cannotOpenForWriting", kv::msg::cannotOpenForWriting},
    {"cannotWrite", kv::msg::cannotWrite},
    {"backupFailed", [](std::string_view name) { return kv::msg::backupFailed(name, name); }},
    {"writeFailedBackupKept", [](std::string_view name) { return kv::msg::writeFailedBackupKept(name, name); }},
    // The oldest's working name the same in the template and each row, so that an empty name still
    // means a chain of ten.
    {"writeFailedBackupKeptOldestAside",
     [](std::string_view name) { return kv::msg::writeFailedBackupKept(name, name, kOldestAside); }},
    {"fileInUse", kv::msg::fileInUse},
    {"writeFailedNotRemoved", kv::msg::writeFailedNotRemoved},
    {"unpacked", kv::msg::unpacked},
    {"repacked", kv::msg::repacked},
    {"pawnsReset", kv::msg::pawnsReset},
    {"converted", kv::msg::converted},
    {"pawnValueMissing", kv::msg::pawnValueMissing},
    {"nameTooLongForBackups", kv::msg::nameTooLongForBackups},
    {"backupUndoStopped", [](std::string_view name) { return kv::msg::backupUndoStopped(name, name, {}); }},
    {"backupUndoStoppedOldestAside",
     [](std::string_view name) { return kv::msg::backupUndoStopped(name, name, kOldestAside); }},
    {"writeUndoStopped", [](std::string_view name) { return kv::msg::writeUndoStopped(name, name, {}); }},
    {"writeUndoStoppedOldestAside",
     [](std::string_view name) { return kv::msg::writeUndoStopped(name, name, kOldestAside); }},
};

void PrintTo(const Message& m, std::ostream* os) { *os << m.name; }

// `text` with each "NAME" replaced by `name`.
std::string withName(std::string text, const std::string& name) {
    for (std::size_t at = text.find("NAME"); at != std::string::npos; at = text.find("NAME", at + name.size()))
        text.replace(at, 4, name);
    return text;
}

class NameInLine : public testing::TestWithParam<std::tuple<Message, NameRow>> {};

// Printed to a stream and made into a string alike: the name escaped, the rest as the template, one
// line feed, at the end.
TEST_P(NameInLine, ShowsControlBytesEscapedAndEverythingElseAsTyped) {
    const auto& [message, row] = GetParam();
    const std::string expected = withName(std::string(message.line("NAME")), row.shown);
    std::ostringstream printed;
    printed << "junk before|";
    printed << message.line(row.typed);
    EXPECT_EQ(printed.str(), "junk before|" + expected) << describeText(row.typed);
    EXPECT_EQ(std::string(message.line(row.typed)), expected) << describeText(row.typed);
    EXPECT_EQ(expected.find('\n'), expected.size() - 1) << describeText(expected);
}

INSTANTIATE_TEST_SUITE_P(EveryMessage, NameInLine,
                         testing::Combine(testing::ValuesIn(kMessages), testing::ValuesIn(kNames)),
                         [](const testing::TestParamInfo<std::tuple<Message, NameRow>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

#ifndef _WIN32
// Names that hold control bytes, given to the tool: the lines show them escaped, the files have them
// as given. (Windows allows no control character in a file name.)
class ControlBytesInNames : public testing::TestWithParam<Way> {};

TEST_P(ControlBytesInNames, KeepEachLineOneLine) {
    ScratchDir dir;
    writeFile(dir / "a\nb.sav", pcSave(kPawnText));
    expectToolRun(GetParam(), {"a\nb.sav"}, "Unpacked save to a\\x0Ab.sav.xml\n");
    EXPECT_EQ(toString(readFile(dir / "a\nb.sav.xml")), kPawnText);
    expectToolRun(GetParam(), {"-reset", "a\nb.sav"}, "Successfully reset online pawn data in a\\x0Ab.sav\n");
    EXPECT_EQ(textOf(readFile(dir / "a\nb.sav"), ByteOrder::Pc), kZeroedPawnText);
    expectToolRun(GetParam(), {"-u", "no\r\tsuch\x1B.sav"}, line::cannotOpenForReading("no\\x0D\\x09such\\x1B.sav"));
    expectToolRun(GetParam(), {"-c", "a\nb.sav", "x\ny.sav"}, line::cannotOpenForReading("x\\x0Ay.sav"));
}

INSTANTIATE_TEST_SUITE_P(Names, ControlBytesInNames, testing::Values(Way::InProcess, Way::Executable),
                         [](const testing::TestParamInfo<Way>& info) {
                             return info.param == Way::InProcess ? "InProcess" : "Executable";
                         });
#endif

} // namespace
