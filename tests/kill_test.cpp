// The tool killed at random moments while it overwrites a file, many times over: after every kill
// the file is its old or its new self, or else a backup holds the old bytes, and every backup is a
// whole earlier state. A save is never lost. And runs at the same time on one file take turns.
#ifndef _WIN32

#include "child_run.h"
#include "every_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>

namespace {

using namespace kvtest;
namespace fs = std::filesystem;

constexpr int kKillsPerCommand = 100;

// The full-sized text, about 400 KB, so that kills land in every step of a write; made once and
// only by a test that runs.
const std::string& text() {
    static const std::string text = gameText(400000);
    return text;
}

const Bytes& oldSave() {
    static const Bytes save = pcSave("<class>\n\t<u32 name=\"mOldGame\" value=\"1\"/>\n</class>\n");
    return save;
}

// Each row's `backups`: a stale NAME.bak (1), all ten, or none (a row's files may hold its own).
const CommandRow kCommands[] = {
    {kReset, "reset",
     [] {
         return Files{{"game.sav", pcSave(text())}};
     }},
    {kRepack, "repack",
     [] {
         return Files{{"game.sav.xml", toBytes(text())}, {"game.sav", oldSave()}};
     }},
    {kUnpack, "unpack",
     [] {
         return Files{{"game.sav", pcSave(text())}, {"game.sav.xml", toBytes("<class>edited by hand</class>\n")}};
     }},
    {kConvert, "convert",
     [] {
         return Files{{"KV_Savedata", consoleSave(text())}, {"KVTV.sav", pcSave(kAccountText)}};
     }},
    // All ten backups there: the oldest must outlast every moment before the new save is on disk.
    {kReset, "reset_over_a_full_chain",
     [] {
         return Files{{"game.sav", pcSave(text())}};
     },
     nullptr, 10},
    // As a run killed after its backups moved leaves it: NAME.bak holds the save already, and the
    // oldest of the ten waits as NAME~kvold. It must outlast every moment before the new save is on disk.
    {kReset, "reset_over_a_full_chain_its_oldest_set_aside",
     [] {
         Files files{{"game.sav", pcSave(text())}, {"game.sav.bak", pcSave(text())}};
         for (std::size_t age = 1; age < 10; ++age)
             files[backupName("game.sav", age)] = toBytes("backup " + std::to_string(age) + " of a full chain");
         files["game.sav~kvold"] = toBytes("the oldest of a full chain, set aside");
         return files;
     },
     nullptr, 0},
    // A new file: after a kill it is whole or absent, never empty or cut short.
    {kUnpack, "unpack_to_a_new_file",
     [] {
         return Files{{"game.sav", pcSave(text())}};
     },
     nullptr, 0},
};

const std::string kStaleBackup = "a stale backup of another day";

// The backups a run starts with: one stale backup that the run must replace before it may count, or
// a full chain of ten, each of bytes of its own.
Files backupsBefore(const CommandRow& c) {
    Files backups;
    for (std::size_t age = 0; age < c.backups; ++age)
        backups[backupName(c.target, age)] =
            toBytes(c.backups == 1 ? kStaleBackup : "backup " + std::to_string(age) + " of a full chain");
    return backups;
}

// Every earlier state of the target a run starts with, by name: the backups made before it, and
// those among the row's own files (NAME~kvold included).
Files earlierStates(const CommandRow& c, const Files& files) {
    Files earlier = backupsBefore(c);
    for (const auto& [name, bytes] : files)
        if (name != c.target && name.starts_with(c.target) &&
            (name == c.target + "~kvold" || name.substr(c.target.size()).starts_with(".bak")))
            earlier[name] = bytes;
    return earlier;
}

// Sets the folder to the command's files and its backups.
void prepare(const ScratchDir& dir, const CommandRow& c, const Files& files) {
    for (const auto& entry : fs::directory_iterator(dir.path()))
        fs::remove_all(entry.path());
    for (const auto& [name, bytes] : files)
        writeFile(dir / name, bytes);
    for (const auto& [name, bytes] : backupsBefore(c))
        writeFile(dir / name, bytes);
}

// The bytes of `name` among `files`, or nothing when the command makes it anew.
std::optional<Bytes> fileIn(const Files& files, const std::string& name) {
    const auto found = files.find(name);
    return found == files.end() ? std::nullopt : std::optional<Bytes>(found->second);
}

std::optional<Bytes> fileIfAny(const fs::path& path) {
    if (!fs::exists(path))
        return std::nullopt;
    return readFile(path);
}

// How the kills of one command fell: the old file left with no backup of it yet, the old file left
// and backed up, the new one, or the old one only in a backup.
struct Tally {
    int untouched = 0, backedUp = 0, done = 0, backupOnly = 0;

