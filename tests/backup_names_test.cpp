// What stands at the backup names and the tool's working names before a run, through the built
// executable: links at a backup name are moved and never written through, a NAME.bak counts as the
// backup only when it is the save's own, and only the tool's own leftovers are removed.
#include "every_command.h"
#include "held_lock.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using namespace kvtest;
namespace fs = std::filesystem;

// The input of a command that is not its target: the file a link at the backup name must not reach.
std::string otherInput(const CommandRow& c) {
    for (const auto& [name, bytes] : c.files())
        if (name != c.target)
            return name;
    return "";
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
    for (const CommandRow& c : ordinaryRows())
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
        GTEST_SKIP() << (row.symbolic ? noSymbolicLink(ec) : "no hard links here: " + ec.message());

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

// What a run killed at work leaves under the tool's working names is cleared by the next run that
// writes the file, whatever the command (a run that makes the file anew meets only the new file's
// working name): a new file or backup begun is removed, the oldest backup on its way out put back
// in the chain or dropped. Files of the player's under names a player might choose for backups of
// their own are never touched.
class Leftovers : public testing::TestWithParam<CommandRow> {};

TEST_P(Leftovers, AreRemovedByTheNextRunAndThePlayersOwnNamesAreNot) {
    const CommandRow& c = GetParam();
    ScratchDir dir;
    writeAll(dir.path(), c.files());
    const bool existed = c.targetIsInput();
    const Bytes previous = existed ? readFile(dir / c.target) : Bytes();
    const Files own{{c.target + ".bak.old", toBytes("mine, kept by hand")},
                    {c.target + ".bak.new", toBytes("mine too")},
                    {c.target + ".old", toBytes("and this")},
                    {c.target + "~", toBytes("an editor's backup")}};
    writeAll(dir.path(), own);
    // A new file's run meets only the new file's working name; one over a file meets all three.
    for (const char* ending : kWorkingEndings)
        if (existed || std::string_view(ending) == "~kvnew")
            writeFile(dir / (c.target + ending), junk("left by a killed run\n", 600));
    expectRun(runBinary(c.args), c.success, c.args);
    for (const auto& [name, bytes] : own)
        EXPECT_EQ(readFile(dir / name), bytes) << name;
    EXPECT_EQ(readFile(dir / c.target), c.written());
    if (existed) {
        EXPECT_EQ(readFile(dir / (c.target + ".bak")), previous);
    }
    expectNoTemporaryNames(dir, c.target);
}

INSTANTIATE_TEST_SUITE_P(NodeEveryCommand, Leftovers, testing::ValuesIn(ordinaryRows()), RowName());

// At a working name, anything the tool cannot tell for its own leftover is left alone: a link, a
// file of two names, another user's file, a file another run holds locked. The backup that needs the
// name is not made, or the new file is not begun: one line, nothing changed.
struct OddLeftover {
    const char* name;
    const char* ending; // the working name
    // Puts it at `path`, beside the player's notes.txt; returns why it cannot be here, or "".
    std::string (*plant)(const ScratchDir& dir, const fs::path& path);
    bool locked = false; // held locked by another run while the tool runs
};

void PrintTo(const OddLeftover& row, std::ostream* os) { *os << row.name; }

std::string symlinkToNotes(const ScratchDir&, const fs::path& path) {
    std::error_code ec;
    fs::create_symlink("notes.txt", path, ec);
    return ec ? noSymbolicLink(ec) : "";
}

std::string hardLinkToNotes(const ScratchDir& dir, const fs::path& path) {
    std::error_code ec;
    fs::create_hard_link(dir / "notes.txt", path, ec);
    return ec ? "no hard links here: " + ec.message() : "";
}

std::string anotherUsersFile(const ScratchDir&, const fs::path& path) {
    writeFile(path, junk("another user's file\n", 600));
#ifdef _WIN32
    return "a test on Windows cannot make a file of another user; the Linux suite runs this row as root";
#else
    if (::geteuid() != 0)
        return "only root can give a file away";
    return ::chown(path.c_str(), 65534, 65534) == 0 ? "" : "chown failed";
#endif
}

std::string lockedFile(const ScratchDir&, const fs::path& path) {
    writeFile(path, junk("a file another run is writing\n", 600));
    return "";
}

// Links, which hold for the node-run tool too.
const OddLeftover kOddLinkLeftovers[] = {
    {"symlink_at_the_new_backups_name", "~kvbak", symlinkToNotes},
    {"hard_link_at_the_new_backups_name", "~kvbak", hardLinkToNotes},
    {"symlink_at_the_oldest_backups_name", "~kvold", symlinkToNotes},
    {"hard_link_at_the_oldest_backups_name", "~kvold", hardLinkToNotes},
    {"symlink_at_the_new_files_name", "~kvnew", symlinkToNotes},
    {"hard_link_at_the_new_files_name", "~kvnew", hardLinkToNotes},
};

// Another user's files and other runs' locks, native facts.
const OddLeftover kOddLeftovers[] = {
    {"another_users_file_at_the_new_backups_name", "~kvbak", anotherUsersFile},
    {"locked_file_at_the_new_backups_name", "~kvbak", lockedFile, true},
    {"another_users_file_at_the_oldest_backups_name", "~kvold", anotherUsersFile},
    {"locked_file_at_the_oldest_backups_name", "~kvold", lockedFile, true},
    // A new file's name: a locked file there is another run making the same file, which is waited for.
    {"another_users_file_at_the_new_files_name", "~kvnew", anotherUsersFile},
};

class OddLeftoverAt : public testing::TestWithParam<OddLeftover> {};

TEST_P(OddLeftoverAt, IsLeftAloneAndNothingChanges) {
    const OddLeftover& row = GetParam();
    // A new file's name matters where the target is new: an unpack; a backup's where it exists: a reset.
    const bool newFile = std::string_view(row.ending) == "~kvnew";
    const CommandRow& c = ordinaryRow(newFile ? "unpack" : "reset");
    ScratchDir dir;
    writeAll(dir.path(), c.files());
    writeFile(dir / "notes.txt", "the player's notes");
    const fs::path path = dir / (c.target + row.ending);
    const std::string skip = row.plant(dir, path);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    const auto before = dir.snapshot();
    std::optional<HeldLock> lock;
    if (row.locked) {
        lock.emplace(path);
        ASSERT_TRUE(lock->held());
    }
    const BinaryRun run = runBinary(c.args);
    lock.reset();
    expectRun(run, newFile ? line::cannotOpenForWriting(c.target) : line::cannotBackUp(c.target), c.args);
    EXPECT_TRUE(dir.snapshot() == before) << "a file changed";
    EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << "what stood at " << path << " was removed";
}

INSTANTIATE_TEST_SUITE_P(NodeRows, OddLeftoverAt, testing::ValuesIn(kOddLinkLeftovers), RowName());
INSTANTIATE_TEST_SUITE_P(Rows, OddLeftoverAt, testing::ValuesIn(kOddLeftovers), RowName());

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
         return ec ? noSymbolicLink(ec) : std::string();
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
    const Bytes save = consoleSave(ordinaryText());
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

    EXPECT_EQ(readFile(dir / "game.sav"), pcSave(ordinaryZeroedText()));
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

INSTANTIATE_TEST_SUITE_P(NodeRows, ExistingBackup, testing::ValuesIn(kAtBackup), RowName());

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
    const Bytes save = consoleSave(ordinaryText());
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
        GTEST_SKIP() << noSymbolicLink(ec);
    const std::string movedTo = row.at == ".bak" ? ".bak.1" : ".bak.2";

    expectRun(runBinary({"-reset", "game.sav"}), "Successfully reset online pawn data in game.sav\n",
              {"-reset", "game.sav"});

    EXPECT_EQ(readFile(dir / "game.sav"), pcSave(ordinaryZeroedText()));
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

INSTANTIATE_TEST_SUITE_P(NodeRows, OddLinkAtBackup, testing::ValuesIn(kOddLinks), RowName());

// What a stopped run left at NAME~kvold, met by a run whose content is unchanged: with all ten chain
// names taken it is an eleventh state and goes; with a chain name free (an undo that stopped, each
// backup after NAME.bak.8 one name older, the oldest as NAME~kvold) it is one of the ten and moves
// back into the chain, the others back to their names. No state of the ten is deleted, and a folder
// of the player's at a chain name is never moved: then everything stays where it stands.
enum class Chain { Full, NameFree, NameFreeBeforeAFolder };

struct SetAside {
    const char* name;
    Chain chain;
};

void PrintTo(const SetAside& row, std::ostream* os) { *os << row.name; }

class OldestSetAside : public testing::TestWithParam<SetAside> {};

TEST_P(OldestSetAside, IsClearedByAnUnchangedRun) {
    const SetAside& row = GetParam();
    const CommandRow& c = ordinaryRow("reset");
    ScratchDir dir;
    writeAll(dir.path(), c.files());
    writeFile(dir / c.target, c.written()); // reset already: the run changes nothing
    std::vector<Bytes> states;
    for (std::size_t age = 0; age < 10; ++age)
        states.push_back(junk("backup " + std::to_string(age) + "\n", 300 + age));
    for (std::size_t age = 0; age < (row.chain == Chain::Full ? 10 : 8); ++age)
        writeFile(dir / backupName(c.target, age), states[age]);
    const fs::path oldest = dir / (c.target + "~kvold");
    switch (row.chain) {
    case Chain::Full:
        writeFile(oldest, junk("an eleventh state\n", 400));
        break;
    case Chain::NameFree:
        writeFile(dir / backupName(c.target, 9), states[8]);
        writeFile(oldest, states[9]);
        break;
    case Chain::NameFreeBeforeAFolder:
        fs::create_directory(dir / backupName(c.target, 9));
        writeFile(dir / backupName(c.target, 9) / "the player's", states[8]);
        writeFile(oldest, states[9]);
        break;
    }
    const auto before = dir.snapshot();

    expectRun(runBinary(c.args), c.success, c.args);

    if (row.chain == Chain::NameFreeBeforeAFolder) {
        EXPECT_TRUE(dir.snapshot() == before) << "a file moved";
        EXPECT_TRUE(fs::is_directory(dir / backupName(c.target, 9)));
        return;
    }
    EXPECT_EQ(readFile(dir / c.target), c.written());
    for (std::size_t age = 0; age < 10; ++age) {
        EXPECT_EQ(readFile(dir / backupName(c.target, age)), states[age]) << backupName(c.target, age);
    }
    expectNoTemporaryNames(dir, c.target);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OldestSetAside,
    testing::Values(SetAside{"full_chain", Chain::Full}, SetAside{"chain_with_a_name_free", Chain::NameFree},
                    SetAside{"chain_with_a_name_free_before_a_folder", Chain::NameFreeBeforeAFolder}),
    RowName());

#ifndef _WIN32
// A symbolic link at the name a command opens, in a sticky folder that everyone may write to (a shared
// or temporary folder), reaching the player's own file in a folder of theirs: followed as the kernel's
// fs.protected_symlinks rule would, whatever that setting is on the machine, only when the link is the
// player's or the folder owner's. Another user's link is refused with the command's line for the
// open, and neither the file it reaches nor the shared folder changes.
struct PlantedLink {
    const char* name;
    const Command* command;
    std::string link;                                // the name in the shared folder the command opens
    std::optional<uid_t> linkOwner;                  // another user's (nobody's), or none: the player's own
    bool folderOwnedByTheLinksOwner;                 // the shared folder is the link owner's
    std::string (*refused)(const std::string& name); // the line of a refused open, or null: followed
};

void PrintTo(const PlantedLink& row, std::ostream* os) { *os << row.name; }

constexpr uid_t kNobody = 65534;

const PlantedLink kPlantedLinks[] = {
    {"unpack_to_anothers_link", &kUnpack, "game.sav.xml", kNobody, false, line::cannotOpenForWriting},
    {"repack_to_anothers_link", &kRepack, "game.sav", kNobody, false, line::cannotOpenForWriting},
    {"reset_through_anothers_link", &kReset, "game.sav", kNobody, false, line::cannotOpenForReading},
    {"unpack_to_the_players_own_link", &kUnpack, "game.sav.xml", std::nullopt, false, nullptr},
    {"repack_to_the_folder_owners_link", &kRepack, "game.sav", kNobody, true, nullptr},
};

class LinkInASharedFolder : public testing::TestWithParam<PlantedLink> {};

TEST_P(LinkInASharedFolder, IsFollowedOnlyWhenThePlayersOrTheFolderOwners) {
    const PlantedLink& row = GetParam();
    if (row.linkOwner && ::geteuid() != 0)
        GTEST_SKIP() << "a link owned by another user can be made by root alone";
    ScratchDir dir;
    fs::create_directories(dir / "shared");
    fs::create_directories(dir / "mine");
    ASSERT_EQ(::chmod((dir / "shared").c_str(), 01777), 0);
    // The command's input in the shared folder, and the player's own file that the link reaches.
    const std::string input = row.command->args.back();
    if (input != row.link)
        writeFile(dir / "shared" / input, input == "game.sav" ? pcSave(ordinaryText()) : toBytes(ordinaryText()));
    const Bytes players = row.link == "game.sav" ? pcSave("<class>the player's own save</class>\n")
                                                 : toBytes("<class>the player's own text</class>\n");
    writeFile(dir / "mine" / "precious", players);
    fs::create_symlink(fs::canonical(dir / "mine") / "precious", dir / "shared" / row.link);
    if (row.linkOwner) {
        ASSERT_EQ(::lchown((dir / "shared" / row.link).c_str(), *row.linkOwner, *row.linkOwner), 0);
    }
    if (row.folderOwnedByTheLinksOwner) {
        ASSERT_EQ(::chown((dir / "shared").c_str(), *row.linkOwner, *row.linkOwner), 0);
    }
    std::vector<std::string> args = row.command->args;
    args.back() = "shared/" + input;
    const std::string target = "shared/" + row.command->target;
    const auto before = dir.snapshot();

    const BinaryRun run = runBinary(args);

    if (row.refused) {
        expectRun(run, row.refused("shared/" + row.link), args);
        EXPECT_TRUE(dir.snapshot() == before) << "a file changed";
    } else {
        expectRun(run, row.command->success.substr(0, row.command->success.rfind(' ') + 1) + target + "\n", args);
        EXPECT_NE(readFile(dir / "mine" / "precious"), players) << "the link was not followed";
        EXPECT_EQ(readFile(dir / (target + ".bak")), players);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, LinkInASharedFolder, testing::ValuesIn(kPlantedLinks), RowName());
#endif
} // namespace
