// The strace log reader of the traced runs, over hand-written logs: the calls it takes and leaves
// out, the fields the checks read, and the searches for a call and for a flush between two calls.
#include "support/trace_log.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace kvsupport;

// A log of a run in /saves, the calls expected from it, and where the searches for the changes of
// /saves/game.sav and for its flush before the rename land.
struct Snippet {
    const char* name;
    std::string log;
    std::string calls;      // the names of the calls taken, each followed by a space
    std::size_t firstWrite; // the first and last change of game.sav, or kNoCall
    std::size_t lastWrite;
    bool flushed; // whether game.sav is flushed between its last change and the first rename
};

void PrintTo(const Snippet& row, std::ostream* os) { *os << row.name; }

const std::string kOpen = "100 openat(AT_FDCWD</saves>, \"game.sav\", O_RDWR|O_CREAT, 0666) = 3</saves/game.sav>\n";
const std::string kWrite = "100 write(3</saves/game.sav>, \"<class>\\n\", 8) = 8\n";
const std::string kFlush = "100 fsync(3</saves/game.sav>) = 0\n";
const std::string kRename = "100 rename(\"game.sav~kvnew\", \"game.sav\") = 0\n";

const Snippet kSnippets[] = {
    {"writes_found_and_flushed_before_the_rename", kOpen + kWrite + kWrite + kFlush + kRename,
     "openat write write fsync rename ", 1, 2, true},
    {"no_write_of_the_file", kOpen + "100 write(4</saves/notes.txt>, \"x\", 1) = 1\n" + kFlush + kRename,
     "openat write fsync rename ", kNoCall, kNoCall, false},
    {"unfinished_and_resumed_calls_left_out",
     kOpen + "100 write(3</saves/game.sav>, \"<c>\", 3 <unfinished ...>\n101 read(0</dev/null>, \"\", 4096) = 0\n" +
         "100 <... write resumed>) = 3\n" + kFlush + kRename,
     "openat read fsync rename ", kNoCall, kNoCall, false},
    {"flush_after_the_rename", kOpen + kWrite + kRename + kFlush, "openat write rename fsync ", 1, 1, false},
    {"flush_of_another_file_only", kOpen + kWrite + "100 fsync(4</saves/notes.txt>) = 0\n" + kRename,
     "openat write fsync rename ", 1, 1, false},
    {"fdatasync_is_a_flush", kOpen + kWrite + "100 fdatasync(3</saves/game.sav>) = 0\n" + kRename,
     "openat write fdatasync rename ", 1, 1, true},
    {"lines_of_other_kinds_left_out",
     "100 +++ exited with 1 +++\n101 --- SIGCHLD {si_signo=SIGCHLD} ---\n" + kWrite + kFlush + kRename,
     "write fsync rename ", 0, 0, true},
};

class TraceLog : public testing::TestWithParam<Snippet> {};

TEST_P(TraceLog, TakesTheWholeCallsAndFindsThem) {
    const Snippet& row = GetParam();
    SCOPED_TRACE(row.log);
    const std::vector<Call> calls = parseTrace(row.log, "/saves");
    std::string names;
    for (const Call& call : calls)
        names += call.name + " ";
    EXPECT_EQ(names, row.calls);
    const CallMatch onGame = [](const Call& c) { return c.file == "/saves/game.sav"; };
    const CallMatch changesGame = [&](const Call& c) { return isChange(c) && onGame(c); };
    EXPECT_EQ(firstCall(calls, changesGame), row.firstWrite);
    EXPECT_EQ(lastCall(calls, changesGame), row.lastWrite);
    const std::size_t rename = firstCall(calls, [](const Call& c) { return c.name.starts_with("rename"); });
    ASSERT_NE(rename, kNoCall);
    EXPECT_EQ(flushedBetween(calls, onGame, row.lastWrite, rename), row.flushed);
    // A search bounded before the call it would find finds nothing.
    if (row.firstWrite != kNoCall) {
        EXPECT_EQ(firstCall(calls, changesGame, 0, row.firstWrite), kNoCall);
        EXPECT_EQ(lastCall(calls, changesGame, row.lastWrite + 1), kNoCall);
    }
}

INSTANTIATE_TEST_SUITE_P(Snippets, TraceLog, testing::ValuesIn(kSnippets), kvtest::RowName());

// Each field a check reads: the descriptor and its file, an open's name, result and O_CREAT, a
// write's bytes with strace's escapes undone, a failure, and a rename's new name and an unlink's name
// made absolute against the folder its call names or the run's own.
TEST(TraceLogFields, AreReadAsStraceShowsThem) {
    const std::vector<Call> calls = parseTrace(
        "7 openat(AT_FDCWD</saves>, \"game.sav~kvnew\", O_WRONLY|O_CREAT|O_EXCL, 0600) = 5</saves/game.sav~kvnew>\n"
        "7 openat(AT_FDCWD</saves>, \"gone.sav\", O_RDONLY) = -1 ENOENT (No such file or directory)\n"
        "7 pwrite64(5</saves/game.sav~kvnew>, \"a\\tb\\\\c\\\"d\\n\\0\\377\", 9, 0) = 9\n"
        "7 fsync(5</saves/game.sav~kvnew>) = -1 EIO (Input/output error)\n"
        "7 renameat2(AT_FDCWD</other>, \"x.sav\", AT_FDCWD</other>, \"y.sav\", RENAME_NOREPLACE) = 0\n"
        "7 rename(\"game.sav~kvnew\", \"/abs/game.sav\") = 0\n"
        "7 unlink(\"game.sav.bak\")                  = 0\n"
        "7 unlinkat(AT_FDCWD</other>, \"z.sav\", 0) = -1 EACCES (Permission denied)\n",
        "/saves");
    ASSERT_EQ(calls.size(), 8u);
    EXPECT_EQ(calls[0].made, "/saves/game.sav~kvnew");
    EXPECT_EQ(calls[0].named, "game.sav~kvnew");
    EXPECT_EQ(calls[0].fd, 5);
    EXPECT_TRUE(calls[0].creates);
    EXPECT_FALSE(calls[0].failed);
    EXPECT_FALSE(calls[1].creates);
    EXPECT_TRUE(calls[1].failed);
    EXPECT_EQ(calls[1].made, "");
    EXPECT_EQ(calls[2].fd, 5);
    EXPECT_EQ(calls[2].file, "/saves/game.sav~kvnew");
    EXPECT_EQ(calls[2].data, std::string("a\tb\\c\"d\n\0\xff", 10));
    EXPECT_TRUE(isChange(calls[2]));
    EXPECT_TRUE(isFlush(calls[3]));
    EXPECT_TRUE(calls[3].failed);
    EXPECT_EQ(calls[4].made, "/other/y.sav");
    EXPECT_EQ(calls[5].made, "/abs/game.sav");
    // A short call's result stands in a column, after spaces.
    EXPECT_EQ(calls[6].name, "unlink");
    EXPECT_EQ(calls[6].made, "/saves/game.sav.bak");
    EXPECT_FALSE(calls[6].failed);
    EXPECT_EQ(calls[7].made, "/other/z.sav");
    EXPECT_TRUE(calls[7].failed);
    const std::string lines = shown(calls, "/saves");
    EXPECT_NE(lines.find("\n  7 pwrite64(5</saves/game.sav~kvnew>"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("/other"), std::string::npos) << lines;
}

} // namespace
