// Saves in folders and under names outside ASCII: every command, in-process and through the exe.
#include "platform/process/console.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace {

using namespace kvtest;

const std::string& kConsoleText = kPawnText;
const std::string& kZeroedText = kZeroedPawnText;

// A folder and a save in it, named as a player might, in UTF-8.
struct Place {
    const char* label;
    const char* folder;
    const char* save;
};

const Place kPlaces[] = {
    {"Latin", "Zoë", "game.sav"},
    {"Cjk", "存档", "セーブ.sav"},
    {"SpacesQuoteAndEmoji", "Jürgen's saves 🎮", "slot 1.sav"},
};

// The file a UTF-8 name stands for, made without the tool's own conversion.
std::filesystem::path utf8Path(std::string_view name) { return std::u8string(name.begin(), name.end()); }

// One place and one way of running the tool, in a scratch folder of its own.
class Case {
public:
    Case(const Place& place, Way way) : place_(place), way_(way) {
        std::filesystem::create_directory(utf8Path(place.folder));
    }

    const Place& place() const { return place_; }

    // The argument naming `name` in the folder, as the player types it.
    std::string arg(std::string_view name) const {
        return std::string(place().folder) + std::string(kPathSeparator) + std::string(name);
    }
    std::string save() const { return arg(place().save); }

    // The file the argument names, in the scratch folder.
    std::filesystem::path file(const std::string& argument) const { return dir_.path() / utf8Path(argument); }

    // The names below the scratch folder, in UTF-8 with "/" between the parts.
    std::vector<std::string> names() const {
        std::vector<std::string> all;
        for (const auto& [name, bytes] : dir_.snapshot())
            all.push_back(name);
        return all;
    }
    std::string listed(std::string_view name) const { return std::string(place().folder) + "/" + std::string(name); }

    // Runs the tool and expects `expected` (with LF line ends) on standard output and nothing else.
    void expectRun(const std::vector<std::string>& args, const std::string& expected) const {
        expectToolRun(way_, args, expected);
    }

private:
    Place place_;
    Way way_;
    ScratchDir dir_;
};

void PrintTo(const Place& place, std::ostream* os) { *os << place.folder << " | " << place.save; }

// Every test runs on every place, in-process and through the executable.
class UnicodePaths : public testing::TestWithParam<std::tuple<Place, Way>> {
protected:
    UnicodePaths() : c(std::get<0>(GetParam()), std::get<1>(GetParam())) {}
    const Case c;
};

std::string caseName(const testing::TestParamInfo<std::tuple<Place, Way>>& info) {
    return std::string(std::get<0>(info.param).label) +
           (std::get<1>(info.param) == Way::InProcess ? "_InProcess" : "_Executable");
}

INSTANTIATE_TEST_SUITE_P(NodeFolders, UnicodePaths,
                         testing::Combine(testing::ValuesIn(kPlaces), testing::Values(Way::InProcess, Way::Executable)),
                         caseName);

TEST_P(UnicodePaths, UnpackThenRepackTheEditedText) {
    writeFile(c.file(c.save()), pcSave(kConsoleText));
    c.expectRun({c.save()}, "Unpacked save to " + c.save() + ".xml\n");
    EXPECT_EQ(toString(readFile(c.file(c.save() + ".xml"))), kConsoleText);

    writeFile(c.file(c.save() + ".xml"), kZeroedText);
    c.expectRun({c.save() + ".xml"}, "Repacked save to " + c.save() + "\n");
    EXPECT_EQ(textOf(readFile(c.file(c.save())), ByteOrder::Pc), kZeroedText);
    EXPECT_EQ(readFile(c.file(c.save() + ".bak")), pcSave(kConsoleText)); // the save it replaced
    const std::string saveName = c.place().save;
    EXPECT_EQ(c.names(),
              (std::vector<std::string>{c.listed(saveName), c.listed(saveName + ".bak"), c.listed(saveName + ".xml")}));
}

