// The backups each command makes before it overwrites a file, through the built executable: NAME.bak
// holds the previous bytes and the older backups move one step older, ten states at most, a new file
// gets none, and a backup that cannot be made leaves every file as it was.
#include "every_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <tuple>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

using namespace kvtest;
namespace fs = std::filesystem;

class Backup : public testing::TestWithParam<CommandRow> {};

// The previous bytes go to NAME.bak with the file's permissions, the older backup moves to
// NAME.bak.1 whole, the new file is exactly what the command writes without one, and no other file
// changes.
TEST_P(Backup, HoldsThePreviousBytesOfTheFileOverwritten) {
    const CommandRow& c = GetParam();
    const Bytes written = c.written();
    ScratchDir dir;
    writeAll(dir.path(), c.files());
    if (!c.targetIsInput())
        writeFile(dir / c.target, junk("the player's edited file\n", 3000));
    const Bytes previous = readFile(dir / c.target);
    const Bytes older = junk("an older backup, longer than the file\n", 700000);
    writeFile(dir / (c.target + ".bak"), older);
#ifndef _WIN32
    // Bits for the group too, and no others: a backup made 0600 and not given them is caught.
    fs::permissions(dir / c.target, kSaveMode);
#endif
    auto expected = dir.snapshot();

    expectRun(runBinary(c.args), c.success, c.args);

    for (auto& [name, bytes] : expected) {
        if (name == c.target)
            bytes = written;
        else if (name == c.target + ".bak")
            bytes = previous;
    }
    expected.emplace_back(c.target + ".bak.1", older);
    std::sort(expected.begin(), expected.end());
    const auto after = dir.snapshot();
    EXPECT_EQ(readFile(dir / (c.target + ".bak")), previous);
    EXPECT_EQ(readFile(dir / (c.target + ".bak.1")), older);
    EXPECT_EQ(readFile(dir / c.target), written);
    EXPECT_TRUE(after == expected) << "a file other than " << c.target << " and its backups changed";
    expectNoTemporaryNames(dir, c.target);
#ifndef _WIN32
    EXPECT_EQ(fs::status(dir / (c.target + ".bak")).permissions(), kSaveMode);
    EXPECT_EQ(fs::status(dir / c.target).permissions(), kSaveMode);
#endif
}

// Three runs of the same command: the first state is kept in some backup, and no two backups hold
// the same bytes (a command that writes what the file holds already adds none).
TEST_P(Backup, ThreeRunsKeepTheOriginalAndAddNoDuplicate) {
    const CommandRow& c = GetParam();
    const Bytes written = c.written();
    ScratchDir dir;
    writeAll(dir.path(), c.files());
    if (!c.targetIsInput())
        writeFile(dir / c.target, junk("the player's edited file\n", 3000));
    const Bytes original = readFile(dir / c.target);
    bool rerunsWriteTheSame = true; // not so for a repack of a file by its own name, a save by then
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const BinaryRun done = runBinary(c.args);
        EXPECT_EQ(done.out, consoleText(c.success));
        EXPECT_EQ(done.exitStatus, 1);
        if (run == 1) {
            EXPECT_EQ(readFile(dir / c.target), written);
        }
        rerunsWriteTheSame = rerunsWriteTheSame && readFile(dir / c.target) == written;
    }
    const auto backups = backupsOf(dir.path(), c.target);
    ASSERT_FALSE(backups.empty());
    bool originalKept = false;
    for (std::size_t i = 0; i < backups.size(); ++i) {
        originalKept = originalKept || backups[i].second == original;
        for (std::size_t j = i + 1; j < backups.size(); ++j)
            EXPECT_NE(backups[i].second, backups[j].second) << backups[i].first << " and " << backups[j].first;
    }
    EXPECT_TRUE(originalKept) << "no backup holds the file as it was before the first run";
    // The second and third runs found the new content in place: they backed up nothing.
    if (rerunsWriteTheSame) {
        EXPECT_EQ(backups.size(), 1u) << "a file that held the new content already was backed up again";
    }
    expectNoTemporaryNames(dir, c.target);
}

INSTANTIATE_TEST_SUITE_P(NodeEveryCommand, Backup, testing::ValuesIn(ordinaryRows()), RowName());

