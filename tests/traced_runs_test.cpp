// Runs of the tool traced by strace (Linux). The flushes that let a write survive a power cut come in
// the order that keeps a save: the backup and its folder are on disk before the target changes, the
// target is on disk before the success line, and an undone write is on disk before its error line.
// strace also makes flushes fail on purpose, for the undo and its lines, and holds an open back
// while the test puts something else at the name.
#ifdef __linux__

#include "every_command.h"
#include "support/trace_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace kvtest;
using kvsupport::Call;
using kvsupport::firstCall;
using kvsupport::flushedBetween;
using kvsupport::isChange;
using kvsupport::isFlush;
using kvsupport::kNoCall;
using kvsupport::lastCall;
using kvsupport::parseTrace;
using kvsupport::shown;
namespace fs = std::filesystem;

// A traced run: what the tool printed, and its calls.
struct Traced {
    kvsupport::ToolRun run;
    std::vector<Call> calls;
    bool traced = false;
};

// Runs the tool with `args` in the current folder under strace, with the faults `injected` (strace
// -e inject= expressions); a run still going after `deadline` is killed.
Traced traceTool(const fs::path& folder, const std::vector<std::string>& args,
                 const std::vector<std::string>& injected = {},
                 std::chrono::milliseconds deadline = std::chrono::milliseconds(60000)) {
    const kvsupport::TempFolder logs("kvsavetool-trace");
    const fs::path log = logs / "trace.log";
    std::vector<std::string> words{"-f",
                                   "-y",
                                   "-qq",
                                   "-s",
                                   "512",
                                   "-o",
                                   log.string(),
                                   "-e",
                                   "trace=openat,read,pread64,lseek,write,pwrite64,writev,ftruncate,fsync,fdatasync,"
                                   "fchmod,flock,close,rename,renameat,renameat2,unlink,unlinkat"};
    for (const std::string& inject : injected)
        words.insert(words.end(), {"-e", "inject=" + inject});
    // LeakSanitizer cannot work under a tracer: a sanitizer build's tool is traced without it.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    words.insert(words.end(), {"-E", std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") + ":detect_leaks=0"});
    words.push_back(toolPath().string());
    words.insert(words.end(), args.begin(), args.end());
    Traced traced;
    kvsupport::RunOptions options;
    options.deadline = deadline;
    traced.run = kvsupport::runProgram("strace", words, options);
    const std::optional<Bytes> bytes = kvsupport::readFile(log);
    traced.traced = bytes && !bytes->empty();
    if (traced.traced)
        traced.calls = parseTrace(toString(*bytes), folder);
    return traced;
}

const char* const kNoStrace = "strace cannot trace the tool here (CI installs it)";

const std::string kPrevious = "<class>the player's own edit</class>\n";

const CommandRow kWrites[] = {
    {kReset, "reset",
     [] {
         return Files{{"game.sav", pcSave(gameText())}};
     }},
    {kRepack, "repack_over_a_save",
     [] {
         return Files{{"game.sav.xml", toBytes(gameText())}, {"game.sav", pcSave(kPrevious)}};
     }},
    {kUnpack, "unpack_over_a_text",
     [] {
         return Files{{"game.sav", pcSave(gameText())}, {"game.sav.xml", toBytes(kPrevious)}};
     }},
    {kConvert, "convert",
     [] {
         return Files{{"KV_Savedata", consoleSave(kPawnText)}, {"KVTV.sav", pcSave(kAccountText)}};
     }},
    {kUnpack, "unpack_to_a_new_file",
     [] {
         return Files{{"game.sav", pcSave(gameText())}};
     }},
    {kRepack, "repack_to_a_new_file",
     [] {
         return Files{{"game.sav.xml", toBytes(gameText())}};
     }},
};

// A run of one row in a fresh folder: the files, their names as the trace shows them.
class Setting {
public:
    explicit Setting(const CommandRow& row) : files_(row.files()) {
        for (const auto& [name, bytes] : files_)
            writeFile(dir_ / name, bytes);
        folder_ = fs::canonical(dir_.path());
        target_ = (folder_ / row.target).string();
        backup_ = target_ + ".bak";
    }
    const fs::path& folder() const { return folder_; }
    const std::string& target() const { return target_; }
    const std::string& backup() const { return backup_; }
    bool targetExisted(const CommandRow& row) const { return files_.count(row.target) != 0; }
    const Bytes& previous(const CommandRow& row) const { return files_.at(row.target); }
    fs::path operator/(const std::string& name) const { return dir_ / name; }

private:
    Files files_;
    ScratchDir dir_;
    fs::path folder_;
    std::string target_, backup_;
};

