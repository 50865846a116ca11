// The backup each command makes before it overwrites a file, through the built executable: NAME.bak
// holds the previous bytes, the new file is what the command writes anyway, and a backup that cannot
// be made leaves every file as it was.
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <tuple>


namespace {

using namespace kvtest;
namespace fs = std::filesystem;

std::string counters(const std::string& favorite, const std::string& borrow, const std::string& lent) {
    return "<class type=\"cSaveData\">\n\t<u32 name=\"mFavoritePawnNum\" value=\"" + favorite +
           "\"/>\n\t<u32 name=\"mBorrowPawnNum\" value=\"" + borrow + "\"/>\n\t<u32 name=\"mLentPawnNum\" value=\"" +
           lent + "\"/>\n</class>\n";
}

const std::string kGameText = counters("3", "12", "0");
const std::string kZeroedText = counters("0", "00", "0");
const std::string kConverted = kZeroedText.substr(0, kZeroedText.size() - 9) + kSteamLine + "\n</class>\n";

// Bytes a text-mode write or a partial copy would spoil: line ends, zero bytes, high bytes.
Bytes junk(std::string_view tag, std::size_t size) {
    Bytes bytes = toBytes(tag);
    for (std::size_t i = 0; bytes.size() < size; ++i)
        bytes.push_back(std::uint8_t("\r\n\0\xff\x1a"[i % 5] + i / 5));
    return bytes;
}

using Files = std::map<std::string, Bytes>;

struct Command {
    const char* name;
    Files (*inputs)(); // built when the test runs, as is `written`
    std::vector<std::string> args;
    std::string target;   // the file the command writes
    Bytes (*written)();   // what it writes there
    std::string success;  // its success line
    bool targetIsInput;   // whether the target is one of the inputs
};

const Command kCommands[] = {
    {"unpack", [] { return Files{{"game.sav", pcSave(kGameText)}}; }, {"game.sav"}, "game.sav.xml",
     [] { return toBytes(kGameText); }, "Unpacked save to game.sav.xml\n", false},
    {"repack", [] { return Files{{"game.sav.xml", toBytes(kGameText)}}; }, {"game.sav.xml"}, "game.sav",
     [] { return pcSave(kGameText); }, "Repacked save to game.sav\n", false},
    {"repack_over_its_own_text", [] { return Files{{"slot.dat", toBytes(kGameText)}}; }, {"-r", "slot.dat"},
     "slot.dat", [] { return pcSave(kGameText); }, "Repacked save to slot.dat\n", true},
    {"reset", [] { return Files{{"game.sav", consoleSave(kGameText)}}; }, {"-reset", "game.sav"}, "game.sav",
     [] { return pcSave(kZeroedText); }, "Successfully reset online pawn data in game.sav\n", true},
    {"convert",
     [] {
         return Files{{"KV_Savedata", consoleSave(kGameText)},
                      {"KVTV.sav", pcSave("<class>\n\t" + kSteamLine + "\n</class>\n")}};
     },
     {"-c", "KV_Savedata", "KVTV.sav"}, "KVTV.sav", [] { return pcSave(kConverted); }, "Converted save to KVTV.sav\n",
     true},
};

// The rows; with `newTargetsOnly`, only the commands whose target need not exist.
std::vector<Command> commandRows(bool newTargetsOnly = false) {
    std::vector<Command> rows;
    for (const Command& c : kCommands)
        if (!newTargetsOnly || !c.targetIsInput)
            rows.push_back(c);
    return rows;
}

void PrintTo(const Command& c, std::ostream* os) { *os << c.name; }

std::string commandName(const testing::TestParamInfo<Command>& info) { return info.param.name; }

void writeAll(const ScratchDir& dir, const Files& files) {
    for (const auto& [name, bytes] : files)
        writeFile(dir / name, bytes);
}

void expectRun(const BinaryRun& run, const std::string& printed, const std::vector<std::string>& args) {
    EXPECT_EQ(run.out, consoleText(printed)) << describeArgs(args);
    EXPECT_EQ(run.err, "") << describeArgs(args);
    EXPECT_EQ(run.exitStatus, 1) << describeArgs(args);
}

class Backup : public testing::TestWithParam<Command> {};

// The previous bytes go to NAME.bak (an older one is replaced whole), the new file is exactly what
// the command writes without one, and no other file changes.
TEST_P(Backup, HoldsThePreviousBytesOfTheFileOverwritten) {
    const Command& c = GetParam();
    const Bytes written = c.written();
    ScratchDir dir;
    writeAll(dir, c.inputs());
    if (!c.targetIsInput)
        writeFile(dir / c.target, junk("the player's edited file\n", 3000));
    const Bytes previous = readFile(dir / c.target);
    writeFile(dir / (c.target + ".bak"), junk("an older backup, longer than the file\n", 700000));
    auto expected = dir.snapshot();

    expectRun(runBinary(c.args), c.success, c.args);

    for (auto& [name, bytes] : expected) {
        if (name == c.target)
            bytes = written;
        else if (name == c.target + ".bak")
            bytes = previous;
    }
    const auto after = dir.snapshot();
    EXPECT_EQ(readFile(dir / (c.target + ".bak")), previous);
    EXPECT_EQ(readFile(dir / c.target), written);
    EXPECT_TRUE(after == expected) << "a file other than " << c.target << " and its backup changed";
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, Backup, testing::ValuesIn(commandRows()), commandName);

// The commands whose target need not exist: a file that did not exist gets no backup.
class NoBackup : public testing::TestWithParam<Command> {};

// A file that did not exist gets no backup.
TEST_P(NoBackup, IsMadeForANewFile) {
    const Command& c = GetParam();
    const Files inputs = c.inputs();
    ScratchDir dir;
    writeAll(dir, inputs);
    expectRun(runBinary(c.args), c.success, c.args);
    EXPECT_EQ(readFile(dir / c.target), c.written());
    EXPECT_FALSE(fs::exists(dir / (c.target + ".bak")));
    EXPECT_EQ(dir.snapshot().size(), inputs.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(NewTarget, NoBackup, testing::ValuesIn(commandRows(true)), commandName);

// Ways a backup cannot be written. Each returns an empty string once set up, or why it cannot be.
struct Obstacle {
    const char* name;
    std::string (*setUp)(const ScratchDir& dir, const std::string& target);
};

void PrintTo(const Obstacle& obstacle, std::ostream* os) { *os << obstacle.name; }

// True when `path` can still be opened for writing: permissions do not bind this process (root on
// POSIX, or Wine run by root).
bool writableAnyway(const fs::path& path) {
    std::ofstream probe(path, std::ios::binary | std::ios::app);
    return bool(probe);
}

const Obstacle kObstacles[] = {
    {"backup_name_is_a_folder",
     [](const ScratchDir& dir, const std::string& target) {
         fs::create_directory(dir / (target + ".bak"));
         writeFile(dir / (target + ".bak") / "inside", "kept");
         return std::string();
     }},
    {"backup_is_read_only",
     [](const ScratchDir& dir, const std::string& target) {
         writeFile(dir / (target + ".bak"), "an older backup");
         fs::permissions(dir / (target + ".bak"), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                         fs::perm_options::remove);
         return writableAnyway(dir / (target + ".bak")) ? std::string("read-only files are written here anyway")
                                                        : std::string();
     }},
    {"backup_is_the_file_itself_under_a_second_name",
     [](const ScratchDir& dir, const std::string& target) {
         std::error_code ec;
         fs::create_hard_link(dir / target, dir / (target + ".bak"), ec);
         return ec ? "no hard links here: " + ec.message() : std::string();
     }},
#ifndef _WIN32
    {"folder_takes_no_new_files",
     [](const ScratchDir& dir, const std::string&) {
         fs::permissions(dir.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                         fs::perm_options::remove);
         if (!writableAnyway(dir / "probe"))
             return std::string();
         fs::remove(dir / "probe");
         return std::string("read-only folders take new files here anyway");
     }},
#endif
};

class BackupFailing : public testing::TestWithParam<std::tuple<Command, Obstacle>> {};

TEST_P(BackupFailing, ChangesNothingAndSaysSoInOneLine) {
    const auto& [c, obstacle] = GetParam();
    ScratchDir dir;
    writeAll(dir, c.inputs());
    if (!c.targetIsInput)
        writeFile(dir / c.target, junk("the player's edited file\n", 3000));
    const std::string skip = obstacle.setUp(dir, c.target);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    const auto before = dir.snapshot();
    const BinaryRun run = runBinary(c.args);
    fs::permissions(dir.path(), fs::perms::owner_all, fs::perm_options::add); // so that it can be removed
    expectRun(run, "Error: Could not back up file " + c.target + " to " + c.target + ".bak, so it was not changed.\n",
              c.args);
    EXPECT_TRUE(dir.snapshot() == before) << "a file changed";
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, BackupFailing,
                         testing::Combine(testing::ValuesIn(commandRows()), testing::ValuesIn(kObstacles)),
                         [](const testing::TestParamInfo<std::tuple<Command, Obstacle>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

} // namespace