// Twelve repacks of twelve texts over one save: the save is the last, and NAME.bak to NAME.bak.9
// hold the ten saves before it, latest first; the first save, the eleventh state back, is dropped.
TEST(BackupChain, KeepsTheTenStatesBeforeTheLast) {
    ScratchDir dir;
    auto text = [](int i) { return counters(std::to_string(i), std::to_string(100 + i), std::to_string(7 * i)); };
    for (int i = 1; i <= 12; ++i) {
        writeFile(dir / "game.sav.xml", text(i));
        expectRun(runBinary({"game.sav.xml"}), "Repacked save to game.sav\n", {"game.sav.xml", std::to_string(i)});
    }
    EXPECT_EQ(readFile(dir / "game.sav"), pcSave(text(12)));
    const auto backups = backupsOf(dir.path(), "game.sav");
    ASSERT_EQ(backups.size(), 10u);
    for (int age = 0; age < 10; ++age)
        EXPECT_EQ(backups[std::size_t(age)].second, pcSave(text(11 - age))) << backups[std::size_t(age)].first;
    EXPECT_FALSE(fs::exists(dir / "game.sav.bak.10"));
    expectNoTemporaryNames(dir, "game.sav");
    EXPECT_EQ(dir.snapshot().size(), 12u); // the text, the save and its ten backups
}

// A rerun over a text longer than the pieces it is compared in, which holds the new content already:
// every piece is compared with its own, and nothing is backed up or written.
TEST(BackupChain, ARerunOverALongUnchangedTextAddsNoBackup) {
    ScratchDir dir;
    const std::string text = gameText(700000);
    writeFile(dir / "game.sav", pcSave(text));
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        expectRun(runBinary({"game.sav"}), "Unpacked save to game.sav.xml\n", {"game.sav"});
        EXPECT_EQ(readFile(dir / "game.sav.xml"), toBytes(text));
    }
    EXPECT_FALSE(fs::exists(dir / "game.sav.xml.bak")) << "a text that held the new content already was backed up";
}

// A file the player may read but not write (no write permission; on Windows, the read-only
// attribute): read as any other, and a command that would write it back gets the open-for-writing
// line and changes nothing.
struct ReadOnlyInput {
    const char* name;
    const char* command;  // the ordinary row that runs
    const char* readOnly; // its input that cannot be written
};

void PrintTo(const ReadOnlyInput& row, std::ostream* os) { *os << row.name; }

const ReadOnlyInput kReadOnlyInputs[] = {
    {"unpack_reads_its_save", "unpack", "game.sav"},
    {"convert_reads_its_console_save", "convert", "KV_Savedata"},
    {"reset_refuses_its_save", "reset", "game.sav"},
    {"repack_over_its_own_text_refuses_it", "repack_over_its_own_text", "slot.dat"},
    {"convert_refuses_its_pc_save", "convert", "KVTV.sav"},
};

// Makes `path` read-only to its owner; true when done.
bool makeReadOnly(const fs::path& path) {
#ifdef _WIN32
    return SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY) != 0;
#else
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, ec);
    return !ec;
#endif
}

// Gives the owner back the right to write `path`.
void makeWritable(const fs::path& path) {
#ifdef _WIN32
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
#else
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, ec);
#endif
}

class ReadOnly : public testing::TestWithParam<ReadOnlyInput> {};

TEST_P(ReadOnly, IsReadAndNeverWritten) {
    const ReadOnlyInput& row = GetParam();
    const CommandRow& c = ordinaryRow(row.command);
    ScratchDir dir;
    writeAll(dir.path(), c.files());
    const fs::path path = dir / row.readOnly;
    ASSERT_TRUE(makeReadOnly(path));
    const bool written = c.target == row.readOnly;
    if (written && std::ofstream(path, std::ios::binary | std::ios::app)) {
        makeWritable(path);
        GTEST_SKIP() << kRootWritesAnyway;
    }
    const auto before = dir.snapshot();
    const BinaryRun run = runBinary(c.args);
    makeWritable(path); // so that the folder can be removed
    if (written) {
        expectRun(run, line::cannotOpenForWriting(row.readOnly), c.args);
        EXPECT_TRUE(dir.snapshot() == before) << "a file changed";
    } else {
        expectRun(run, c.success, c.args);
        EXPECT_EQ(readFile(dir / c.target), c.written());
        EXPECT_EQ(readFile(path), c.files().at(row.readOnly));
    }
    expectNoTemporaryNames(dir, c.target);
}

