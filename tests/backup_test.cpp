// The backups each command makes before it overwrites a file, through the built executable: NAME.bak
// holds the previous bytes and the older backups move one step older, the new file is what the
// command writes anyway, links at a backup name are moved and never written through, a backup that
// cannot be made leaves every file as it was, and a run waits for another that holds the file.
#include "every_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <thread>
#include <tuple>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using namespace kvtest;
namespace fs = std::filesystem;

std::string counters(const std::string& favorite, const std::string& borrow, const std::string& lent) {
    return "<class type=\"cSaveData\">\n\t<u32 name=\"mFavoritePawnNum\" value=\"" + favorite +
           "\"/>\n\t<u32 name=\"mBorrowPawnNum\" value=\"" + borrow + "\"/>\n\t<u32 name=\"mLentPawnNum\" value=\"" +
           lent + "\"/>\n</class>\n";
}

const std::string kGameText = gameText();
const std::string kZeroedText = counters("0", "00", "0");
const std::string kConverted = kZeroedText.substr(0, kZeroedText.size() - 9) + kSteamLine + "\n</class>\n";

// Bytes a text-mode write or a partial copy would spoil: line ends, zero bytes, high bytes.
Bytes junk(std::string_view tag, std::size_t size) {
    Bytes bytes = toBytes(tag);
    for (std::size_t i = 0; bytes.size() < size; ++i)
        bytes.push_back(std::uint8_t("\r\n\0\xff\x1a"[i % 5] + i / 5));
    return bytes;
}

// Each command over its ordinary scenario, with what it writes.
const CommandRow kCommands[] = {
    {kUnpack, "unpack",
     [] {
         return Files{{"game.sav", pcSave(kGameText)}};
     },
     [] { return toBytes(kGameText); }},
    {kRepack, "repack",
     [] {
         return Files{{"game.sav.xml", toBytes(kGameText)}};
     },
     [] { return pcSave(kGameText); }},
    {kRepackInPlace, "repack_over_its_own_text",
     [] {
         return Files{{"slot.dat", toBytes(kGameText)}};
     },
     [] { return pcSave(kGameText); }},
    {kReset, "reset",
     [] {
         return Files{{"game.sav", consoleSave(kGameText)}};
     },
     [] { return pcSave(kZeroedText); }},
    {kConvert, "convert",
     [] {
         return Files{{"KV_Savedata", consoleSave(kGameText)}, {"KVTV.sav", pcSave(kAccountText)}};
     },
     [] { return pcSave(kConverted); }},
};

// The rows; with `newTargetsOnly`, only the commands whose target need not exist.
std::vector<CommandRow> commandRows(bool newTargetsOnly = false) {
    std::vector<CommandRow> rows;
    for (const CommandRow& c : kCommands)
        if (!newTargetsOnly || !c.targetIsInput())
            rows.push_back(c);
    return rows;
}

void expectRun(const BinaryRun& run, const std::string& printed, const std::vector<std::string>& args) {
    EXPECT_EQ(run.out, consoleText(printed)) << describeArgs(args);
    EXPECT_EQ(run.err, "") << describeArgs(args);
    EXPECT_EQ(run.exitStatus, 1) << describeArgs(args);
}

// The tool's working names beside a file: a new file, a new backup and the oldest backup while it works.
const char* const kWorkingEndings[] = {"~kvnew", "~kvbak", "~kvold"};

// Expects that none of the tool's working names is left.
void expectNoTemporaryNames(const ScratchDir& dir, const std::string& target) {
    for (const char* ending : kWorkingEndings)
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / (target + ending)))) << target << ending << " is left";
}

// The input of a command that is not its target: the file a link at the backup name must not reach.
std::string otherInput(const CommandRow& c) {
    for (const auto& [name, bytes] : c.files())
        if (name != c.target)
            return name;
    return "";
}

// The permissions of the file overwritten in the tests of permissions (0640).
constexpr fs::perms kSaveMode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;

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

INSTANTIATE_TEST_SUITE_P(EveryCommand, Backup, testing::ValuesIn(commandRows()), RowName());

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

