// Saves in folders and under names outside ASCII: every command, in-process and through the exe.
#include "platform/console.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace {

using namespace kvtest;

const std::string kConsoleText = "<class>\n\t<u32 name=\"mFavoritePawnNum\" value=\"3\"/>\n"
                                 "\t<u32 name=\"mBorrowPawnNum\" value=\"12\"/>\n"
                                 "\t<u32 name=\"mLentPawnNum\" value=\"7\"/>\n</class>\n";
const std::string kZeroedText = "<class>\n\t<u32 name=\"mFavoritePawnNum\" value=\"0\"/>\n"
                                "\t<u32 name=\"mBorrowPawnNum\" value=\"00\"/>\n"
                                "\t<u32 name=\"mLentPawnNum\" value=\"0\"/>\n</class>\n";
const std::string kSteamLine = "<u64 name=\"mSteamID\" value=\"76561197960287930\"/>";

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

enum class Way { InProcess, Executable };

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
    std::filesystem::path file(const std::string& argument) const {
        return dir_.path() / utf8Path(argument);
    }

    // The names below the scratch folder, in UTF-8 with "/" between the parts.
    std::vector<std::string> names() const {
        std::vector<std::string> all;
        for (const auto& [name, bytes] : dir_.snapshot())
            all.push_back(name);
        return all;
    }
    std::string listed(std::string_view name) const {
        return std::string(place().folder) + "/" + std::string(name);
    }

    // Runs the tool and expects `expected` (with LF line ends) on standard output and nothing else.
    void expectRun(const std::vector<std::string>& args, const std::string& expected) const {
        if (way_ == Way::InProcess) {
            EXPECT_EQ(runTool(args), expected);
            return;
        }
        const BinaryRun run = runBinary(args);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.out, consoleText(expected));
        EXPECT_EQ(run.err, "");
    }

private:
    Place place_;
    Way way_;
    ScratchDir dir_;
};

// Runs `body` on every place, in-process and through the executable.
template <typename Body>
void forEveryCase(Body body) {
    for (const Place& place : kPlaces) {
        for (Way way : {Way::InProcess, Way::Executable}) {
            SCOPED_TRACE(std::string(place.folder) + " | " + place.save +
                         (way == Way::InProcess ? " | in-process" : " | executable"));
            Case c(place, way);
            body(c);
        }
    }
}

TEST(UnicodePaths, UnpackThenRepackTheEditedText) {
    forEveryCase([](const Case& c) {
        writeFile(c.file(c.save()), pcSave(kConsoleText));
        c.expectRun({c.save()}, "Unpacked save to " + c.save() + ".xml\n");
        EXPECT_EQ(toString(readFile(c.file(c.save() + ".xml"))), kConsoleText);

        writeFile(c.file(c.save() + ".xml"), kZeroedText);
        c.expectRun({c.save() + ".xml"}, "Repacked save to " + c.save() + "\n");
        EXPECT_EQ(textOf(readFile(c.file(c.save())), false), kZeroedText);
        EXPECT_EQ(readFile(c.file(c.save() + ".bak")), pcSave(kConsoleText)); // the save it replaced
        const std::string saveName = c.place().save;
        EXPECT_EQ(c.names(), (std::vector<std::string>{c.listed(saveName), c.listed(saveName + ".bak"),
                                                       c.listed(saveName + ".xml")}));
    });
}

TEST(UnicodePaths, ResetRewritesTheSaveInPlace) {
    forEveryCase([](const Case& c) {
        writeFile(c.file(c.save()), consoleSave(kConsoleText));
        c.expectRun({"-reset", c.save()}, "Successfully reset online pawn data in " + c.save() + "\n");
        EXPECT_EQ(textOf(readFile(c.file(c.save())), false), kZeroedText); // written for PC: no -console
        EXPECT_EQ(readFile(c.file(c.save() + ".bak")), consoleSave(kConsoleText));
        EXPECT_EQ(c.names(), (std::vector<std::string>{c.listed(c.place().save), c.listed(std::string(c.place().save) + ".bak")}));
    });
}

