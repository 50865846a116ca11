// What stands at the backup names and the tool's working names before a run, through the built
// executable: links at a backup name are moved and never written through, a NAME.bak counts as the
// backup only when it is the save's own, and only the tool's own leftovers are removed.
#include "every_command.h"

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

// What a run killed at work leaves under the tool's working names, a new file or backup begun and
// the oldest backup on its way out, is removed by the next run on the file; files of the player's
// under names a player might choose for backups of their own are never touched.
TEST(NodeBackupLeftovers, AreRemovedByTheNextRunAndThePlayersOwnNamesAreNot) {
    ScratchDir dir;
    const Bytes save = consoleSave(ordinaryText());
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
TEST(NodeBackupLeftovers, OnlyTheToolsOwnAreRemoved) {
    for (const char* ending : {"~kvbak", "~kvold"}) {
        for (bool symbolic : {true, false}) {
            SCOPED_TRACE(std::string(ending) + (symbolic ? " symlink" : " hard link"));
            ScratchDir dir;
            writeFile(dir / "game.sav", consoleSave(ordinaryText()));
            writeFile(dir / "notes.txt", "the player's notes");
            std::error_code ec;
            if (symbolic)
                fs::create_symlink("notes.txt", dir / (std::string("game.sav") + ending), ec);
            else
                fs::create_hard_link(dir / "notes.txt", dir / (std::string("game.sav") + ending), ec);
            if (ec)
                continue; // no such links here
            const auto before = dir.snapshot();
            expectRun(runBinary({"-reset", "game.sav"}), line::cannotBackUp("game.sav"), {"-reset", "game.sav"});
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
// back into the chain, the others back to their names. No state of the ten is deleted.
struct SetAside {
    const char* name;
    bool gap; // NAME.bak.8 free, as a stopped undo leaves it; else all ten taken and NAME~kvold an eleventh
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
    for (std::size_t age = 0; age < 10; ++age)
        if (!row.gap || age < 8)
            writeFile(dir / backupName(c.target, age), states[age]);
    if (row.gap) {
        writeFile(dir / backupName(c.target, 9), states[8]);
        writeFile(dir / (c.target + "~kvold"), states[9]);
    } else {
        writeFile(dir / (c.target + "~kvold"), junk("an eleventh state\n", 400));
    }

    expectRun(runBinary(c.args), c.success, c.args);

    EXPECT_EQ(readFile(dir / c.target), c.written());
    for (std::size_t age = 0; age < 10; ++age) {
        EXPECT_EQ(readFile(dir / backupName(c.target, age)), states[age]) << backupName(c.target, age);
    }
    expectNoTemporaryNames(dir, c.target);
}

INSTANTIATE_TEST_SUITE_P(Rows, OldestSetAside,
                         testing::Values(SetAside{"full_chain", false}, SetAside{"chain_with_a_name_free", true}),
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