// A link standing at NAME.bak: moved to NAME.bak.1 as the link it is, the file it reaches (an
// unrelated one, the command's own input, or a copy of the file the command writes, which holds the
// very bytes a backup would) unchanged, and NAME.bak a new file of its own. A file with a second name
// is no backup, even with the right bytes: a write under the other name would change it.
enum class Reached { Notes, Input, CopyOfTarget };

struct LinkAtBackup {
    std::string name; // the command, the kind of link and what it reaches
    const CommandRow* command;
    bool symbolic;
    Reached reached;
};

const char* reachedName(Reached reached) {
    switch (reached) {
    case Reached::Notes:
        return "to_notes";
    case Reached::Input:
        return "to_input";
    case Reached::CopyOfTarget:
        return "to_a_copy";
    }
    return "";
}

void PrintTo(const LinkAtBackup& row, std::ostream* os) {
    *os << row.command->name << (row.symbolic ? " symlink " : " hard link ") << reachedName(row.reached);
}

// Whether a command has an input other than its target (see otherInput), told without building its
// files: every command whose target is no input, and the conversion with its second save.
bool hasOtherInput(const CommandRow& c) { return !c.targetIsInput() || std::string_view(c.name) == "convert"; }

std::vector<LinkAtBackup> linkRows() {
    std::vector<LinkAtBackup> rows;
    for (const CommandRow& c : kCommands)
        for (bool symbolic : {true, false})
            for (Reached reached : {Reached::Notes, Reached::Input, Reached::CopyOfTarget})
                if (reached != Reached::Input || hasOtherInput(c))
                    rows.push_back(
                        {std::string(c.name) + (symbolic ? "_symlink_" : "_hardlink_") + reachedName(reached), &c,
                         symbolic, reached});
    return rows;
}

class LinkAtBackupName : public testing::TestWithParam<LinkAtBackup> {};

TEST_P(LinkAtBackupName, IsMovedAndNeverWrittenThrough) {
    const LinkAtBackup& row = GetParam();
    const CommandRow& c = *row.command;
    ScratchDir dir;
    writeAll(dir.path(), c.files());
    if (!c.targetIsInput())
        writeFile(dir / c.target, junk("the player's edited file\n", 3000));
    const Bytes previous = readFile(dir / c.target);
    writeFile(dir / "notes.txt", junk("the player's notes\n", 2000));
    writeFile(dir / "copy", previous);
    const std::string reached = row.reached == Reached::Input          ? otherInput(c)
                                : row.reached == Reached::CopyOfTarget ? "copy"
                                                                       : "notes.txt";
    const Bytes reachedBytes = readFile(dir / reached);
    std::error_code ec;
    if (row.symbolic)
        fs::create_symlink(reached, dir / (c.target + ".bak"), ec);
    else
        fs::create_hard_link(dir / reached, dir / (c.target + ".bak"), ec);
    if (ec)
        GTEST_SKIP() << "no such link here: " << ec.message();

    expectRun(runBinary(c.args), c.success, c.args);

    EXPECT_EQ(readFile(dir / reached), reachedBytes) << reached << " was written through the link";
    EXPECT_EQ(readFile(dir / c.target), c.written());
    EXPECT_EQ(readFile(dir / (c.target + ".bak")), previous);
    EXPECT_FALSE(fs::is_symlink(dir / (c.target + ".bak")));
    EXPECT_EQ(fs::hard_link_count(dir / (c.target + ".bak")), 1u);
    if (row.symbolic) {
        EXPECT_TRUE(fs::is_symlink(dir / (c.target + ".bak.1")));
        EXPECT_EQ(fs::read_symlink(dir / (c.target + ".bak.1"), ec), fs::path(reached));
    } else {
        EXPECT_TRUE(fs::equivalent(dir / (c.target + ".bak.1"), dir / reached, ec));
    }
    expectNoTemporaryNames(dir, c.target);
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, LinkAtBackupName, testing::ValuesIn(linkRows()), RowName());

