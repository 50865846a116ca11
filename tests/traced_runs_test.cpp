// Runs of the tool traced by strace (Linux). The flushes that let a write survive a power cut come in
// the order that keeps a save: the backup and its folder are on disk before the target changes, the
// target is on disk before the success line, and an undone write is on disk before its error line.
// strace also makes flushes fail on purpose, for the undo and its lines, and holds an open back
// while the test puts something else at the name.
#ifdef __linux__

#include "every_command.h"
#include "support/trace_log.h"

#include <gtest/gtest.h>

#include <algorithm>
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
        // Created no more open than to its owner: the file's own permissions come only after.
        const std::size_t created =
            firstCall(calls, [&](const Call& c) { return c.creates && c.made == s.target() + "~kvbak"; });
        ASSERT_NE(created, kNoCall) << "the new backup is not made under its working name" << trace;
        EXPECT_NE(calls[created].line.find(", 0600)"), std::string::npos)
            << "the new backup is created open to others: " << calls[created].line;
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

// A file the command only reads is let go, and its lock with it, before the target changes: a run
// waiting to write it need not wait for this one's write.
TEST_P(Durability, FilesOnlyReadAreLetGoBeforeTheTargetChanges) {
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
    ASSERT_NE(firstChange, kNoCall) << trace;
    for (const auto& [name, bytes] : row.files()) {
        if (name == row.target)
            continue;
        const std::string path = (s.folder() / name).string();
        std::map<int, bool> open; // the descriptors open on the file
        for (std::size_t i = 0; i < firstChange; ++i) {
            const Call& c = calls[i];
            if (c.name == "openat" && c.made == path && !c.failed)
                open[c.fd] = true;
            else if (c.name == "close" && c.file == path)
                open.erase(c.fd);
        }
        EXPECT_TRUE(open.empty()) << name << " is still open when the target changes" << trace;
    }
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
    const std::string cannotWrite = line::cannotWrite(row.target);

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
            // The backups moved back (the new one removed) are names of the folder: flushed too.
            const std::size_t moved = lastCall(
                calls, [&](const Call& c) { return c.name.starts_with("rename") || c.name.starts_with("unlink"); },
                failed, line);
            ASSERT_NE(moved, kNoCall) << "the new backup is never removed" << trace;
            EXPECT_TRUE(flushedBetween(
                calls, [&](const Call& c) { return c.file == s.folder().string(); }, moved, line))
                << "the folder is not flushed after the backups moved back" << trace;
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
            existed ? line::previousInBackup(row.target) : line::cannotRemoveIncomplete(row.target);
        EXPECT_EQ(traced.run.out, expected) << shown(traced.calls, s.folder());
        if (existed) {
            EXPECT_EQ(readFile(s / (row.target + ".bak")), s.previous(row)) << "the backup does not hold it";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, FailedFlush, testing::ValuesIn(kWrites), RowName());

// The permissions of files by name.
using Modes = std::map<std::string, fs::perms>;

// The permissions of every file directly in `dir`.
Modes modesIn(const fs::path& dir) {
    Modes modes;
    for (const auto& entry : fs::directory_iterator(dir))
        modes[entry.path().filename().string()] = fs::symlink_status(entry.path()).permissions();
    return modes;
}

// What a run that met faults left, against the folder before it and the content a clean run writes.
// Each line the run may print has a check of its own that the files stand as that line says; each
// check returns what is wrong, or "".
//
// The backups before the run are taken in their order, latest first: the chain names that stand,
// then NAME~kvold, where a stopped run left the oldest. Each has a home, the chain name of its place
// in that order (an eleventh, NAME~kvold), where a run may put it back before it uses the chain.
class FaultedRun {
public:
    // `modesBefore` and `modesAfter` are the permissions of the files, where a row sets them.
    FaultedRun(const CommandRow& row, const Files& before, const Bytes& fresh, const Files& after,
               const Modes& modesBefore = {}, const Modes& modesAfter = {})
        : target_(row.target), success_(row.success), before_(before), fresh_(fresh), after_(after),
          modesBefore_(modesBefore), modesAfter_(modesAfter) {
        for (std::size_t age = 0; age < 10; ++age)
            if (const auto found = before_.find(backupName(target_, age)); found != before_.end())
                states_.push_back(found->second);
        if (const auto found = before_.find(oldestAside()); found != before_.end())
            states_.push_back(found->second);
        // NAME.bak held the previous content already: it may be kept as the backup, nothing moved.
        kept_ = before_.count(target_) && before_.count(backupName(target_, 0)) &&
                before_.at(backupName(target_, 0)) == before_.at(target_);
        unchanged_ = before_.count(target_) && before_.at(target_) == fresh_;
    }

    // Checks the run by the line it printed.
    std::string check(const std::string& out) const {
        if (out.empty())
            return silent();
        if (out == success_)
            return succeeded();
        if (out == line::previousInBackup(target_))
            return previousInBackup(false);
        if (out == line::previousInBackupOldestAside(target_))
            return previousInBackup(true);
        if (out.starts_with(line::backUpUndoStopped(target_)))
            return undoStopped(out, false);
        if (out.starts_with(line::writeUndoStopped(target_)))
            return undoStopped(out, true);
        return nothingChanged();
    }

    // The success line: the file holds the new content; a new file is the only file added; over an
    // existing file, NAME.bak holds the previous content and every backup stands one step older (or,
    // where NAME.bak held it already, each at its home), the ten latest kept, none left under its
    // working name. Over a file that held the new content already, the backups each at their home or
    // as they were.
    std::string succeeded() const {
        if (at(target_) != fresh_)
            return "it succeeded, but the file does not hold the new content";
        if (!before_.count(target_))
            return after_.size() == before_.size() + 1 ? "" : "it succeeded, but other files changed";
        if (unchanged_) {
            std::vector<Bytes> expected = states_;
            expected.resize(std::min<std::size_t>(expected.size(), 10));
            // Settled, or (where the tool could not tell NAME~kvold for its own) left as they stood.
            return after_ == before_ || standsAs(expected)
                       ? ""
                       : "it changed nothing, but the backups stand neither as they did nor at their names";
        }
        if (at(backupName(target_, 0)) != before_.at(target_))
            return "it succeeded, but NAME.bak does not hold the previous content";
        std::vector<Bytes> expected = written();
        // The state the chain dropped may stay under its working name when its removal fails: the
        // next run's leftover, nothing lost. Anything else there is not the tool's.
        const bool droppedLeft = expected.size() > 10 && at(oldestAside()) == expected[10];
        expected.resize(std::min<std::size_t>(expected.size(), droppedLeft ? 11 : 10));
        if (!standsAs(expected))
            return kept_ ? "it succeeded, but the backups moved although NAME.bak held the previous content"
                         : "it succeeded, but the backups are not each one step older";
        return "";
    }

    // The lines of a write not undone: NAME.bak holds the previous content, every backup one step
    // older (or at its home, where NAME.bak held it already), an eleventh as NAME~kvold, which the
    // line names (`oldestNamed`) exactly when one stands there.
    std::string previousInBackup(bool oldestNamed) const {
        if (at(backupName(target_, 0)) != before_.at(target_))
            return "it says NAME.bak holds the previous content, but it does not";
        std::vector<Bytes> expected = written();
        expected.resize(std::min<std::size_t>(expected.size(), 11));
        if (oldestNamed != (expected.size() == 11))
            return oldestNamed ? "it names NAME~kvold, where no backup stands"
                               : "it does not name NAME~kvold, where the oldest backup stands";
        return standsAs(expected) ? "" : "the backups are not each one step older";
    }

    // The line of an undo that stopped, of a failed backup or (`ofAWrite`) of a failed write: the file
    // holds its previous content; the backup the line names and those older each stand one name
    // older than their homes, the oldest of ten as NAME~kvold, as the line's ending says; the name it
    // gives is free (after a write, NAME.bak may still hold the new backup of the content that is back).
    std::string undoStopped(const std::string& out, bool ofAWrite) const {
        if (at(target_) != before_.at(target_))
            return "it says the file holds its previous content, but it does not";
        const std::size_t start =
            (ofAWrite ? line::writeUndoStopped(target_) : line::backUpUndoStopped(target_)).size();
        const std::string moved = out.substr(start, out.find(' ', start) - start);
        std::size_t from = 0;
        while (from < states_.size() && from < 10 && backupName(target_, from) != moved)
            ++from;
        if (from == states_.size() || from == 10 || states_.size() > 10)
            return "it names " + moved + ", no backup that was there";
        const std::string oldest = states_.size() == 10 ? ", the oldest as " + oldestAside() + ".\n" : ".\n";
        if (!out.ends_with(" and those older each stand one name older" + oldest))
            return "its line is not as expected";
        const std::optional<Bytes> left = at(backupName(target_, from));
        const bool newBackupLeft = from == 0 && ofAWrite && left == before_.at(target_);
        if (left && !newBackupLeft)
            return moved + " is not free";
        std::vector<Bytes> states = states_;
        std::vector<std::string> names;
        for (std::size_t age = 0; age < states_.size(); ++age)
            names.push_back(age < from ? home(age) : home(age + 1));
        if (newBackupLeft) {
            states.push_back(*left);
            names.push_back(home(0));
        }
        return standAt(states, names) ? "" : "the backups do not stand as it says";
    }

    // Any other line, which says nothing changed: every file as it was, or the backups each at home,
    // and every file's permissions as they were.
    std::string nothingChanged() const {
        if (after_ == before_)
            return modesAfter_ == modesBefore_ ? "" : "a file's permissions changed, and the line does not say so";
        for (const Files* files : {&before_, &after_})
            for (const auto& [name, bytes] : *files)
                if (!isHome(name) &&
                    at(name) != (before_.count(name) ? std::optional<Bytes>(before_.at(name)) : std::nullopt))
                    return "a file changed, and the line does not say so";
        return standsAs(states_) ? "" : "a backup moved, and the line does not say so";
    }

    // No line (its writes failing too): the files as one of the lines would have said.
    std::string silent() const {
        if (nothingChanged().empty() || succeeded().empty() || previousInBackup(false).empty() ||
            previousInBackup(true).empty())
            return "";
        return "no line was printed, and the files are not as any line would say";
    }

private:
    std::optional<Bytes> at(const std::string& name) const {
        const auto found = after_.find(name);
        return found == after_.end() ? std::nullopt : std::optional<Bytes>(found->second);
    }
    std::string oldestAside() const { return target_ + "~kvold"; }
    // The home of the backup of age `age` in the chain's order: a chain name, or NAME~kvold beyond ten.
    std::string home(std::size_t age) const { return age < 10 ? backupName(target_, age) : oldestAside(); }
    bool isHome(const std::string& name) const {
        for (std::size_t age = 0; age <= 10; ++age)
            if (name == home(age))
                return true;
        return false;
    }
    // The backups once the previous content is backed up: that content first, unless NAME.bak held it.
    std::vector<Bytes> written() const {
        std::vector<Bytes> states = states_;
        if (!kept_)
            states.insert(states.begin(), before_.at(target_));
        return states;
    }
    // Whether each of `states` stands at `names`, and no other backup name (nor NAME~kvold) holds a file.
    bool standAt(const std::vector<Bytes>& states, const std::vector<std::string>& names) const {
        for (std::size_t age = 0; age <= 10; ++age) {
            const auto place = std::find(names.begin(), names.end(), home(age));
            const std::optional<Bytes> wanted =
                place == names.end() ? std::nullopt : std::optional<Bytes>(states[std::size_t(place - names.begin())]);
            if (at(home(age)) != wanted)
                return false;
        }
        return true;
    }
    // Whether `states` stand at their homes, latest first.
    bool standsAs(const std::vector<Bytes>& states) const {
        std::vector<std::string> names;
        for (std::size_t age = 0; age < states.size(); ++age)
            names.push_back(home(age));
        return standAt(states, names);
    }

    std::string target_, success_;
    const Files& before_;
    const Bytes& fresh_;
    const Files& after_;
    const Modes& modesBefore_;
    const Modes& modesAfter_;
    std::vector<Bytes> states_; // the backups before the run, latest first (see above)
    bool kept_ = false;         // NAME.bak held the previous content before the run
    bool unchanged_ = false;    // the file held the new content already
};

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

// game.sav as `save` over a full chain as an undo that stopped leaves it: NAME.bak.8 free, the
// backup it had at NAME.bak.9, and the oldest as NAME~kvold.
Files undoLeftOneNameOlder(const Bytes& save) {
    Files files = withBackups({{"game.sav", save}}, "game.sav", 10);
    files["game.sav~kvold"] = files.at("game.sav.bak.9");
    files["game.sav.bak.9"] = files.at("game.sav.bak.8");
    files.erase("game.sav.bak.8");
    return files;
}

// A row of the sweep: a command over its folder, and the permissions some of the files are given.
struct Sweep : CommandRow {
    std::vector<std::pair<std::string, fs::perms>> modes = {};
    bool changes = true; // whether the command changes the file: false where it holds the new content already
};

void PrintTo(const Sweep& row, std::ostream* os) { *os << row.name; }

// Writes the files of `row` into `dir` with the row's permissions.
void writeSweep(const fs::path& dir, const Sweep& row, const Files& files) {
    writeAll(dir, files);
    for (const auto& [name, mode] : row.modes)
        fs::permissions(dir / name, mode);
}

const Sweep kSweeps[] = {
    {{kReset, "reset_over_a_full_chain",
      [] {
          return withBackups({{"game.sav", pcSave(gameText())}}, "game.sav", 10);
      }}},
    // As a run killed after its backups moved leaves it: NAME.bak holds the save already, and the
    // oldest of the ten waits as NAME~kvold.
    {{kReset, "reset_over_a_full_chain_its_oldest_set_aside",
      [] {
          Files files = withBackups({{"game.sav", pcSave(gameText())}}, "game.sav", 10);
          files["game.sav.bak"] = files.at("game.sav");
          files["game.sav~kvold"] = toBytes("<class>the oldest, set aside</class>\n");
          return files;
      }}},
    // As an undo that stopped leaves it: NAME.bak.8 free, its backup one name older at NAME.bak.9,
    // and the oldest as NAME~kvold.
    {{kReset, "reset_over_a_chain_an_undo_left_one_name_older",
      [] { return undoLeftOneNameOlder(pcSave(gameText())); }}},
    // The same, met by a run that finds the new content there already.
    {{kReset, "unchanged_reset_over_a_chain_an_undo_left_one_name_older",
      [] { return undoLeftOneNameOlder(pcSave(ordinaryZeroedText())); }},
     {},
     false},
    {{kUnpack, "unpack_over_a_text_with_three_backups",
      [] {
          return withBackups({{"game.sav", pcSave(gameText())}, {"game.sav.xml", toBytes(kPrevious)}}, "game.sav.xml",
                             3);
      }}},
    {{kUnpack, "unpack_to_a_new_file",
      [] {
          return Files{{"game.sav", pcSave(gameText())}};
      }}},
    // NAME.bak holds the save's bytes already, less open than the save: kept as its backup and given
    // the save's permissions, which go back to what they were when the write fails.
    {{kReset, "reset_over_its_own_backup",
      [] {
          return Files{{"game.sav", pcSave(gameText())}, {"game.sav.bak", pcSave(gameText())}};
      }},
     {{"game.sav", kSaveMode}, {"game.sav.bak", fs::perms::owner_read}}},
};

class FaultsInEveryCall : public testing::TestWithParam<Sweep> {};

TEST_P(FaultsInEveryCall, LeaveEveryFileAsItWasOrTheLineSaysWhereItIs) {
    const Sweep& row = GetParam();
    const Files files = row.files();
    // For each kind of call, which of its calls in a clean run (counted from 1) are the tool's own
    // on the folder's files or its output: the others (the loader's, a sanitizer runtime's) are
    // left to succeed.
    std::map<std::string, std::vector<int>> ours;
    Bytes fresh;
    Modes modes;
    {
        ScratchDir dir;
        writeSweep(dir.path(), row, files);
        modes = modesIn(dir.path());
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
        {"openat", "EACCES"}, {"read", "EIO"},     {"lseek", "EIO"},        {"write", "EIO"},  {"ftruncate", "EIO"},
        {"fsync", "EIO"},     {"fchmod", "EPERM"}, {"flock", "ENOLCK"},     {"rename", "EIO"}, {"renameat2", "EIO"},
        {"unlink", "EIO"},    {"unlinkat", "EIO"}, {"renameat2", "EEXIST"}, // a name taken by another run or program
                                                                            // between the look and the move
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
                writeSweep(dir.path(), row, files);
                const std::string inject = std::string(call) + ":error=" + error + ":when=" + which;
                const Traced traced = traceTool(fs::canonical(dir.path()), row.args, {inject});
                ++runs;
                const Files after = filesIn(dir.path());
                const Modes modesAfter = modesIn(dir.path());
                const std::string fault = FaultedRun(row, files, fresh, after, modes, modesAfter).check(traced.run.out);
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

INSTANTIATE_TEST_SUITE_P(SlowChains, FaultsInEveryCall, testing::ValuesIn(kSweeps), RowName());

class WithoutTheRenameFlag : public testing::TestWithParam<Sweep> {};

// A file system or kernel that knows no rename to a free name only (renameat2 failing with EINVAL or
// ENOSYS): each move looks at its new name first and renames then, and every write goes on as with
// the flag, its backups each one step older.
TEST_P(WithoutTheRenameFlag, EveryWriteGoesOnWithItsBackups) {
    const Sweep& row = GetParam();
    const Files files = row.files();
    for (const char* error : {"EINVAL", "ENOSYS"}) {
        SCOPED_TRACE(error);
        ScratchDir dir;
        writeSweep(dir.path(), row, files);
        const fs::path folder = fs::canonical(dir.path());
        const Traced traced = traceTool(folder, row.args, {std::string("renameat2:error=") + error});
        if (!traced.traced)
            GTEST_SKIP() << kNoStrace << ": " << traced.run.err;
        const std::string trace = shown(traced.calls, folder);
        EXPECT_EQ(traced.run.out, row.success) << trace;
        const Bytes fresh = readFile(dir / row.target);
        if (row.changes) {
            EXPECT_NE(fresh, files.count(row.target) ? files.at(row.target) : Bytes()) << "nothing was written";
        }
        EXPECT_EQ(FaultedRun(row, files, fresh, filesIn(dir.path())).succeeded(), "") << trace;
        const bool moves = !files.count(row.target + ".bak") || files.at(row.target + ".bak") != files.at(row.target);
        if (moves) {
            EXPECT_NE(firstCall(traced.calls, [](const Call& c) { return c.name == "rename" && !c.failed; }), kNoCall)
                << "no move was made by the plain rename" << trace;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Chains, WithoutTheRenameFlag, testing::ValuesIn(kSweeps), RowName());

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
TEST(SlowNoLocks, EveryWriteGoesOn) {
    for (const CommandRow& row : kWrites) {
        for (const char* error : {"ENOLCK", "EOPNOTSUPP"}) {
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

class LockError : public testing::TestWithParam<CommandRow> {};

// Any other error of a lock (a disk error, a descriptor or request the system refuses) says nothing
// of whether another run holds the file, so the run is refused before it reads or writes: the line of
// the failed open of that file (for writing where it is the file the command makes or writes over
// unread, else for reading), and every file as it was. Each of the run's locks fails in turn.
TEST_P(LockError, RefusesTheRunWithTheOpensLine) {
    const CommandRow& row = GetParam();
    std::vector<std::string> locked; // the file of each lock of a clean run, as the command names it
    {
        const Setting clean(row);
        const Traced traced = traceTool(clean.folder(), row.args);
        if (!traced.traced)
            GTEST_SKIP() << kNoStrace << ": " << traced.run.err;
        for (const Call& call : traced.calls)
            if (call.name == "flock")
                locked.push_back(fs::path(call.file).filename().string());
        ASSERT_FALSE(locked.empty()) << shown(traced.calls, clean.folder());
    }
    for (std::size_t number = 1; number <= locked.size(); ++number) {
        const std::string& name = locked[number - 1];
        const bool written = !row.targetIsInput() && (name == row.target || name == row.target + "~kvnew");
        const std::string expected =
            written ? line::cannotOpenForWriting(row.target) : line::cannotOpenForReading(name);
        for (const char* error : {"EIO", "EBADF", "EINVAL"}) {
            SCOPED_TRACE("lock " + std::to_string(number) + " of " + name + " failing with " + error);
            const Setting s(row);
            const Files before = filesIn(s.folder());
            const Traced traced = traceTool(s.folder(), row.args,
                                            {"flock:error=" + std::string(error) + ":when=" + std::to_string(number)});
            EXPECT_EQ(traced.run.out, expected) << shown(traced.calls, s.folder());
            EXPECT_TRUE(filesIn(s.folder()) == before) << "a file changed";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, LockError, testing::ValuesIn(kWrites), RowName());

// Two runs at one save, the second while the first waits for its lock (strace holds the reset back
// at its first flock, as if the repack had just taken the lock): the reset reads the save only once
// it holds the lock, so the save ends with both runs' work, the repack's text with the counters
// zeroed.
TEST(SlowConcurrentEdit, KeepsTheWorkOfBothRuns) {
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
    std::string error = ""; // the error the held call then fails with, if any (strace's error=)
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
     line::cannotOpenForReading("game.sav"),
     "/dev/zero"},
    {"text_written",
     [] {
         return Files{{"game.sav", pcSave(gameText())}, {"game.sav.xml", toBytes(kPrevious)}};
     },
     {"game.sav"},
     "openat",
     "game.sav.xml",
     linkToZero,
     line::cannotOpenForWriting("game.sav.xml"),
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
     line::cannotOpenForWriting("game.sav.xml"),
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
    // A link put at NAME.bak after the look at it, to a copy holding the very bytes a backup would:
    // the open that compares it does not follow it, so it is moved along as a link and never counted
    // as the backup.
    {"link_at_the_backup_read",
     [] {
         return Files{{"game.sav", pcSave(gameText())},
                      {"game.sav.xml", toBytes(kPrevious)},
                      {"game.sav.xml.bak", toBytes(kPrevious)},
                      {"copy", toBytes(kPrevious)}};
     },
     {"game.sav"},
     "openat",
     "game.sav.xml.bak",
     [](const ScratchDir& dir, const std::string& name) { fs::create_symlink("copy", dir / name); },
     "Unpacked save to game.sav.xml\n",
     "",
     [](const ScratchDir& dir) {
         EXPECT_FALSE(fs::is_symlink(dir / "game.sav.xml.bak")) << "the link was kept as the backup";
         EXPECT_EQ(readFile(dir / "game.sav.xml.bak"), toBytes(kPrevious));
         EXPECT_TRUE(fs::is_symlink(dir / "game.sav.xml.bak.1"));
         EXPECT_EQ(readFile(dir / "copy"), toBytes(kPrevious));
     }},
    // As the row before the last, where the rename to a free name is unknown (ENOSYS): the name is
    // looked at before the plain rename, and what appeared there is backed up, not replaced.
    {"file_at_the_new_files_name_before_it_is_put_there_without_the_rename_flag",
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
     },
     "ENOSYS"},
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
        held = traceTool(folder, row.args,
                         {row.call + (row.error.empty() ? "" : ":error=" + row.error) +
                          ":delay_enter=1500000:when=" + std::to_string(number)},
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

INSTANTIATE_TEST_SUITE_P(SlowEverywhere, SwappedBeforeTheOpen, testing::ValuesIn(kSwaps), RowName());

// A move of the chain that fails is undone, and the folder is flushed after the moves back, before
// the line that says nothing changed: a power cut after it finds the names as they were.
TEST(FailedMove, IsUndoneAndTheFolderFlushedBeforeTheLine) {
    const CommandRow row{kReset, "reset_over_three_backups", [] {
                             return withBackups({{"game.sav", pcSave(gameText())}}, "game.sav", 3);
                         }};
    const Setting s(row);
    const Files before = filesIn(s.folder());
    // The chain moves NAME.bak.2, NAME.bak.1, NAME.bak and the new backup in turn: the third fails.
    const Traced traced = traceTool(s.folder(), row.args, {"renameat2:error=EIO:when=3"});
    if (!traced.traced)
        GTEST_SKIP() << kNoStrace << ": " << traced.run.err;
    const std::vector<Call>& calls = traced.calls;
    const std::string trace = shown(calls, s.folder());
    EXPECT_EQ(traced.run.out, line::cannotBackUp(row.target)) << trace;
    EXPECT_TRUE(filesIn(s.folder()) == before) << "a file changed" << trace;
    const std::size_t line =
        firstCall(calls, [&](const Call& c) { return c.name == "write" && !c.data.empty() && c.fd == 1; });
    ASSERT_NE(line, kNoCall) << trace;
    const std::size_t moved = lastCall(
        calls, [](const Call& c) { return c.name.starts_with("rename") && !c.failed; }, 0, line);
    ASSERT_NE(moved, kNoCall) << trace;
    EXPECT_TRUE(flushedBetween(
        calls, [&](const Call& c) { return c.file == s.folder().string(); }, moved, line))
        << "the folder is not flushed after the backups moved back" << trace;
}

// Which call of `kind` in `calls` (counted from 1, as strace's when= counts them) is the first that
// `matches`; 0 when none does.
std::size_t callNumber(const std::vector<Call>& calls, const std::string& kind, const kvsupport::CallMatch& matches) {
    std::size_t number = 0;
    for (const Call& call : calls)
        if (call.name == kind) {
            ++number;
            if (matches(call))
                return number;
        }
    return 0;
}

// A file the tool may read but not write (its open for writing refused, as for a read-only file of
// another user) is held for reading alone: the command that would write it back prints the
// open-for-writing line, and no backup is begun.
TEST(HeldForReading, IsNotWrittenAndNoBackupIsBegun) {
    for (const CommandRow& row : {kWrites[0], CommandRow{kRepackInPlace, "repack_over_its_own_text", [] {
                                                             return Files{{"slot.dat", toBytes(gameText())}};
                                                         }}}) {
        SCOPED_TRACE(row.name);
        const Setting s(row);
        const Traced clean = traceTool(s.folder(), row.args);
        if (!clean.traced)
            GTEST_SKIP() << kNoStrace << ": " << clean.run.err;
        const std::size_t number =
            callNumber(clean.calls, "openat", [&](const Call& c) { return c.named == row.target; });
        ASSERT_GT(number, 0u) << shown(clean.calls, s.folder());
        const Setting again(row);
        const Files before = filesIn(again.folder());
        const Traced traced =
            traceTool(again.folder(), row.args, {"openat:error=EACCES:when=" + std::to_string(number)});
        const std::string trace = shown(traced.calls, again.folder());
        EXPECT_EQ(traced.run.out, line::cannotOpenForWriting(row.target)) << trace;
        EXPECT_TRUE(filesIn(again.folder()) == before) << "a file changed" << trace;
        EXPECT_EQ(firstCall(traced.calls, [](const Call& c) { return c.creates; }), kNoCall)
            << "a file was created" << trace;
    }
}

// A file whose reads fail from some offset on: the run reads no further than it needs (a file that is
// no save, past its head), prints one line when it must read on and cannot (a truncated save read to
// its end, a save read past its body to its end), and changes no file.
struct ReadFailing {
    const char* name;
    Files (*files)();
    std::vector<std::string> args;
    std::string file;                         // the file whose reads fail
    std::uint64_t (*from)(const Bytes& file); // the offset from which its reads fail
    std::string printed;
};

void PrintTo(const ReadFailing& row, std::ostream* os) { *os << row.name; }

std::uint64_t pastTheHead(const Bytes&) { return kv::kHeaderSize; }

// Past the body the header declares: in the zero fill.
std::uint64_t pastTheBody(const Bytes& file) { return kv::kHeaderSize + headerOf(file, ByteOrder::Pc).compressedSize; }

// A text of 700 KB, no save.
Bytes notASave() { return toBytes(gameText(700000)); }

const ReadFailing kReadFailing[] = {
    {"unpack_of_a_file_that_is_no_save",
     [] {
         return Files{{"notes.sav", notASave()}};
     },
     {"-u", "notes.sav"},
     "notes.sav",
     pastTheHead,
     line::kNotASave},
    {"reset_of_a_file_that_is_no_save",
     [] {
         return Files{{"notes.sav", notASave()}};
     },
     {"-reset", "notes.sav"},
     "notes.sav",
     pastTheHead,
     line::kNotASave},
    {"convert_of_a_file_that_is_no_save",
     [] {
         return Files{{"notes.sav", notASave()}, {"KVTV.sav", pcSave(kAccountText)}};
     },
     {"-c", "notes.sav", "KVTV.sav"},
     "notes.sav",
     pastTheHead,
     line::kNoConsoleSave},
    {"unpack_of_a_truncated_save",
     [] {
         const Bytes save = pcSave(gameText(300000));
         const std::size_t body = headerOf(save, ByteOrder::Pc).compressedSize;
         return Files{{"cut.sav", Bytes(save.begin(), save.begin() + std::ptrdiff_t(kv::kHeaderSize + body / 2))}};
     },
     {"-u", "cut.sav"},
     "cut.sav",
     pastTheHead,
     line::cannotRead("cut.sav")},
    {"unpack_of_a_save_unreadable_in_its_fill",
     [] {
         return Files{{"game.sav", pcSave(gameText())}};
     },
     {"-u", "game.sav"},
     "game.sav",
     pastTheBody,
     line::cannotRead("game.sav")},
    {"reset_of_a_save_unreadable_in_its_fill",
     [] {
         return Files{{"game.sav", pcSave(gameText())}};
     },
     {"-reset", "game.sav"},
     "game.sav",
     pastTheBody,
     line::cannotRead("game.sav")},
};

class ReadsFailing : public testing::TestWithParam<ReadFailing> {};

TEST_P(ReadsFailing, FromAnOffsetOn) {
    const ReadFailing& row = GetParam();
    const Files files = row.files();
    ScratchDir dir;
    writeAll(dir.path(), files);
    const fs::path folder = fs::canonical(dir.path());
    const std::string path = (folder / row.file).string();
    const std::uint64_t from = row.from(files.at(row.file));
    // Which read (counted among all reads, as strace counts them) is the first of the file at the
    // offset or beyond, in a run whose reads all succeed; one past the last when none is.
    std::size_t number = 0;
    {
        const Traced clean = traceTool(folder, row.args);
        if (!clean.traced)
            GTEST_SKIP() << kNoStrace << ": " << clean.run.err;
        std::uint64_t offset = 0;
        std::size_t reads = 0;
        for (const Call& c : clean.calls) {
            if (c.name != "read")
                continue;
            ++reads;
            if (c.file != path)
                continue;
            if (offset >= from) {
                number = reads;
                break;
            }
            offset += std::stoull(c.line.substr(c.line.rfind("= ") + 2));
        }
        if (number == 0)
            number = reads + 1;
    }
    writeAll(dir.path(), files);
    for (const auto& entry : fs::directory_iterator(dir.path()))
        if (!files.count(entry.path().filename().string()))
            fs::remove(entry.path());
    const Traced traced = traceTool(folder, row.args, {"read:error=EIO:when=" + std::to_string(number) + "+"});
    EXPECT_EQ(traced.run.out, row.printed) << shown(traced.calls, folder);
    EXPECT_TRUE(filesIn(dir.path()) == files) << "a file changed";
}

INSTANTIATE_TEST_SUITE_P(Loading, ReadsFailing, testing::ValuesIn(kReadFailing), RowName());

} // namespace

#endif
