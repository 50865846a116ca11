// Runs started without one of their standard streams, through the built executable: the run writes
// as any other, and no file it opens takes the stream's place.
#include "every_command.h"
#include "held_lock.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>
#include <tuple>

namespace {

using namespace kvtest;
namespace fs = std::filesystem;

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
                         testing::Combine(testing::ValuesIn(ordinaryRows()), testing::ValuesIn(kMissingStreams)),
                         RowName());
} // namespace