// What a run killed at work leaves under the tool's working names, a new file or backup begun and
// the oldest backup on its way out, is removed by the next run on the file; files of the player's
// under names a player might choose for backups of their own are never touched.
TEST(BackupLeftovers, AreRemovedByTheNextRunAndThePlayersOwnNamesAreNot) {
    ScratchDir dir;
    const Bytes save = consoleSave(kGameText);
    writeFile(dir / "game.sav", save);
    const Files own{{"game.sav.bak.old", toBytes("mine, kept by hand")},
                    {"game.sav.bak.new", toBytes("mine too")},
                    {"game.sav.old", toBytes("and this")},
                    {"game.sav~", toBytes("an editor's backup")}};
    writeAll(dir.path(), own);
    for (const char* ending : kWorkingEndings)
        writeFile(dir / (std::string("game.sav") + ending), junk("left by a killed run\n", 600));
    expectRun(runBinary({"-reset", "game.sav"}), "Successfully reset online pawn data in game.sav\n",
              {"-reset", "game.sav"});
    for (const auto& [name, bytes] : own)
        EXPECT_EQ(readFile(dir / name), bytes) << name;
    EXPECT_EQ(readFile(dir / "game.sav.bak"), save);
    expectNoTemporaryNames(dir, "game.sav");
}

// At a working name, anything the tool cannot tell for its own leftover (a link, a file of two names)
// is left alone, and the backup that needs the name is not made: one line, nothing changed.
TEST(BackupLeftovers, OnlyTheToolsOwnAreRemoved) {
    for (const char* ending : {"~kvbak", "~kvold"}) {
        for (bool symbolic : {true, false}) {
            SCOPED_TRACE(std::string(ending) + (symbolic ? " symlink" : " hard link"));
            ScratchDir dir;
            writeFile(dir / "game.sav", consoleSave(kGameText));
            writeFile(dir / "notes.txt", "the player's notes");
            std::error_code ec;
            if (symbolic)
                fs::create_symlink("notes.txt", dir / (std::string("game.sav") + ending), ec);
            else
                fs::create_hard_link(dir / "notes.txt", dir / (std::string("game.sav") + ending), ec);
            if (ec)
                continue; // no such links here
            const auto before = dir.snapshot();
            expectRun(runBinary({"-reset", "game.sav"}),
                      "Error: Could not back up file game.sav to game.sav.bak, so it was not changed.\n",
                      {"-reset", "game.sav"});
            EXPECT_TRUE(dir.snapshot() == before) << "a file changed";
            EXPECT_TRUE(fs::exists(fs::symlink_status(dir / (std::string("game.sav") + ending))));
        }
    }
}

// What may stand at NAME.bak before a reset of a full-sized save with the save's own bytes, or
// nearly: counted as the backup (kept, nothing written or moved, given the save's permissions) only
// when it is a regular file of its own with exactly the save's bytes, of the save's owner and no more
// open than the save. Anything else moves to NAME.bak.1 as it is, and a new NAME.bak is made.
struct AtBackup {
    const char* name;
    // Puts it at NAME.bak beside game.sav (0640, `save`); returns why it cannot be here, or "".
    std::string (*plant)(const ScratchDir& dir, const Bytes& save);
    bool kept;
};

void PrintTo(const AtBackup& row, std::ostream* os) { *os << row.name; }