TEST(UnicodePaths, ConvertWritesOverThePcSave) {
    forEveryCase([](const Case& c) {
        writeFile(c.file(c.arg("KV_Savedata")), consoleSave(kConsoleText));
        writeFile(c.file(c.save()), pcSave("<class>\n\t" + kSteamLine + "\n</class>\n"));
        c.expectRun({"-c", c.arg("KV_Savedata"), c.save()}, "Converted save to " + c.save() + "\n");
        const std::string withAccount =
            kZeroedText.substr(0, kZeroedText.size() - 9) + kSteamLine + "\n</class>\n";
        EXPECT_EQ(textOf(readFile(c.file(c.save())), false), withAccount);
        EXPECT_EQ(textOf(readFile(c.file(c.arg("KV_Savedata"))), true), kConsoleText);
        EXPECT_EQ(readFile(c.file(c.save() + ".bak")), pcSave("<class>\n\t" + kSteamLine + "\n</class>\n"));
        EXPECT_EQ(c.names(), (std::vector<std::string>{c.listed("KV_Savedata"), c.listed(c.place().save),
                                                       c.listed(std::string(c.place().save) + ".bak")}));
    });
}

TEST(UnicodePaths, MessagesNameThePathAsTyped) {
    forEveryCase([](const Case& c) {
        c.expectRun({"-u", c.arg("ßpäter.sav")},
                    "Error: Could not open file " + c.arg("ßpäter.sav") + " for reading.\n");
        writeFile(c.file(c.save()), Bytes(100, 0x5A));
        c.expectRun({"-reset", c.save()}, "Error: Not a valid savegame.\n");
        EXPECT_EQ(c.names(), std::vector<std::string>{c.listed(c.place().save)});
    });
}

TEST(ConsoleText, AnUnfinishedUtf8CharacterAtTheEndIsHeldBack) {
    const std::pair<std::string_view, std::size_t> cases[] = {
        {"", 0},
        {"abc", 3},
        {"Zo\xC3", 2},
        {"Zo\xC3\xAB", 4},
        {"\xE5\xAD", 0},
        {"a\xE5\xAD\x98", 4},
        {"\xF0\x9F\x8E", 0},
        {"\xF0\x9F\x8E\xAE", 4},
        {"ab\x80", 3},                // a stray continuation byte is no unfinished character
        {"\x80\x80\x80\x80", 4},
        {"a\xFF", 2},                 // nor is a byte that starts no UTF-8 sequence
        {"\xE5\xAD\x98\xE6\xA1", 3},
    };
    for (const auto& [bytes, whole] : cases) {
        std::string shown;
        for (unsigned char c : bytes)
            shown += std::to_string(c) + " ";
        EXPECT_EQ(kv::wholeUtf8Prefix(bytes), whole) << "bytes: " << shown;
    }
}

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
TEST(ConsoleText, EveryPieceReachesTheSinkOnceAndWhole) {
    struct Case {
        const char* name;
        std::function<void(std::ostream&)> write;
        std::vector<std::string> chunks;
    };
    const Case cases[] = {
        {"pieces, with unfinished characters held back",
         [](std::ostream& out) {
             out << "Zo" << '\xC3';
             out.flush(); // "Zo"; the lead byte of "ë" waits
             out.flush(); // nothing new: no call
             out.put('\xAB');
             out << "\\\xE5\xAD";
             out.flush(); // "ë\"; two bytes of "存" wait
             out << "\x98\xE6\xA1\xA3\n";
             std::flush(out); // "存档\n"
             out << "Error: \xF0\x9F\x8E"; // handed on as it is when the buffer goes
             EXPECT_TRUE(out.good());
         },
         {"Zo", "\xC3\xAB\\", "\xE5\xAD\x98\xE6\xA1\xA3\n", "Error: \xF0\x9F\x8E"}},
        {"all flushed before the buffer goes",
         [](std::ostream& out) {
             out << "Converted save to " << "\xE5\xAD\x98\xE6\xA1\xA3" << "\n";
             out.flush();
             out.flush();
         },
         {"Converted save to \xE5\xAD\x98\xE6\xA1\xA3\n"}},
        {"never flushed", [](std::ostream& out) { out << "Zo" << "\xC3\xAB\n"; }, {"Zo\xC3\xAB\n"}},
        {"nothing written", [](std::ostream& out) { out.flush(); }, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chunksOf(c.write), c.chunks) << c.name;
}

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