TEST_P(UnicodePaths, ResetRewritesTheSaveInPlace) {
    writeFile(c.file(c.save()), consoleSave(kConsoleText));
    c.expectRun({"-reset", c.save()}, "Successfully reset online pawn data in " + c.save() + "\n");
    EXPECT_EQ(textOf(readFile(c.file(c.save())), ByteOrder::Pc), kZeroedText); // written for PC: no -console
    EXPECT_EQ(readFile(c.file(c.save() + ".bak")), consoleSave(kConsoleText));
    EXPECT_EQ(c.names(),
              (std::vector<std::string>{c.listed(c.place().save), c.listed(std::string(c.place().save) + ".bak")}));
}

TEST_P(UnicodePaths, ConvertWritesOverThePcSave) {
    writeFile(c.file(c.arg("KV_Savedata")), consoleSave(kConsoleText));
    writeFile(c.file(c.save()), pcSave("<class>\n\t" + kSteamLine + "\n</class>\n"));
    c.expectRun({"-c", c.arg("KV_Savedata"), c.save()}, "Converted save to " + c.save() + "\n");
    const std::string withAccount = kZeroedText.substr(0, kZeroedText.size() - 9) + kSteamLine + "\n</class>\n";
    EXPECT_EQ(textOf(readFile(c.file(c.save())), ByteOrder::Pc), withAccount);
    EXPECT_EQ(textOf(readFile(c.file(c.arg("KV_Savedata"))), ByteOrder::Console), kConsoleText);
    EXPECT_EQ(readFile(c.file(c.save() + ".bak")), pcSave("<class>\n\t" + kSteamLine + "\n</class>\n"));
    EXPECT_EQ(c.names(), (std::vector<std::string>{c.listed("KV_Savedata"), c.listed(c.place().save),
                                                   c.listed(std::string(c.place().save) + ".bak")}));
}

TEST_P(UnicodePaths, MessagesNameThePathAsTyped) {
    c.expectRun({"-u", c.arg("ßpäter.sav")}, line::cannotOpenForReading(c.arg("ßpäter.sav")));
    writeFile(c.file(c.save()), Bytes(100, 0x5A));
    c.expectRun({"-reset", c.save()}, line::kNotASave);
    EXPECT_EQ(c.names(), std::vector<std::string>{c.listed(c.place().save)});
}

struct PrefixRow {
    const char* name;
    std::string_view bytes;
    std::size_t whole;
};

std::string shownBytes(std::string_view bytes) {
    std::string shown = "bytes:";
    for (unsigned char c : bytes)
        shown.append(" ").append(std::to_string(c));
    return shown;
}

void PrintTo(const PrefixRow& row, std::ostream* os) { *os << shownBytes(row.bytes); }

class WholeUtf8Prefix : public testing::TestWithParam<PrefixRow> {};