// Writes `bytes` at `path` as a backup of the tool's own would be, 0600: no more open than the save,
// so that only what a row means to test stands in the way.
void writeOwnMode(const fs::path& path, const Bytes& bytes) {
    writeFile(path, bytes);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

// A copy of `save` with the byte at `at` changed.
Bytes changedAt(Bytes save, std::size_t at) {
    save.at(at) ^= 0x5a;
    return save;
}

#ifndef _WIN32
std::string setMode(const fs::path& path, mode_t mode) {
    return std::string(::chmod(path.c_str(), mode) == 0 ? "" : "chmod failed");
}
#endif

const AtBackup kAtBackup[] = {
    {"the_saves_bytes_as_a_file_of_its_own",
     [](const ScratchDir& dir, const Bytes& save) {
         writeFile(dir / "game.sav.bak", save);
#ifndef _WIN32
         return setMode(dir / "game.sav.bak", 0400); // less open than the save: given its mode
#else
         return std::string();
#endif
     },
     true},
    {"the_saves_bytes_hard_linked_to_a_copy",
     [](const ScratchDir& dir, const Bytes& save) {
         writeOwnMode(dir / "copy.sav", save);
         std::error_code ec;
         fs::create_hard_link(dir / "copy.sav", dir / "game.sav.bak", ec);
         return ec ? "no hard links here: " + ec.message() : std::string();
     },
     false},
    {"a_symlink_to_a_copy",
     [](const ScratchDir& dir, const Bytes& save) {
         writeOwnMode(dir / "copy.sav", save);
         std::error_code ec;
         fs::create_symlink("copy.sav", dir / "game.sav.bak", ec);
         return ec ? "no symbolic links here: " + ec.message() : std::string();
     },
     false},
    // Past the first half of a 256 KiB piece, and the last byte of the second piece.
    {"the_same_size_differing_at_byte_200000",
     [](const ScratchDir& dir, const Bytes& save) {
         writeOwnMode(dir / "game.sav.bak", changedAt(save, 200000));
         return std::string();
     },
     false},
    {"the_same_size_differing_at_byte_524287",
     [](const ScratchDir& dir, const Bytes& save) {
         writeOwnMode(dir / "game.sav.bak", changedAt(save, 524287));
         return std::string();
     },
     false},
#ifndef _WIN32
    // Planted in a shared folder by another user, who could take it away again.
    {"the_saves_bytes_more_open_than_the_save",
     [](const ScratchDir& dir, const Bytes& save) {
         writeFile(dir / "game.sav.bak", save);
         return setMode(dir / "game.sav.bak", 0666);
     },
     false},
    {"the_saves_bytes_of_another_owner",
     [](const ScratchDir& dir, const Bytes& save) {
         writeOwnMode(dir / "game.sav.bak", save);
         if (::geteuid() != 0)
             return std::string("only root can give a file away");
         return std::string(::chown((dir / "game.sav.bak").c_str(), 65534, 65534) == 0 ? "" : "chown failed");
     },
     false},
#endif
};

class ExistingBackup : public testing::TestWithParam<AtBackup> {};

TEST_P(ExistingBackup, CountsOnlyWhenItIsTheSavesOwn) {
    const AtBackup& row = GetParam();
    ScratchDir dir;
    const Bytes save = consoleSave(kGameText);
    ASSERT_EQ(save.size(), 524288u);
    writeFile(dir / "game.sav", save);
#ifndef _WIN32
    fs::permissions(dir / "game.sav", kSaveMode);
#endif
    const std::string skip = row.plant(dir, save);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    const fs::path planted = dir / "game.sav.bak";
    const bool wasLink = fs::is_symlink(planted);
    const Bytes plantedBytes = readFile(planted);
#ifndef _WIN32
    struct stat before {};
    ASSERT_EQ(::lstat(planted.c_str(), &before), 0);
#endif

    expectRun(runBinary({"-reset", "game.sav"}), "Successfully reset online pawn data in game.sav\n",
              {"-reset", "game.sav"});

    EXPECT_EQ(readFile(dir / "game.sav"), pcSave(kZeroedText));
    EXPECT_EQ(readFile(dir / "game.sav.bak"), save);
    EXPECT_FALSE(fs::is_symlink(dir / "game.sav.bak"));
    EXPECT_EQ(fs::hard_link_count(dir / "game.sav.bak"), 1u);
#ifndef _WIN32
    struct stat after {};
    ASSERT_EQ(::lstat((dir / "game.sav.bak").c_str(), &after), 0);
    EXPECT_EQ(fs::status(dir / "game.sav.bak").permissions(), kSaveMode);
    EXPECT_EQ(after.st_uid, ::geteuid());
    EXPECT_EQ(after.st_ino == before.st_ino, row.kept) << "NAME.bak was " << (row.kept ? "not " : "") << "kept";
#endif
    if (row.kept) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "game.sav.bak.1"))) << "a backup moved";
    } else {
        EXPECT_EQ(fs::is_symlink(dir / "game.sav.bak.1"), wasLink);
        EXPECT_EQ(readFile(dir / "game.sav.bak.1"), plantedBytes) << "what stood at NAME.bak is not NAME.bak.1";
    }
    expectNoTemporaryNames(dir, "game.sav");
}