INSTANTIATE_TEST_SUITE_P(Inputs, ReadOnly, testing::ValuesIn(kReadOnlyInputs), RowName());

// The commands whose target need not exist: a file that did not exist gets no backup.
class NoBackup : public testing::TestWithParam<CommandRow> {};

// A file that did not exist gets no backup.
TEST_P(NoBackup, IsMadeForANewFile) {
    const CommandRow& c = GetParam();
    const Files inputs = c.files();
    ScratchDir dir;
    writeAll(dir.path(), inputs);
#ifndef _WIN32
    // A new file gets 0666 less the umask, as any program's new file: 0644 here, not the 0600 of a backup.
    const mode_t umaskBefore = ::umask(022);
#endif
    const BinaryRun run = runBinary(c.args);
#ifndef _WIN32
    ::umask(umaskBefore);
    EXPECT_EQ(fs::status(dir / c.target).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
#endif
    expectRun(run, c.success, c.args);
    EXPECT_EQ(readFile(dir / c.target), c.written());
    EXPECT_FALSE(fs::exists(dir / (c.target + ".bak")));
    EXPECT_EQ(dir.snapshot().size(), inputs.size() + 1);
    expectNoTemporaryNames(dir, c.target);
}

INSTANTIATE_TEST_SUITE_P(NodeNewTarget, NoBackup, testing::ValuesIn(ordinaryRows(true)), RowName());

// Ways a backup cannot be made. Each returns an empty string once set up, or why it cannot be.
struct Obstacle {
    const char* name;
    std::string (*setUp)(const ScratchDir& dir, const std::string& target);
};

void PrintTo(const Obstacle& obstacle, std::ostream* os) { *os << obstacle.name; }

#ifndef _WIN32
// True when `path` can still be opened for writing: permissions do not bind this process (root).
bool writableAnyway(const fs::path& path) {
    std::ofstream probe(path, std::ios::binary | std::ios::app);
    return bool(probe);
}
#endif

const Obstacle kObstacles[] = {
    {"backup_name_is_a_folder",
     [](const ScratchDir& dir, const std::string& target) {
         writeFile(dir / (target + ".bak"), "an older backup");
         fs::create_directory(dir / (target + ".bak.1"));
         writeFile(dir / (target + ".bak.1") / "inside", "kept");
         return std::string();
     }},
    {"backup_is_the_file_itself_under_a_second_name",
     [](const ScratchDir& dir, const std::string& target) {
         std::error_code ec;
         fs::create_hard_link(dir / target, dir / (target + ".bak"), ec);
         return ec ? "no hard links here: " + ec.message() : std::string();
     }},
    {"older_backup_is_a_symlink_to_the_file_itself",
     [](const ScratchDir& dir, const std::string& target) {
         writeFile(dir / (target + ".bak"), "an older backup");
         std::error_code ec;
         fs::create_symlink(target, dir / (target + ".bak.3"), ec);
         return ec ? noSymbolicLink(ec) : std::string();
     }},
#ifndef _WIN32
    {"folder_takes_no_new_files",
     [](const ScratchDir& dir, const std::string& target) {
         writeFile(dir / (target + ".bak"), "an older backup");
         fs::permissions(dir.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                         fs::perm_options::remove);
         if (!writableAnyway(dir / "probe"))
             return std::string();
         fs::remove(dir / "probe");
         return std::string(kRootWritesAnyway);
     }},
#endif
};

class BackupFailing : public testing::TestWithParam<std::tuple<CommandRow, Obstacle>> {};

TEST_P(BackupFailing, ChangesNothingAndSaysSoInOneLine) {
    const auto& [c, obstacle] = GetParam();
    ScratchDir dir;
    writeAll(dir.path(), c.files());
    if (!c.targetIsInput())
        writeFile(dir / c.target, junk("the player's edited file\n", 3000));
    const std::string skip = obstacle.setUp(dir, c.target);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    const auto before = dir.snapshot();
    const BinaryRun run = runBinary(c.args);
    fs::permissions(dir.path(), fs::perms::owner_all, fs::perm_options::add); // so that it can be removed
    expectRun(run, line::cannotBackUp(c.target), c.args);
    EXPECT_TRUE(dir.snapshot() == before) << "a file changed";
    expectNoTemporaryNames(dir, c.target);
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, BackupFailing,
                         testing::Combine(testing::ValuesIn(ordinaryRows()), testing::ValuesIn(kObstacles)), RowName());
} // namespace