    // Counts one kill's outcome; false, with why in `fault`, when the file is neither old nor new and
    // no backup is the old one (a save lost), a backup is no whole earlier state, an earlier backup
    // went before the new file was whole, or a new file is there but not whole.
    bool count(const ScratchDir& dir, const CommandRow& c, const Files& before, const std::optional<Bytes>& old,
               const Bytes& fresh, std::string& fault) {
        // Each earlier backup's bytes, and whether some backup still holds them.
        std::vector<std::pair<Bytes, bool>> kept;
        for (const auto& [name, bytes] : before)
            if (bytes != old) // a NAME.bak that holds the file as it is counts as the old file's backup
                kept.emplace_back(bytes, false);
        auto earlier = [&](const Bytes& bytes) {
            return std::find_if(kept.begin(), kept.end(), [&](const auto& entry) { return entry.first == bytes; });
        };
        bool oldInBackup = false;
        // NAME~kvbak, a backup while it is written, is none of them.
        for (const auto& [backup, bytes] : backupsOf(dir.path(), c.target)) {
            if (bytes == old)
                oldInBackup = true;
            else if (earlier(bytes) != kept.end())
                earlier(bytes)->second = true;
            else {
                fault = backup + " is no earlier state";
                return false;
            }
        }
        const std::optional<Bytes> now = fileIfAny(dir / c.target);
        // Until the new file is whole, no earlier state may go; after, the oldest of a full chain may.
        if (now != fresh && before.size() > 1)
            for (const auto& [bytes, there] : kept)
                if (!there) {
                    fault = "a backup of the chain is gone, and " + c.target + " is not the new file";
                    return false;
                }
        if (now == old)
            ++(oldInBackup ? backedUp : untouched);
        else if (now == fresh)
            ++done;
        else if (oldInBackup)
            ++backupOnly;
        else {
            fault = old ? c.target + " is neither old nor new, and no backup is the old one"
                        : c.target + " is there, but not whole";
            return false;
        }
        return true;
    }
};

class KilledWhileWriting : public testing::TestWithParam<CommandRow> {};

TEST_P(KilledWhileWriting, NeverLosesBothTheFileAndItsBackup) {
    const CommandRow& c = GetParam();
    const Files files = c.files();
    const std::optional<Bytes> old = fileIn(files, c.target);
    const Files earlier = earlierStates(c, files);
    ScratchDir dir;

    // One run to the end gives the new content and how long a run takes.
    prepare(dir, c, files);
    const auto start = std::chrono::steady_clock::now();
    const ChildRun whole = runChild(c.args);
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_EQ(whole.exitStatus, 1);
    const Bytes fresh = readFile(dir / c.target);
    ASSERT_NE(fresh, old);

    std::mt19937 rng(11);
    std::uniform_int_distribution<long long> moment(0, took.count() * 5 / 4);
    Tally tally;
    int lost = 0;
    for (int i = 0; i < kKillsPerCommand; ++i) {
        prepare(dir, c, files);
        ChildOptions options;
        options.killAfter = std::chrono::microseconds(moment(rng));
        const ChildRun run = runChild(c.args, options);
        std::string fault;
        if (!tally.count(dir, c, earlier, old, fresh, fault)) {
            ++lost;
            ADD_FAILURE() << c.name << " killed after " << options.killAfter->count() << " us (signal " << run.signal
                          << "): " << fault;
        }
    }
    // How the kills fell, for the record: before the write, after it, and in the middle of it.
    std::printf("%s: a run takes %lld us; of %d kills, %d left the old file, %d the old file backed up, %d the new "
                "one, %d the old one only in a backup, %d lost it\n",
                c.name, static_cast<long long>(took.count()), kKillsPerCommand, tally.untouched, tally.backedUp,
                tally.done, tally.backupOnly, lost);
}

// Every moment between two system calls, rather than random ones: the tool is stopped on entry to
// and exit from each call in turn and killed there, from its first call to its last.
TEST_P(KilledWhileWriting, AtEverySystemCallNeverLosesBothTheFileAndItsBackup) {
    const CommandRow& c = GetParam();
    const Files files = c.files();
    const std::optional<Bytes> old = fileIn(files, c.target);
    const Files earlier = earlierStates(c, files);
    ScratchDir dir;
    prepare(dir, c, files);
    const TracedRun whole = runChildKilledAtStop(c.args, -1);
    if (!whole.traced)
        GTEST_SKIP() << "the test cannot trace its child here";
    ASSERT_FALSE(whole.killed);
    const Bytes fresh = readFile(dir / c.target);
    ASSERT_NE(fresh, old);

    Tally tally;
    for (int stop = 0; stop < whole.stops; ++stop) {
        prepare(dir, c, files);
        if (!runChildKilledAtStop(c.args, stop).killed) {
            // This run made fewer system calls than the first (a sanitizer runtime varies them) and ended.
            EXPECT_EQ(fileIfAny(dir / c.target), fresh) << c.name << " ran to its end before system-call stop " << stop;
            continue;
        }
        std::string fault;
        if (!tally.count(dir, c, earlier, old, fresh, fault))
            ADD_FAILURE() << c.name << " killed at system-call stop " << stop << " of " << whole.stops << ": " << fault;
    }
    if (old) {
        EXPECT_GT(tally.backedUp + tally.backupOnly, 0) << "no kill fell between the backup and the end of the write";
    }
    std::printf("%s: %d system-call stops; killed at each, %d left the old file, %d the old file backed up, %d the new "
                "one, %d the old one only in a backup\n",
                c.name, whole.stops, tally.untouched, tally.backedUp, tally.done, tally.backupOnly);
}

INSTANTIATE_TEST_SUITE_P(SlowEveryCommand, KilledWhileWriting, testing::ValuesIn(kCommands), RowName());

// Four resets of one save at once, round after round: the runs take turns, so the save ends reset
// and every backup is a whole earlier state (the save before, or the save reset), the first among them.
TEST(SlowConcurrentResets, LeaveTheSaveAndEveryBackupWhole) {
    constexpr int kRounds = 50, kRuns = 4;
    const CommandRow& c = kCommands[0];
    ASSERT_STREQ(c.name, "reset");
    const Files files = c.files();
    const Bytes& old = files.at(c.target);
    ScratchDir dir;
    prepare(dir, c, files);
    ASSERT_EQ(runChild(c.args).exitStatus, 1);
    const Bytes reset = readFile(dir / c.target);
    ASSERT_NE(reset, old);
    int chained = 0; // rounds that left two backups: one run's reset save backed up by another's
    for (int round = 0; round < kRounds; ++round) {
        prepare(dir, c, files);
        fs::remove(dir / (c.target + ".bak"));
        std::vector<pid_t> runs;
        for (int i = 0; i < kRuns; ++i)
            runs.push_back(startChild(c.args));
        for (pid_t run : runs) {
            int status = 0;
            ::waitpid(run, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "round " << round;
        }
        EXPECT_EQ(readFile(dir / c.target), reset) << "round " << round;
        const auto backups = backupsOf(dir.path(), c.target);
        ASSERT_FALSE(backups.empty()) << "round " << round;
        EXPECT_EQ(backups.back().second, old) << "round " << round << ": the oldest backup is not the save before";
        for (const auto& [backup, bytes] : backups) {
            EXPECT_TRUE(bytes == old || bytes == reset)
                << "round " << round << ": " << backup << " holds " << bytes.size() << " bytes of no earlier state";
        }
        EXPECT_FALSE(fs::exists(dir / (c.target + "~kvbak"))) << "round " << round;
        chained += backups.size() > 1;
    }
    std::printf("%d rounds of %d resets at once: every backup whole; %d rounds left a backup of a reset save too\n",
                kRounds, kRuns, chained);
}

} // namespace

#endif
