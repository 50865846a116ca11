// Runs that meet a file another run holds locked, through the built executable: a writer waits for
// any lock and a reader for an exclusive one, at most 10 s, and reads what the other run left.
#include "every_command.h"
#include "held_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace kvtest;
namespace fs = std::filesystem;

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
    const CommandRow& c = ordinaryRow("unpack");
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
    const CommandRow& c = ordinaryRow("unpack");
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
    expectRun(run, line::inUse(c.target), c.args);
    EXPECT_GE(took, std::chrono::milliseconds(9900));
    EXPECT_LT(took, std::chrono::milliseconds(20000));
    EXPECT_TRUE(dir.snapshot() == before) << "a file changed";
}

INSTANTIATE_TEST_SUITE_P(SlowHeldBy, LockedFile,
                         testing::Values(LockRow{"AnotherWriter", false}, LockRow{"AReader", true}), RowName());
#ifndef _WIN32
// A save named by a path longer than any output buffer (2 KB of "./"), locked by another program
// for longer than a run waits, reset by a run started without standard output: the refusal's line
// is lost, and the save and every other file are as they were.
TEST(SlowLockedFile, RefusedWithoutOutputLeavesEveryFileAsItWas) {
    ScratchDir dir;
    writeFile(dir / "game.sav", consoleSave(ordinaryText()));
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

// The state another run leaves in a file it holds locked while this one starts: counters other
// than those of ordinaryText(), and another account line.
const std::string kOtherRunText = counters("44", "5", "6");
const std::string kOtherRunZeroed = counters("00", "0", "0");
const std::string kOtherSteamLine = "<u64 name=\"mSteamID\" value=\"76561190000000777\"/>";

struct LockedInput {
    const char* name;
    const char* locked;   // the input held locked by another run, for a second
    bool shared;          // a shared lock (a run that only reads) rather than an exclusive one
    Bytes (*rewritten)(); // what that run writes there under its lock; nothing for a shared lock
    bool waits;           // whether the command must wait for the lock
    const char* command;  // the ordinary row that runs, by name
    Bytes (*written)();   // what the command then writes to its target
};

void PrintTo(const LockedInput& row, std::ostream* os) { *os << row.name; }

const LockedInput kLockedInputs[] = {
    {"unpack_save", "game.sav", false, [] { return pcSave(kOtherRunText); }, true, "unpack",
     [] { return toBytes(kOtherRunText); }},
    {"repack_text", "game.sav.xml", false, [] { return toBytes(kOtherRunText); }, true, "repack",
     [] { return pcSave(kOtherRunText); }},
    {"reset_save", "game.sav", false, [] { return consoleSave(kOtherRunText); }, true, "reset",
     [] { return pcSave(kOtherRunZeroed); }},
    {"convert_pc_save", "KVTV.sav", false, [] { return pcSave("<class>\n\t" + kOtherSteamLine + "\n</class>\n"); },
     true, "convert",
     [] {
         return pcSave(ordinaryZeroedText().substr(0, ordinaryZeroedText().size() - 9) + kOtherSteamLine +
                       "\n</class>\n");
     }},
    {"convert_console_save", "KV_Savedata", false, [] { return consoleSave(kOtherRunText); }, true, "convert",
     [] { return pcSave(kOtherRunZeroed.substr(0, kOtherRunZeroed.size() - 9) + kSteamLine + "\n</class>\n"); }},
    // A run that only reads a file shares it with another reader, and one that writes it back waits.
    {"unpack_save_read_by_another", "game.sav", true, nullptr, false, "unpack", [] { return toBytes(ordinaryText()); }},
    {"repack_text_read_by_another", "game.sav.xml", true, nullptr, false, "repack",
     [] { return pcSave(ordinaryText()); }},
    {"convert_console_save_read_by_another", "KV_Savedata", true, nullptr, false, "convert",
     [] { return pcSave(ordinaryConvertedText()); }},
    {"reset_save_read_by_another", "game.sav", true, nullptr, true, "reset",
     [] { return pcSave(ordinaryZeroedText()); }},
};

class LockedInputs : public testing::TestWithParam<LockedInput> {};

// A file another run holds locked is read only once that run lets it go, and so with what that run
// wrote: a change made under the other run's lock is never undone by this one's write.
TEST_P(LockedInputs, AreReadOnceTheOtherRunLetsGo) {
    const LockedInput& row = GetParam();
    const CommandRow& c = ordinaryRow(row.command);
    ScratchDir dir;
    writeAll(dir.path(), c.files());
    HeldLock lock(dir / row.locked, row.shared);
    ASSERT_TRUE(lock.held());
    if (!row.waits) {
        // Held for the whole run, longer than a run waits: a run that waited would give up with
        // the in-use line.
        const BinaryRun run = runBinary(c.args);
        lock.release();
        expectRun(run, c.success, c.args);
        EXPECT_EQ(readFile(dir / c.target), row.written());
        return;
    }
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
    EXPECT_GE(took, std::chrono::milliseconds(900)) << "the run did not wait for the lock";
    EXPECT_EQ(readFile(dir / c.target), row.written()) << "not what the file held once the other run let go";
}

INSTANTIATE_TEST_SUITE_P(SlowEveryInput, LockedInputs, testing::ValuesIn(kLockedInputs), RowName());

// Another run making the same new file holds it locked under its working name until it is whole
// and in place: this run waits for it, then backs up what that run put there and writes over it.
// Neither run's work is lost, and the other run's file is never cut short by this one's create.
TEST(SlowLockedFile, ANewFileAnotherRunIsMakingIsWaitedForThenBackedUp) {
    const CommandRow& c = ordinaryRow("unpack");
    ScratchDir dir;
    writeAll(dir.path(), c.files());
    const Bytes theirs = junk("the other run's text\n", 3000);
    const fs::path making = dir / (c.target + "~kvnew");
    writeFile(making, theirs);
    HeldLock lock(making);
    ASSERT_TRUE(lock.held());
    std::error_code moved;
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        fs::rename(making, dir / c.target, moved);
        lock.release();
    });
    const BinaryRun run = runBinary(c.args);
    other.join();
    ASSERT_FALSE(moved) << moved.message();
    expectRun(run, c.success, c.args);
    EXPECT_EQ(readFile(dir / c.target), c.written());
    EXPECT_EQ(readFile(dir / (c.target + ".bak")), theirs) << "the other run's file is not the backup";
    expectNoTemporaryNames(dir, c.target);
}

} // namespace