INSTANTIATE_TEST_SUITE_P(Rows, ExistingBackup, testing::ValuesIn(kAtBackup), RowName());

// Links at backup names that reach no file: a link to a folder, or to nothing at all. Each is moved
// one step older by its name, as the link it is; neither is taken for a folder in the way nor for a
// free name.
struct OddLink {
    const char* name;
    std::string at;      // the backup name it stands at
    std::string reaches; // what it points to, made (a folder) unless `dangling`
    bool dangling;
};

void PrintTo(const OddLink& row, std::ostream* os) { *os << row.name; }

const OddLink kOddLinks[] = {
    {"link_to_a_folder_at_bak", ".bak", "saves", false},
    {"link_to_a_folder_at_bak_1", ".bak.1", "saves", false},
    {"dangling_link_at_bak", ".bak", "nowhere.sav", true},
    {"dangling_link_at_bak_1", ".bak.1", "nowhere.sav", true},
};

class OddLinkAtBackup : public testing::TestWithParam<OddLink> {};

TEST_P(OddLinkAtBackup, IsMovedAsALink) {
    const OddLink& row = GetParam();
    ScratchDir dir;
    const Bytes save = consoleSave(kGameText);
    writeFile(dir / "game.sav", save);
    if (row.at != ".bak")
        writeFile(dir / "game.sav.bak", "an older backup");
    std::error_code ec;
    if (!row.dangling) {
        fs::create_directory(dir / row.reaches);
        writeFile(dir / row.reaches / "inside", "kept");
        fs::create_directory_symlink(row.reaches, dir / ("game.sav" + row.at), ec);
    } else {
        fs::create_symlink(row.reaches, dir / ("game.sav" + row.at), ec);
    }
    if (ec)
        GTEST_SKIP() << "no symbolic links here: " << ec.message();
    const std::string movedTo = row.at == ".bak" ? ".bak.1" : ".bak.2";

    expectRun(runBinary({"-reset", "game.sav"}), "Successfully reset online pawn data in game.sav\n",
              {"-reset", "game.sav"});

    EXPECT_EQ(readFile(dir / "game.sav"), pcSave(kZeroedText));
    EXPECT_EQ(readFile(dir / "game.sav.bak"), save);
    ASSERT_TRUE(fs::is_symlink(dir / ("game.sav" + movedTo))) << "the link at NAME" << row.at << " is gone";
    EXPECT_EQ(fs::read_symlink(dir / ("game.sav" + movedTo)), fs::path(row.reaches));
    if (row.at != ".bak") {
        EXPECT_EQ(readFile(dir / "game.sav.bak.1"), toBytes("an older backup"));
    }
    if (!row.dangling) {
        EXPECT_EQ(readFile(dir / row.reaches / "inside"), toBytes("kept"));
    } else {
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / row.reaches))) << "a file appeared where the link points";
    }
    expectNoTemporaryNames(dir, "game.sav");
}

INSTANTIATE_TEST_SUITE_P(Rows, OddLinkAtBackup, testing::ValuesIn(kOddLinks), RowName());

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

INSTANTIATE_TEST_SUITE_P(NewTarget, NoBackup, testing::ValuesIn(commandRows(true)), RowName());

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
         return ec ? "no symbolic links here: " + ec.message() : std::string();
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
         return std::string("read-only folders take new files here anyway");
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
    expectRun(run, "Error: Could not back up file " + c.target + " to " + c.target + ".bak, so it was not changed.\n",
              c.args);
    EXPECT_TRUE(dir.snapshot() == before) << "a file changed";
    expectNoTemporaryNames(dir, c.target);
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, BackupFailing,
                         testing::Combine(testing::ValuesIn(commandRows()), testing::ValuesIn(kObstacles)), RowName());