// A call on the backup: NAME.bak, or the new backup under its working name before it moves there.
bool onBackup(const Call& call, const std::string& backup) {
    return call.file == backup || call.file == backup.substr(0, backup.size() - 4) + "~kvbak";
}

// A call on the target: by its name, or a new file under its working name before it is put there.
bool onTarget(const Call& call, const std::string& target) {
    return call.file == target || call.file == target + "~kvnew";
}

class Durability : public testing::TestWithParam<CommandRow> {};

// The order that keeps a save through a power cut at any moment: the previous content is on disk
// under the backup's name, with the name itself, before the first byte of the target changes; the
// new content is on disk before the tool says it is done.
TEST_P(Durability, BackupAndFolderFlushedBeforeTheTargetChangesAndTheTargetBeforeTheSuccessLine) {
    const CommandRow& row = GetParam();
    const Setting s(row);
    const Traced traced = traceTool(s.folder(), row.args);
    if (!traced.traced)
        GTEST_SKIP() << kNoStrace << ": " << traced.run.err;
    EXPECT_EQ(traced.run.out, row.success);
    const std::vector<Call>& calls = traced.calls;
    const std::string trace = shown(calls, s.folder());

    const std::size_t firstChange =
        firstCall(calls, [&](const Call& c) { return isChange(c) && onTarget(c, s.target()); });
    const std::size_t success =
        firstCall(calls, [&](const Call& c) { return c.name == "write" && c.data == row.success; });
    ASSERT_NE(firstChange, kNoCall) << "the target is never written" << trace;
    ASSERT_NE(success, kNoCall) << "no success line" << trace;

    if (s.targetExisted(row)) {
        const std::size_t backupWritten = lastCall(
            calls, [&](const Call& c) { return isChange(c) && onBackup(c, s.backup()); }, 0, firstChange);
        ASSERT_NE(backupWritten, kNoCall) << "no backup written before the target changes" << trace;
        EXPECT_TRUE(flushedBetween(
            calls, [&](const Call& c) { return onBackup(c, s.backup()); }, backupWritten, firstChange))
            << "the backup is not flushed before the target changes" << trace;
        // The backup's name is new: the folder that holds it is flushed after the name is made.
        const std::size_t named = lastCall(
            calls,
            [&](const Call& c) {
                return (c.creates || c.name.starts_with("rename")) && c.made.starts_with(s.backup());
            },
            0, firstChange);
        ASSERT_NE(named, kNoCall) << "the backup is no new file" << trace;
        EXPECT_TRUE(flushedBetween(
            calls, [&](const Call& c) { return c.file == s.folder().string(); }, named, firstChange))
            << "the folder of the new backup is not flushed before the target changes" << trace;
    } else {
        // Made whole under its working name, created there anew, then put at its name.
        const std::size_t created =
            firstCall(calls, [&](const Call& c) { return c.creates && c.made == s.target() + "~kvnew"; });
        ASSERT_NE(created, kNoCall) << "the new file is not made under its working name" << trace;
        EXPECT_EQ(firstCall(calls, [&](const Call& c) { return c.creates && c.made == s.target(); }), kNoCall)
            << "the new file is created at its name, where a kill would leave it half written" << trace;
        const std::size_t placed = firstCall(
            calls, [&](const Call& c) { return c.name.starts_with("rename") && c.made == s.target(); }, created);
        ASSERT_NE(placed, kNoCall) << "the new file is never put at its name" << trace;
        EXPECT_EQ(firstCall(
                      calls, [&](const Call& c) { return isChange(c) && onTarget(c, s.target()); }, placed),
                  kNoCall)
            << "the new file changes after it is put at its name" << trace;
        EXPECT_TRUE(flushedBetween(
            calls, [&](const Call& c) { return c.file == s.folder().string(); }, placed, success))
            << "the folder of the new file is not flushed before the success line" << trace;
    }
    const std::size_t lastChange =
        lastCall(calls, [&](const Call& c) { return isChange(c) && onTarget(c, s.target()); });
    EXPECT_TRUE(flushedBetween(
        calls, [&](const Call& c) { return onTarget(c, s.target()); }, lastChange, success))
        << "the target is not flushed between its last change and the success line" << trace;
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, Durability, testing::ValuesIn(kWrites), RowName());

bool isRead(const Call& call) { return call.name == "read" || call.name == "pread64"; }

