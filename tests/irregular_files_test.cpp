// Inputs and outputs that are no regular files (FIFOs, devices, links to nothing), through the built
// executable: each is refused at once with one line, without blocking in an open and without a
// backup written through it.
#ifndef _WIN32

#include "child_run.h"
#include "every_command.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>

namespace {

using namespace kvtest;
namespace fs = std::filesystem;

// Files that are no regular files: each is refused at once with the open-failure line, without
// the tool blocking in an open of a FIFO nobody writes to or reads from, and without a backup.
struct Irregular {
    const char* name;
    void (*setUp)(const ScratchDir& dir);
    std::vector<std::string> args;
    std::string printed;
    // For a run that goes on past the file: what must stand afterwards (else every file is as it was).
    void (*check)(const ScratchDir& dir) = nullptr;
};

void PrintTo(const Irregular& c, std::ostream* os) { *os << c.name; }

void makeFifo(const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0) << path; }
void writeSave(const ScratchDir& dir) { writeFile(dir / "game.sav", shortSave(gameText(100), ByteOrder::Pc)); }

const Irregular kIrregular[] = {
    {"fifo_as_save",
     [](const ScratchDir& dir) { makeFifo(dir / "game.sav"); },
     {"-u", "game.sav"},
     line::cannotOpenForReading("game.sav")},
    {"fifo_as_text",
     [](const ScratchDir& dir) { makeFifo(dir / "game.xml"); },
     {"game.xml"},
     line::cannotOpenForReading("game.xml")},
    {"device_as_save",
     [](const ScratchDir& dir) { fs::create_symlink("/dev/zero", dir / "game.sav"); },
     {"-reset", "game.sav"},
     line::cannotOpenForReading("game.sav")},
    {"fifo_where_the_text_goes",
     [](const ScratchDir& dir) {
         writeSave(dir);
         makeFifo(dir / "game.sav.xml");
     },
     {"game.sav"},
     line::cannotOpenForWriting("game.sav.xml")},
    {"device_where_the_text_goes",
     [](const ScratchDir& dir) {
         writeSave(dir);
         fs::create_symlink("/dev/null", dir / "game.sav.xml");
     },
     {"game.sav"},
     line::cannotOpenForWriting("game.sav.xml")},
    // A name that is a link to nothing: created anew, the file would appear where the link points.
    {"dangling_link_where_the_text_goes",
     [](const ScratchDir& dir) {
         writeSave(dir);
         fs::create_symlink("elsewhere.xml", dir / "game.sav.xml");
     },
     {"game.sav"},
     line::cannotOpenForWriting("game.sav.xml")},
    // At the tool's working names: never opened, nor taken for a leftover of its own.
    {"fifo_at_the_new_backups_working_name",
     [](const ScratchDir& dir) {
         writeSave(dir);
         makeFifo(dir / "game.sav~kvbak");
     },
     {"-reset", "game.sav"},
     line::cannotBackUp("game.sav")},
    {"fifo_at_the_oldest_backups_working_name",
     [](const ScratchDir& dir) {
         writeSave(dir);
         makeFifo(dir / "game.sav~kvold");
     },
     {"-reset", "game.sav"},
     line::cannotBackUp("game.sav")},
    {"fifo_at_the_new_files_working_name",
     [](const ScratchDir& dir) {
         writeSave(dir);
         makeFifo(dir / "game.sav.xml~kvnew");
     },
     {"game.sav"},
     line::cannotOpenForWriting("game.sav.xml")},
    {"fifo_where_the_backup_goes",
     [](const ScratchDir& dir) {
         writeSave(dir);
         makeFifo(dir / "game.sav.bak");
     },
     {"-reset", "game.sav"},
     "Successfully reset online pawn data in game.sav\n",
     [](const ScratchDir& dir) {
         // Moved by its name, never opened: the backup is a new file.
         EXPECT_TRUE(fs::is_fifo(dir / "game.sav.bak.1"));
         EXPECT_EQ(readFile(dir / "game.sav.bak"), shortSave(gameText(100), ByteOrder::Pc));
     }},
};

// A process blocked in opening a FIFO for writing, as a player's other program might be: an open of
// the FIFO for reading releases it. It is ended when the object goes.
class BlockedWriter {
public:
    explicit BlockedWriter(const fs::path& fifo) {
        pid_ = pid_t(kvsupport::startForked([&fifo] { return ::open(fifo.c_str(), O_WRONLY) >= 0 ? 0 : 1; }));
        // Until it waits in the open; a kernel that does not show where a process waits gets a while.
        for (int tries = 0; tries < 200; ++tries) {
            std::string waiting;
            std::ifstream("/proc/" + std::to_string(pid_) + "/wchan") >> waiting;
            if (waiting == "wait_for_partner" || (tries >= 20 && waiting.empty()))
                break;
            ::usleep(5000);
        }
    }
    ~BlockedWriter() {
        int status = 0;
        if (!ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
    }
    BlockedWriter(const BlockedWriter&) = delete;
    BlockedWriter& operator=(const BlockedWriter&) = delete;

    // Whether an open for reading has let it go on.
    bool released() {
        ::usleep(20000);
        int status = 0;
        ended_ = ended_ || ::waitpid(pid_, &status, WNOHANG) == pid_;
        return ended_;
    }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
};

class IrregularFile : public testing::TestWithParam<Irregular> {};

TEST_P(IrregularFile, IsRefusedWithoutBlocking) {
    const Irregular& c = GetParam();
    ScratchDir dir;
    c.setUp(dir);
    const auto before = dir.snapshot();
    // Each FIFO has a writer waiting for a reader: the tool must not be that reader.
    std::vector<std::unique_ptr<BlockedWriter>> writers;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        if (entry.is_fifo())
            writers.push_back(std::make_unique<BlockedWriter>(entry.path()));
    ChildOptions options;
    options.deadline = std::chrono::milliseconds(5000);
    const ChildRun run = runChild(c.args, options);
    for (const auto& writer : writers)
        EXPECT_FALSE(writer->released()) << describeArgs(c.args) << " opened a FIFO";
    EXPECT_FALSE(run.timedOut) << describeArgs(c.args) << " blocked";
    EXPECT_EQ(run.out, c.printed) << describeArgs(c.args);
    EXPECT_EQ(run.err, "") << describeArgs(c.args);
    EXPECT_EQ(run.exitStatus, 1) << describeArgs(c.args);
    if (c.check) {
        c.check(dir);
    } else {
        EXPECT_TRUE(dir.snapshot() == before) << describeArgs(c.args) << ": a file changed";
    }
}

INSTANTIATE_TEST_SUITE_P(NodeEverywhere, IrregularFile, testing::ValuesIn(kIrregular), RowName());

} // namespace

#endif