// A lock of a whole file, held until released: exclusive, as another run of the tool takes it to
// write, or shared, as a reader takes it.
class HeldLock {
public:
    explicit HeldLock(const fs::path& path, bool shared = false) {
#ifdef _WIN32
        handle_ =
            CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
        OVERLAPPED whole{};
        const DWORD kind = shared ? 0 : LOCKFILE_EXCLUSIVE_LOCK;
        held_ = handle_ != INVALID_HANDLE_VALUE &&
                LockFileEx(handle_, kind | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole);
#else
        fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        held_ = fd_ >= 0 && ::flock(fd_, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0;
#endif
    }
    // Writes `bytes` as the whole file under the lock, as another run does.
    bool rewrite(const Bytes& bytes) {
#ifdef _WIN32
        LARGE_INTEGER start{};
        DWORD wrote = 0;
        return SetFilePointerEx(handle_, start, nullptr, FILE_BEGIN) &&
               WriteFile(handle_, bytes.data(), DWORD(bytes.size()), &wrote, nullptr) && wrote == bytes.size() &&
               SetEndOfFile(handle_);
#else
        return ::lseek(fd_, 0, SEEK_SET) == 0 && ::write(fd_, bytes.data(), bytes.size()) == ssize_t(bytes.size()) &&
               ::ftruncate(fd_, off_t(bytes.size())) == 0;
#endif
    }
    ~HeldLock() { release(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    bool held() const { return held_; }
    void release() {
#ifdef _WIN32
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
#else
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
#endif
    }

private:
#ifdef _WIN32
    HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
    int fd_ = -1;
#endif
    bool held_ = false;
};

const CommandRow& unpackRow() { return kCommands[0]; }

// Who holds the file the run writes: another writer (an exclusive lock) or a reader (a shared one);
// a writer must wait for either.
struct LockRow {
    const char* name;
    bool shared;
};

void PrintTo(const LockRow& row, std::ostream* os) { *os << row.name; }

class LockedFile : public testing::TestWithParam<LockRow> {};

// A run that finds its file locked waits; once the lock goes within the wait, it writes as always.
TEST_P(LockedFile, IsWrittenOnceTheOtherRunLetsGo) {
    const CommandRow& c = unpackRow();
    ScratchDir dir;
    writeAll(dir.path(), c.files());
    const Bytes previous = junk("the player's edited file\n", 3000);
    writeFile(dir / c.target, previous);
    HeldLock lock(dir / c.target, GetParam().shared);
    ASSERT_TRUE(lock.held());
    std::thread releaser([&lock] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        lock.release();
    });
    const auto start = std::chrono::steady_clock::now();
    const BinaryRun run = runBinary(c.args);
    const auto took = std::chrono::steady_clock::now() - start;
    releaser.join();
    expectRun(run, c.success, c.args);
    EXPECT_GE(took, std::chrono::milliseconds(1400)) << "the run did not wait for the lock";
    EXPECT_EQ(readFile(dir / c.target), c.written());
    EXPECT_EQ(readFile(dir / (c.target + ".bak")), previous);
}

// A lock held for longer than the 10 s a run waits: one line, and no file changed.
TEST_P(LockedFile, IsRefusedAfterTenSecondsWithOneLine) {
    const CommandRow& c = unpackRow();
    ScratchDir dir;
    writeAll(dir.path(), c.files());
    writeFile(dir / c.target, junk("the player's edited file\n", 3000));
    writeFile(dir / (c.target + ".bak"), "an older backup");
    const auto before = dir.snapshot();
    HeldLock lock(dir / c.target, GetParam().shared);
    ASSERT_TRUE(lock.held());
    const auto start = std::chrono::steady_clock::now();
    const BinaryRun run = runBinary(c.args);
    const auto took = std::chrono::steady_clock::now() - start;
    lock.release();
    expectRun(run, "Error: File " + c.target + " is in use by another program, so it was not changed.\n", c.args);
    EXPECT_GE(took, std::chrono::milliseconds(9900));
    EXPECT_LT(took, std::chrono::milliseconds(20000));
    EXPECT_TRUE(dir.snapshot() == before) << "a file changed";
}

INSTANTIATE_TEST_SUITE_P(HeldBy, LockedFile, testing::Values(LockRow{"AnotherWriter", false}, LockRow{"AReader", true}),
                         RowName());
#ifndef _WIN32
// A save named by a path longer than any output buffer (2 KB of "./"), locked by another program
// for longer than a run waits, reset by a run started without standard output: the refusal's line
// is lost, and the save and every other file are as they were.
TEST(LockedFile, RefusedWithoutOutputLeavesEveryFileAsItWas) {
    ScratchDir dir;
    writeFile(dir / "game.sav", consoleSave(kGameText));
    const auto before = dir.snapshot();
    std::string path;
    for (int i = 0; i < 2016; ++i)
        path += "./";
    path += "game.sav";
    HeldLock lock(dir / "game.sav");
    ASSERT_TRUE(lock.held());
    kvsupport::RunOptions options;
    options.closedStreams[1] = true;
    const BinaryRun run = kvsupport::runProgram(toolPath(), {"-reset", path}, options);
    lock.release();
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(dir.snapshot() == before) << "a file changed";
}
#endif

// The standard streams the tool is started without: input, output, error, or all three.
struct MissingStream {
    const char* name;
    std::array<bool, 3> closed; // standard input, output and error
};

void PrintTo(const MissingStream& m, std::ostream* os) { *os << m.name; }

const MissingStream kMissingStreams[] = {{"no_input", {true, false, false}},
                                         {"no_output", {false, true, false}},
                                         {"no_error", {false, false, true}},
                                         {"none", {true, true, true}}};

#ifndef _WIN32
// What descriptor `fd` of process `pid` is open on: a path, "pipe:[N]", or "" when it is closed.
std::string openOn(long pid, int fd) {
    std::error_code ec;
    const fs::path link = fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec);
    return ec ? "" : link.string();
}

// Whether process `pid` runs the built tool and has `file` open on any descriptor (before its exec,
// the child of a fork holds the test's own descriptors).
bool holdsOpen(long pid, const fs::path& file) {
    std::error_code ec;
    if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) != fs::canonical(toolPath()))
        return false;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
        if (fs::read_symlink(entry.path(), ec) == file)
            return true;
    return false;
}
#endif