// A file the command reads is locked before its first byte is read, through the descriptor it is
// read with, so that no other run changes it between the read and this run's write; a file the
// command writes back over is written through that same descriptor, never closed in between, so
// that the lock is never let go between the read and the write.
TEST_P(Durability, EachFileIsLockedBeforeItIsReadAndHeldUntilItIsWritten) {
    const CommandRow& row = GetParam();
    const Setting s(row);
    const Traced traced = traceTool(s.folder(), row.args);
    if (!traced.traced)
        GTEST_SKIP() << kNoStrace << ": " << traced.run.err;
    EXPECT_EQ(traced.run.out, row.success);
    const std::vector<Call>& calls = traced.calls;
    const std::string trace = shown(calls, s.folder());

    for (const auto& [name, bytes] : row.files()) {
        const std::string path = (s.folder() / name).string();
        std::map<int, bool> locked; // the descriptors open on the file, and whether each is locked
        std::size_t reads = 0, unlocked = 0;
        for (const Call& c : calls) {
            if (c.name == "openat" && c.made == path && !c.failed)
                locked[c.fd] = false;
            else if (c.name == "flock" && c.file == path && !c.failed)
                locked[c.fd] = true;
            else if (c.name == "close" && c.file == path)
                locked.erase(c.fd);
            else if (isRead(c) && c.file == path) {
                ++reads;
                unlocked += !locked[c.fd];
            }
        }
        EXPECT_GT(reads, 0u) << name << " is never read" << trace;
        EXPECT_EQ(unlocked, 0u) << name << " is read " << unlocked << " times through a descriptor not locked" << trace;
    }

    if (!row.targetIsInput())
        return;
    const std::size_t firstRead = firstCall(calls, [&](const Call& c) { return isRead(c) && c.file == s.target(); });
    ASSERT_NE(firstRead, kNoCall) << trace;
    const int fd = calls[firstRead].fd;
    const std::size_t firstChange =
        firstCall(calls, [&](const Call& c) { return isChange(c) && c.file == s.target(); });
    ASSERT_NE(firstChange, kNoCall) << trace;
    EXPECT_EQ(calls[firstChange].fd, fd) << "written through another descriptor than the one it was read with" << trace;
    EXPECT_EQ(firstCall(
                  calls, [&](const Call& c) { return c.name == "close" && c.fd == fd; }, firstRead, firstChange),
              kNoCall)
        << "closed, and so unlocked, between the read and the write" << trace;
}

// Which of the run's flushes (counted from 1) is the target's own after its first change.
std::size_t targetFlushNumber(const std::vector<Call>& calls, const std::string& target) {
    std::size_t number = 0;
    bool changed = false;
    for (const Call& call : calls) {
        changed = changed || (isChange(call) && onTarget(call, target));
        if (isFlush(call)) {
            ++number;
            if (changed && onTarget(call, target))
                return number;
        }
    }
    return 0;
}

class FailedFlush : public testing::TestWithParam<CommandRow> {};