TEST_P(WholeUtf8Prefix, AnUnfinishedUtf8CharacterAtTheEndIsHeldBack) {
    EXPECT_EQ(kv::wholeUtf8Prefix(GetParam().bytes), GetParam().whole) << shownBytes(GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    ConsoleText, WholeUtf8Prefix,
    testing::Values(PrefixRow{"Empty", "", 0}, PrefixRow{"Ascii", "abc", 3}, PrefixRow{"TwoByteLeadAlone", "Zo\xC3", 2},
                    PrefixRow{"TwoByteWhole", "Zo\xC3\xAB", 4}, PrefixRow{"ThreeByteCutAfterTwo", "\xE5\xAD", 0},
                    PrefixRow{"ThreeByteWhole", "a\xE5\xAD\x98", 4},
                    PrefixRow{"FourByteCutAfterThree", "\xF0\x9F\x8E", 0},
                    PrefixRow{"FourByteWhole", "\xF0\x9F\x8E\xAE", 4},
                    // A stray continuation byte is no unfinished character...
                    PrefixRow{"StrayContinuation", "ab\x80", 3}, PrefixRow{"OnlyContinuations", "\x80\x80\x80\x80", 4},
                    // ...nor is a byte that starts no UTF-8 sequence.
                    PrefixRow{"ByteStartingNoSequence", "a\xFF", 2},
                    PrefixRow{"WholeThenCut", "\xE5\xAD\x98\xE6\xA1", 3}),
    RowName());

// What the sink of a console buffer is handed while `write` puts text into it and when it goes.
std::vector<std::string> chunksOf(const std::function<void(std::ostream&)>& write, bool sinkSucceeds = true) {
    std::vector<std::string> chunks;
    {
        kv::Utf8ChunkBuffer buffer([&chunks, sinkSucceeds](std::string_view text) {
            chunks.emplace_back(text);
            return sinkSucceeds;
        });
        std::ostream out(&buffer);
        write(out);
    }
    return chunks;
}

// Text put into the console buffer in pieces reaches its sink once, in whole characters, in order.
struct ChunkRow {
    const char* name;
    std::function<void(std::ostream&)> write;
    std::vector<std::string> chunks;
};

void PrintTo(const ChunkRow& row, std::ostream* os) { *os << row.name; }

class Chunks : public testing::TestWithParam<ChunkRow> {};

TEST_P(Chunks, EveryPieceReachesTheSinkOnceAndWhole) {
    EXPECT_EQ(chunksOf(GetParam().write), GetParam().chunks) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    ConsoleText, Chunks,
    testing::Values(ChunkRow{"pieces, with unfinished characters held back",
                             [](std::ostream& out) {
                                 out << "Zo" << '\xC3';
                                 out.flush(); // "Zo"; the lead byte of "ë" waits
                                 out.flush(); // nothing new: no call
                                 out.put('\xAB');
                                 out << "\\\xE5\xAD";
                                 out.flush(); // "ë\"; two bytes of "存" wait
                                 out << "\x98\xE6\xA1\xA3\n";
                                 std::flush(out);              // "存档\n"
                                 out << "Error: \xF0\x9F\x8E"; // handed on as it is when the buffer goes
                                 EXPECT_TRUE(out.good());
                             },
                             {"Zo", "\xC3\xAB\\", "\xE5\xAD\x98\xE6\xA1\xA3\n", "Error: \xF0\x9F\x8E"}},
                    ChunkRow{"all flushed before the buffer goes",
                             [](std::ostream& out) {
                                 out << "Converted save to "
                                     << "\xE5\xAD\x98\xE6\xA1\xA3"
                                     << "\n";
                                 out.flush();
                                 out.flush();
                             },
                             {"Converted save to \xE5\xAD\x98\xE6\xA1\xA3\n"}},
                    ChunkRow{"never flushed",
                             [](std::ostream& out) {
                                 out << "Zo"
                                     << "\xC3\xAB\n";
                             },
                             {"Zo\xC3\xAB\n"}},
                    // The buffer never grows: what goes beyond its room is handed on at once, in whole
                    // characters, the unfinished one held back.
                    ChunkRow{"more than the buffer holds",
                             [](std::ostream& out) {
                                 out << std::string(kv::Utf8ChunkBuffer::kRoom - 1, 'a') + "\xC3\xAB\n";
                                 out << 'b';
                             },
                             {std::string(kv::Utf8ChunkBuffer::kRoom - 1, 'a'), "\xC3\xAB\nb"}},
                    ChunkRow{"a byte at a time beyond the room",
                             [](std::ostream& out) {
                                 for (std::size_t i = 0; i < kv::Utf8ChunkBuffer::kRoom + 2; ++i)
                                     out.put('c');
                             },
                             {std::string(kv::Utf8ChunkBuffer::kRoom, 'c'), "cc"}},
                    ChunkRow{"nothing written", [](std::ostream& out) { out.flush(); }, {}}),
    RowName());

TEST(ConsoleText, ASinkThatFailsFailsTheFlushAndGetsNoTextAgain) {
    const std::vector<std::string> chunks = chunksOf(
        [](std::ostream& out) {
            out << "first\n";
            out.flush();
            EXPECT_TRUE(out.bad());
            out.clear();
            out << "second\n";
            out.flush();
        },
        false);
    EXPECT_EQ(chunks, (std::vector<std::string>{"first\n", "second\n"}));
}

} // namespace