class StartedWithoutStream : public testing::TestWithParam<std::tuple<CommandRow, MissingStream>> {};

// A run started without one of its standard streams writes as any other, and no file it opens takes
// the stream's place: watched from outside while it waits for its target's lock, none of the
// process's descriptors 0, 1 and 2 is open on a file of the folder. Its lines go to the streams it
// has, and none into a file.
TEST_P(StartedWithoutStream, GetsNoFileInItsPlace) {
    const auto& [c, missing] = GetParam();
    SCOPED_TRACE(std::string(missing.name) + describeArgs(c.args));
    ScratchDir dir;
    writeAll(dir.path(), c.files());
    if (!c.targetIsInput())
        writeFile(dir / c.target, junk("the player's edited file\n", 3000));
    const Bytes previous = readFile(dir / c.target);
    kvsupport::RunOptions options;
    options.closedStreams = missing.closed;
#ifndef _WIN32
    HeldLock lock(dir / c.target);
    ASSERT_TRUE(lock.held());
    const fs::path target = fs::canonical(dir / c.target);
    bool sawTarget = false;
    std::array<std::string, 3> streams;
    options.whileRunning = [&](long pid) {
        for (int wait = 0; wait < 5000 && !sawTarget; ++wait) {
            sawTarget = holdsOpen(pid, target);
            if (!sawTarget)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (int fd = 0; fd < 3; ++fd)
            streams[std::size_t(fd)] = openOn(pid, fd);
        lock.release();
    };
#endif
    const BinaryRun run = kvsupport::runProgram(toolPath(), c.args, options);
#ifndef _WIN32
    EXPECT_TRUE(sawTarget) << "the run was not seen holding " << target;
    const std::string folder = fs::canonical(dir.path()).string() + "/";
    for (std::size_t fd = 0; fd < 3; ++fd)
        EXPECT_FALSE(streams[fd].starts_with(folder)) << "descriptor " << fd << " is open on " << streams[fd];
#endif
    EXPECT_EQ(run.out, missing.closed[1] ? "" : consoleText(c.success));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(readFile(dir / c.target), c.written());
    EXPECT_EQ(readFile(dir / (c.target + ".bak")), previous);
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, StartedWithoutStream,
                         testing::Combine(testing::ValuesIn(commandRows()), testing::ValuesIn(kMissingStreams)),
                         RowName());

// The state another run leaves in a file it holds locked while this one starts: counters other
// than those of kGameText, and another account line.
const std::string kOtherRunText = counters("44", "5", "6");
const std::string kOtherRunZeroed = counters("00", "0", "0");
const std::string kOtherSteamLine = "<u64 name=\"mSteamID\" value=\"76561190000000777\"/>";

struct LockedInput {
    const char* name;
    const char* locked;   // the input held locked by another run, for a second
    bool shared;          // a shared lock (a run that only reads) rather than an exclusive one
    Bytes (*rewritten)(); // what that run writes there under its lock; nothing for a shared lock
    bool waits;           // whether the command must wait for the lock
    std::size_t command;  // the row of kCommands that runs
    Bytes (*written)();   // what the command then writes to its target
};

void PrintTo(const LockedInput& row, std::ostream* os) { *os << row.name; }

// kCommands rows by name: 0 unpack, 1 repack, 3 reset, 4 convert.
const LockedInput kLockedInputs[] = {
    {"unpack_save", "game.sav", false, [] { return pcSave(kOtherRunText); }, true, 0,
     [] { return toBytes(kOtherRunText); }},
    {"repack_text", "game.sav.xml", false, [] { return toBytes(kOtherRunText); }, true, 1,
     [] { return pcSave(kOtherRunText); }},
    {"reset_save", "game.sav", false, [] { return consoleSave(kOtherRunText); }, true, 3,
     [] { return pcSave(kOtherRunZeroed); }},
    {"convert_pc_save", "KVTV.sav", false, [] { return pcSave("<class>\n\t" + kOtherSteamLine + "\n</class>\n"); },
     true, 4, [] { return pcSave(kZeroedText.substr(0, kZeroedText.size() - 9) + kOtherSteamLine + "\n</class>\n"); }},
    {"convert_console_save", "KV_Savedata", false, [] { return consoleSave(kOtherRunText); }, true, 4,
     [] { return pcSave(kOtherRunZeroed.substr(0, kOtherRunZeroed.size() - 9) + kSteamLine + "\n</class>\n"); }},
    // A run that reads a save shares it with another reader, and one that writes it back waits.
    {"unpack_save_read_by_another", "game.sav", true, nullptr, false, 0, [] { return toBytes(kGameText); }},
    {"reset_save_read_by_another", "game.sav", true, nullptr, true, 3, [] { return pcSave(kZeroedText); }},
};

class LockedInputs : public testing::TestWithParam<LockedInput> {};

// A file another run holds locked is read only once that run lets it go, and so with what that run
// wrote: a change made under the other run's lock is never undone by this one's write.
TEST_P(LockedInputs, AreReadOnceTheOtherRunLetsGo) {
    const LockedInput& row = GetParam();
    const CommandRow& c = kCommands[row.command];
    ScratchDir dir;
    writeAll(dir.path(), c.files());
    HeldLock lock(dir / row.locked, row.shared);
    ASSERT_TRUE(lock.held());
    // The other run writes at the end of its second, well after this one started.
    const Bytes rewritten = row.rewritten ? row.rewritten() : Bytes();
    bool rewrote = true;
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        if (row.rewritten)
            rewrote = lock.rewrite(rewritten);
        lock.release();
    });
    const auto start = std::chrono::steady_clock::now();
    const BinaryRun run = runBinary(c.args);
    const auto took = std::chrono::steady_clock::now() - start;
    releaser.join();
    ASSERT_TRUE(rewrote);
    expectRun(run, c.success, c.args);
    if (row.waits)
        EXPECT_GE(took, std::chrono::milliseconds(900)) << "the run did not wait for the lock";
    else
        EXPECT_LT(took, std::chrono::milliseconds(900)) << "the run waited for a reader";
    EXPECT_EQ(readFile(dir / c.target), row.written()) << "not what the file held once the other run let go";
}

INSTANTIATE_TEST_SUITE_P(EveryInput, LockedInputs, testing::ValuesIn(kLockedInputs), RowName());

} // namespace