// When the flush of the new content fails, the previous content is written back and flushed before
// the error line; when every flush from then on fails, the line names the backup that holds it.
// A file that did not exist is removed again.
TEST_P(FailedFlush, IsUndoneAndTheUndoFlushedOrTheBackupNamed) {
    const CommandRow& row = GetParam();
    std::size_t number = 0;
    {
        const Setting clean(row);
        const Traced traced = traceTool(clean.folder(), row.args);
        if (!traced.traced)
            GTEST_SKIP() << kNoStrace << ": " << traced.run.err;
        number = targetFlushNumber(traced.calls, clean.target());
        ASSERT_GT(number, 0u) << "the target is never flushed" << shown(traced.calls, clean.folder());
    }
    const std::string cannotWrite = "Error: Could not write file " + row.target + ".\n";

    // The one flush fails: the undo's own flush must succeed and come before the line.
    {
        const Setting s(row);
        const Traced traced = traceTool(s.folder(), row.args, {"fsync:error=EIO:when=" + std::to_string(number)});
        const std::vector<Call>& calls = traced.calls;
        const std::string trace = shown(calls, s.folder());
        EXPECT_EQ(traced.run.out, cannotWrite) << trace;
        if (s.targetExisted(row)) {
            EXPECT_EQ(readFile(s / row.target), s.previous(row)) << "the previous content is not back";
            const std::size_t failed =
                firstCall(calls, [&](const Call& c) { return isFlush(c) && c.failed && onTarget(c, s.target()); });
            const std::size_t line =
                firstCall(calls, [&](const Call& c) { return c.name == "write" && c.data == cannotWrite; });
            ASSERT_NE(failed, kNoCall) << trace;
            ASSERT_NE(line, kNoCall) << trace;
            const std::size_t undone = lastCall(
                calls, [&](const Call& c) { return isChange(c) && c.file == s.target(); }, failed, line);
            ASSERT_NE(undone, kNoCall) << "nothing written back" << trace;
            EXPECT_TRUE(flushedBetween(
                calls, [&](const Call& c) { return !c.failed && c.file == s.target(); }, undone, line))
                << "the undone write is not flushed before the error line" << trace;
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(s / row.target))) << "the incomplete file is left";
            EXPECT_FALSE(fs::exists(fs::symlink_status(s / (row.target + "~kvnew")))) << "the incomplete file is left";
        }
    }

    // Every flush from that one on fails: the previous content cannot be put back for sure, and the
    // line says where it is; a new file that cannot be removed is named as such.
    {
        const Setting s(row);
        const bool existed = s.targetExisted(row);
        const Traced traced =
            existed ? traceTool(s.folder(), row.args, {"fsync:error=EIO:when=" + std::to_string(number) + "+"})
                    : traceTool(s.folder(), row.args,
                                {"fsync:error=EIO:when=" + std::to_string(number), "unlink,unlinkat:error=EACCES"});
        const std::string expected =
            existed ? "Error: Could not write file " + row.target +
                          ", nor put its previous content back: that content is in " + row.target + ".bak.\n"
                    : "Error: Could not write file " + row.target + ", nor remove the incomplete file.\n";
        EXPECT_EQ(traced.run.out, expected) << shown(traced.calls, s.folder());
        if (existed) {
            EXPECT_EQ(readFile(s / (row.target + ".bak")), s.previous(row)) << "the backup does not hold it";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, FailedFlush, testing::ValuesIn(kWrites), RowName());

std::string checkFaultedRun(const std::string& target, const std::string& success, const Files& before,
                            const Bytes& fresh, const std::string& out, const Files& after);

// As checkFaultedRun, for a run whose line could not be printed (its writes failing too): the files
// must stand as one of the lines would have said.
std::string checkSilentRun(const std::string& target, const std::string& success, const Files& before,
                           const Bytes& fresh, const Files& after) {
    if (after == before)
        return "";
    const std::string lines[] = {success, "Error: Could not write file " + target +
                                              ", nor put its previous content back: that content is in " + target +
                                              ".bak.\n"};
    for (const std::string& line : lines)
        if (checkFaultedRun(target, success, before, fresh, line, after).empty())
            return "";
    return "no line was printed, and the files are not as any line would say";
}

// Checks one run that met faults: it says it succeeded, and the save is new, NAME.bak the previous
// content and every backup one step older; or its line says where the previous content and the
// backups are, and they are there; or (any other line) every file is as it was. Returns what is
// wrong, or "".
std::string checkFaultedRun(const std::string& target, const std::string& success, const Files& before,
                            const Bytes& fresh, const std::string& out, const Files& after) {
    const bool existed = before.count(target) != 0;
    std::size_t backups = 0;
    while (backups < 10 && before.count(backupName(target, backups)))
        ++backups;
    auto at = [&](const std::string& name) -> std::optional<Bytes> {
        const auto found = after.find(name);
        return found == after.end() ? std::nullopt : std::optional<Bytes>(found->second);
    };
    // Where a backup of age `age` stands once it moved one name older.
    auto olderName = [&](std::size_t age) { return age + 1 < 10 ? backupName(target, age + 1) : target + "~kvold"; };
    // The backups from age `from` on each one name older, those before as they were (and, with
    // `dropped`, the oldest of a full chain gone); true when so.
    auto shiftedFrom = [&](std::size_t from, bool dropped = false) {
        for (std::size_t age = 0; age < backups; ++age)
            if (!(dropped && age == 9) &&
                at(age < from ? backupName(target, age) : olderName(age)) != before.at(backupName(target, age)))
                return false;
        return true;
    };
    const std::string previousKept = "Error: Could not write file " + target +
                                     ", nor put its previous content back: that content is in " + target + ".bak.\n";
    const std::string backupStopped =
        "Error: Could not back up file " + target + ", so it was not changed, but could not move its backups back: ";
    const std::string writeStopped =
        "Error: Could not write file " + target + "; its previous content is back, but not all its backups: ";
    if (out.empty())
        return checkSilentRun(target, success, before, fresh, after);
    if (out == success) {
        if (at(target) != fresh)
            return "it succeeded, but the file does not hold the new content";
        if (!existed)
            return after.size() == before.size() + 1 ? "" : "it succeeded, but other files changed";
        if (at(backupName(target, 0)) != before.at(target))
            return "it succeeded, but NAME.bak does not hold the previous content";
        if (!shiftedFrom(0, true))
            return "it succeeded, but the backups are not each one step older";
        return at(target + "~kvold") ? "it succeeded, but the oldest backup is left under its working name" : "";
    }
    if (out == previousKept) {
        if (at(backupName(target, 0)) != before.at(target))
            return "it says NAME.bak holds the previous content, but it does not";
        return shiftedFrom(0) ? "" : "the backups are not each one step older";
    }
    for (const std::string* stopped : {&backupStopped, &writeStopped}) {
        if (!out.starts_with(*stopped))
            continue;
        if (at(target) != before.at(target))
            return "it says the file holds its previous content, but it does not";
        const std::string moved = out.substr(stopped->size(), out.find(' ', stopped->size()) - stopped->size());
        std::size_t from = 0;
        while (from < backups && backupName(target, from) != moved)
            ++from;
        if (from == backups)
            return "it names " + moved + ", no backup that was there";
        const std::string oldest = backups == 10 ? ", the oldest as " + target + "~kvold.\n" : ".\n";
        if (!out.ends_with(" and those older each stand one name older" + oldest))
            return "its line is not as expected";
        const std::optional<Bytes> left = at(backupName(target, from));
        // NAME.bak may still hold the new backup of the content that is back.
        if (left && !(from == 0 && stopped == &writeStopped && left == before.at(target)))
            return moved + " is not free";
        return shiftedFrom(from) ? "" : "the backups do not stand as it says";
    }
    if (after != before)
        return "a file changed, and the line does not say so";
    return "";
}

// Runs whose system calls fail on purpose, one kind at a time: each call of the kind in turn fails
// alone, then with the next call of its kind failing too (a move and the move that would undo it,
// say), then with every later one failing as well. Over a full chain of backups, a part of one, and
// a new file.
// The backups NAME.bak to NAME.bak.(count - 1) of `target`, each of bytes of its own.
Files withBackups(Files files, const std::string& target, std::size_t count) {
    for (std::size_t age = 0; age < count; ++age)
        files[backupName(target, age)] = toBytes("<class>backup " + std::to_string(age) + " of the chain</class>\n");
    return files;
}

const CommandRow kSweeps[] = {
    {kReset, "reset_over_a_full_chain",
     [] {
         return withBackups({{"game.sav", pcSave(gameText())}}, "game.sav", 10);
     }},
    {kUnpack, "unpack_over_a_text_with_three_backups",
     [] {
         return withBackups({{"game.sav", pcSave(gameText())}, {"game.sav.xml", toBytes(kPrevious)}}, "game.sav.xml",
                            3);
     }},
    {kUnpack, "unpack_to_a_new_file",
     [] {
         return Files{{"game.sav", pcSave(gameText())}};
     }},
};

class FaultsInEveryCall : public testing::TestWithParam<CommandRow> {};

TEST_P(FaultsInEveryCall, LeaveEveryFileAsItWasOrTheLineSaysWhereItIs) {
    const CommandRow& row = GetParam();
    const Files files = row.files();
    // For each kind of call, which of its calls in a clean run (counted from 1) are the tool's own
    // on the folder's files or its output: the others (the loader's, a sanitizer runtime's) are
    // left to succeed.
    std::map<std::string, std::vector<int>> ours;
    Bytes fresh;
    {
        ScratchDir dir;
        for (const auto& [name, bytes] : files)
            writeFile(dir / name, bytes);
        const fs::path folder = fs::canonical(dir.path());
        const Traced clean = traceTool(folder, row.args);
        if (!clean.traced)
            GTEST_SKIP() << kNoStrace << ": " << clean.run.err;
        ASSERT_EQ(clean.run.out, row.success);
        fresh = readFile(dir / row.target);
        std::map<std::string, int> seen;
        for (const Call& call : clean.calls) {
            const int number = ++seen[call.name];
            if (call.file.starts_with(folder.string()) || call.made.starts_with(folder.string()) ||
                call.line.find("(1<") != std::string::npos)
                ours[call.name].push_back(number);
        }
    }
    const std::pair<const char*, const char*> kinds[] = {
        {"openat", "EACCES"}, {"read", "EIO"},      {"lseek", "EIO"},    {"write", "EIO"},
        {"ftruncate", "EIO"}, {"fsync", "EIO"},     {"fchmod", "EPERM"}, {"flock", "ENOLCK"},
        {"rename", "EIO"},    {"renameat2", "EIO"}, {"unlink", "EIO"},   {"unlinkat", "EIO"},
    };
    int runs = 0;
    for (const auto& [call, error] : kinds) {
        const std::vector<int>& numbers = ours[call];
        for (std::size_t i = 0; i < numbers.size(); ++i) {
            const std::string when = std::to_string(numbers[i]);
            // Alone; with the next of its kind on the files (strace's first..last+step); and with every
            // later one, when all later ones are the tool's own.
            std::vector<std::string> whens{when};
            if (i + 1 < numbers.size())
                whens.push_back(when + ".." + std::to_string(numbers[i + 1]) + "+" +
                                std::to_string(numbers[i + 1] - numbers[i]));
            if (numbers.back() - numbers[i] == int(numbers.size() - 1 - i) && i + 1 < numbers.size())
                whens.push_back(when + "+");
            for (const std::string& which : whens) {
                ScratchDir dir;
                for (const auto& [name, bytes] : files)
                    writeFile(dir / name, bytes);
                const std::string inject = std::string(call) + ":error=" + error + ":when=" + which;
                const Traced traced = traceTool(fs::canonical(dir.path()), row.args, {inject});
                ++runs;
                const std::string fault =
                    checkFaultedRun(row.target, row.success, files, fresh, traced.run.out, filesIn(dir.path()));
                EXPECT_EQ(fault, "") << inject << ": " << describeText(traced.run.out);
                // Once a fault changed the tool's path, a later number may fall on a sanitizer
                // runtime's own call, which ends the run its own way; the files are checked all the same.
                const bool runtimeEnded = traced.run.err.find("Sanitizer") != std::string::npos;
                EXPECT_TRUE(traced.run.exitStatus == 1 || runtimeEnded) << inject << ": " << traced.run.err;
            }
        }
    }
    std::printf("%s: %d runs with failing calls\n", row.name, runs);
}

INSTANTIATE_TEST_SUITE_P(Chains, FaultsInEveryCall, testing::ValuesIn(kSweeps), RowName());

// A run over a file that holds the new content already writes nothing, and still flushes the file
// before it says it is done: the content may have come from a run cut off before its flush.
TEST(UnchangedRerun, FlushesTheFileBeforeTheSuccessLine) {
    const CommandRow& row = kWrites[0];
    const Setting s(row);
    ASSERT_EQ(traceTool(s.folder(), row.args).run.out, row.success);
    const Files before = filesIn(s.folder());
    const Traced traced = traceTool(s.folder(), row.args);
    if (!traced.traced)
        GTEST_SKIP() << kNoStrace;
    const std::string trace = shown(traced.calls, s.folder());
    EXPECT_EQ(traced.run.out, row.success) << trace;
    EXPECT_TRUE(filesIn(s.folder()) == before) << "a file changed" << trace;
    const std::size_t success =
        firstCall(traced.calls, [&](const Call& c) { return c.name == "write" && c.data == row.success; });
    ASSERT_NE(success, kNoCall) << trace;
    EXPECT_TRUE(flushedBetween(
        traced.calls, [&](const Call& c) { return c.file == s.target(); }, 0, success))
        << "the file is not flushed before the success line" << trace;
    EXPECT_EQ(firstCall(traced.calls, [&](const Call& c) { return isChange(c) && c.file.starts_with(s.target()); }),
              kNoCall)
        << "something was written" << trace;
}

// A file system without locks (flock fails with ENOLCK or EOPNOTSUPP): every command writes as it
// would with the lock, behind its backups.
TEST(NoLocks, EveryWriteGoesOn) {
    for (const CommandRow& row : kWrites) {
        for (const char* error : {"ENOLCK", "EOPNOTSUPP", "EINVAL"}) {
            SCOPED_TRACE(std::string(row.name) + " " + error);
            const Setting s(row);
            const Traced traced = traceTool(s.folder(), row.args, {std::string("flock:error=") + error});
            if (!traced.traced)
                GTEST_SKIP() << kNoStrace;
            EXPECT_EQ(traced.run.out, row.success);
            EXPECT_NE(firstCall(traced.calls, [](const Call& c) { return c.name == "flock" && c.failed; }), kNoCall)
                << "no lock was asked for" << shown(traced.calls, s.folder());
            if (s.targetExisted(row)) {
                EXPECT_EQ(readFile(s / (row.target + ".bak")), s.previous(row));
            }
        }
    }
}

// Two runs at one save, the second while the first waits for its lock (strace holds the reset back
// at its first flock, as if the repack had just taken the lock): the reset reads the save only once
// it holds the lock, so the save ends with both runs' work, the repack's text with the counters
// zeroed.
TEST(ConcurrentEdit, KeepsTheWorkOfBothRuns) {
    const CommandRow& row = kWrites[0];
    ASSERT_STREQ(row.name, "reset");
    const Setting s(row);
    const std::string edit = "<class>\n\t<s name=\"mNote\" value=\"the other run's edit\"/>\n";
    writeFile(s / "game.sav.xml", edit + kPawnText.substr(8));
    Traced held;
    std::thread reset([&] { held = traceTool(s.folder(), row.args, {"flock:delay_enter=1500000:when=1"}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const kvsupport::ToolRun repack = runBinary({"-r", "game.sav.xml"});
    reset.join();
    if (!held.traced)
        GTEST_SKIP() << kNoStrace << ": " << held.run.err;
    EXPECT_EQ(repack.out, "Repacked save to game.sav\n");
    EXPECT_EQ(held.run.out, row.success);
    EXPECT_EQ(textOf(readFile(s / "game.sav"), ByteOrder::Pc), edit + kZeroedPawnText.substr(8))
        << "one run's work is gone" << shown(held.calls, s.folder());
}

// Something else put at a name between the tool's look at it and its use: what an open gave is
// checked again, and refused when it is no regular file; a FIFO there never blocks the tool; a file
// created anew never goes through a file that appeared at its name; and a new file is put in place
// only where nothing appeared meanwhile. strace holds the call back for a while, in which the test
// puts something else at the name.
struct SwapRow {
    const char* name;
    Files (*files)();
    std::vector<std::string> args;
    std::string call;    // the call held back: openat (matched by the name it opens) or renameat2 (the new name)
    std::string swapped; // the name
    void (*swap)(const ScratchDir& dir, const std::string& name);
    std::string printed;
    std::string opened = ""; // for openat: what the held open must have reached, to show the swap came in time
    void (*check)(const ScratchDir& dir) = nullptr;
};

void PrintTo(const SwapRow& row, std::ostream* os) { *os << row.name; }

void linkToZero(const ScratchDir& dir, const std::string& name) { fs::create_symlink("/dev/zero", dir / name); }

void fifoAt(const ScratchDir& dir, const std::string& name) {
    ASSERT_EQ(std::system(("mkfifo '" + (dir / name).string() + "'").c_str()), 0);
}

const std::string kNotes = "the player's notes, under a second name";

const SwapRow kSwaps[] = {
    {"save_read",
     [] {
         return Files{{"game.sav", pcSave(gameText())}};
     },
     {"-u", "game.sav"},
     "openat",
     "game.sav",
     linkToZero,
     "Error: Could not open file game.sav for reading.\n",
     "/dev/zero"},
    {"text_written",
     [] {
         return Files{{"game.sav", pcSave(gameText())}, {"game.sav.xml", toBytes(kPrevious)}};
     },
     {"game.sav"},
     "openat",
     "game.sav.xml",
     linkToZero,
     "Error: Could not open file game.sav.xml for writing.\n",
     "/dev/zero"},
    // Opened to be compared with the file: a FIFO swapped in is opened without waiting, refused, and
    // moved along as anything at a backup name.
    {"fifo_at_the_backup_read",
     [] {
         return Files{{"game.sav", pcSave(gameText())},
                      {"game.sav.xml", toBytes(kPrevious)},
                      {"game.sav.xml.bak", toBytes(kPrevious)}};
     },
     {"game.sav"},
     "openat",
     "game.sav.xml.bak",
     fifoAt,
     "Unpacked save to game.sav.xml\n",
     "",
     [](const ScratchDir& dir) {
         EXPECT_TRUE(fs::is_fifo(dir / "game.sav.xml.bak.1"));
         EXPECT_EQ(readFile(dir / "game.sav.xml.bak"), toBytes(kPrevious));
     }},
    // A new file's working name, taken by a second name of the player's notes in between: the create
    // must not open them, and nothing of the player's is removed.
    {"file_at_the_new_files_name_before_its_create",
     [] {
         return Files{{"game.sav", pcSave(gameText())}, {"notes.txt", toBytes(kNotes)}};
     },
     {"game.sav"},
     "openat",
     "game.sav.xml~kvnew",
     [](const ScratchDir& dir, const std::string& name) { fs::create_hard_link(dir / "notes.txt", dir / name); },
     "Error: Could not open file game.sav.xml for writing.\n",
     "",
     [](const ScratchDir& dir) {
         EXPECT_EQ(readFile(dir / "notes.txt"), toBytes(kNotes));
         EXPECT_FALSE(fs::exists(dir / "game.sav.xml"));
     }},
    // A file the player put at the new file's name while the tool wrote it: not replaced, but backed
    // up and written over as any existing file.
    {"file_at_the_new_files_name_before_it_is_put_there",
     [] {
         return Files{{"game.sav", pcSave(gameText())}};
     },
     {"game.sav"},
     "renameat2",
     "game.sav.xml",
     [](const ScratchDir& dir, const std::string& name) { writeFile(dir / name, kNotes); },
     "Unpacked save to game.sav.xml\n",
     "",
     [](const ScratchDir& dir) {
         EXPECT_EQ(readFile(dir / "game.sav.xml.bak"), toBytes(kNotes));
         EXPECT_EQ(readFile(dir / "game.sav.xml"), toBytes(gameText()));
         EXPECT_FALSE(fs::exists(dir / "game.sav.xml~kvnew"));
     }},
};

// Whether `call` is the row's call on its name.
bool isSwapped(const Call& call, const SwapRow& row, const fs::path& folder) {
    if (call.name != row.call)
        return false;
    return row.call == "openat" ? call.named == row.swapped : call.made == (folder / row.swapped).string();
}

class SwappedBeforeTheOpen : public testing::TestWithParam<SwapRow> {};

TEST_P(SwappedBeforeTheOpen, IsRefused) {
    const SwapRow& row = GetParam();
    ScratchDir dir;
    auto reset = [&] {
        for (const auto& entry : fs::directory_iterator(dir.path()))
            fs::remove_all(entry.path());
        for (const auto& [name, bytes] : row.files())
            writeFile(dir / name, bytes);
    };
    reset();
    const fs::path folder = fs::canonical(dir.path());
    // Which call of its kind (counted from 1, the loader's opens included) is the first on the name.
    std::size_t number = 0;
    {
        const Traced clean = traceTool(folder, row.args);
        if (!clean.traced)
            GTEST_SKIP() << kNoStrace << ": " << clean.run.err;
        std::size_t calls = 0;
        for (const Call& call : clean.calls)
            if (call.name == row.call) {
                ++calls;
                if (isSwapped(call, row, folder)) {
                    number = calls;
                    break;
                }
            }
        ASSERT_GT(number, 0u) << row.swapped << " is never reached by " << row.call << shown(clean.calls, folder);
    }
    reset();

    // The call waits 1.5 s; the swap comes after 0.7 s, long after the look at the name. A run
    // blocked in an open is ended after 10 s.
    Traced held;
    std::thread run([&] {
        held = traceTool(folder, row.args, {row.call + ":delay_enter=1500000:when=" + std::to_string(number)},
                         std::chrono::milliseconds(10000));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    fs::remove(dir / row.swapped);
    row.swap(dir, row.swapped);
    // A FIFO: a tool blocked in its open, as a reader, is let go after a while (an open for writing
    // that does not wait succeeds only then), so that the test ends either way.
    bool blocked = false;
    if (fs::is_fifo(dir / row.swapped)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        // Still there as a FIFO only when the tool is stuck before it moves it along.
        const int writer =
            fs::is_fifo(dir / row.swapped) ? ::open((dir / row.swapped).c_str(), O_WRONLY | O_NONBLOCK) : -1;
        blocked = writer >= 0;
        if (writer >= 0)
            ::close(writer);
    }
    run.join();
    EXPECT_FALSE(blocked || held.run.timedOut) << "the tool blocked in the open of a FIFO";
    EXPECT_EQ(held.run.out, row.printed) << shown(held.calls, folder);
    EXPECT_EQ(held.run.err, "");
    const std::size_t reached = firstCall(held.calls, [&](const Call& c) { return isSwapped(c, row, folder); });
    ASSERT_NE(reached, kNoCall);
    if (!row.opened.empty()) {
        EXPECT_EQ(held.calls[reached].made, row.opened) << "the swap came too late to test anything";
    }
    if (row.check)
        row.check(dir);
}

INSTANTIATE_TEST_SUITE_P(Everywhere, SwappedBeforeTheOpen, testing::ValuesIn(kSwaps), RowName());

} // namespace

#endif
