// The file system calls under the backup chain, each where its name is taken: a move or a create
// that finds its name taken changes nothing there and says so, and a name that cannot be removed is
// reported as still standing. The chain counts on these answers, which no run of the tool can
// force at the right moment on every system.
#include "platform/os_file.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using namespace kvtest;
namespace fs = std::filesystem;
namespace os = kv::os;

const std::string kTheirs = "a file of the player's, at the name the call wants";
const std::string kMoved = "the file being moved";

TEST(OsFile, AMoveToATakenNameMovesNothingAndSaysTheNameIsTaken) {
    ScratchDir dir;
    writeFile(dir / "from", kMoved);
    writeFile(dir / "to", kTheirs);
    EXPECT_EQ(os::renameToFree((dir / "from").native(), (dir / "to").native()), os::Moved::Taken);
    EXPECT_EQ(readFile(dir / "to"), toBytes(kTheirs));
    EXPECT_EQ(readFile(dir / "from"), toBytes(kMoved));
    // And to a free name it moves.
    EXPECT_EQ(os::renameToFree((dir / "from").native(), (dir / "free").native()), os::Moved::Done);
    EXPECT_EQ(readFile(dir / "free"), toBytes(kMoved));
    EXPECT_FALSE(fs::exists(dir / "from"));
}

TEST(OsFile, ACreateWhereAFileStandsLeavesItWhole) {
    ScratchDir dir;
    writeFile(dir / "taken", kTheirs);
    os::File file;
    EXPECT_EQ(file.createNew((dir / "taken").native(), 0600), os::Found::Exists);
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(readFile(dir / "taken"), toBytes(kTheirs));
}

// A name the system will not remove: a read-only file on Windows, a file in a folder that takes no
// changes elsewhere (where permissions bind: not for root).
TEST(OsFile, ANameThatCannotBeRemovedIsReportedAsStanding) {
    ScratchDir dir;
#ifdef _WIN32
    const fs::path name = dir / "read-only";
    writeFile(name, kTheirs);
    ASSERT_TRUE(SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_READONLY));
    const bool removed = os::removeName(name.native());
    SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);
#else
    fs::create_directory(dir / "closed");
    const fs::path name = dir / "closed" / "file";
    writeFile(name, kTheirs);
    fs::permissions(dir / "closed", fs::perms::owner_read | fs::perms::owner_exec);
    const bool removed = os::removeName(name.native());
    fs::permissions(dir / "closed", fs::perms::owner_all);
    if (removed && !fs::exists(name))
        GTEST_SKIP() << kRootWritesAnyway;
#endif
    EXPECT_FALSE(removed);
    EXPECT_EQ(readFile(name), toBytes(kTheirs));
    EXPECT_TRUE(os::removeName((dir / "never there").native())) << "a name that is gone counts as removed";
}

} // namespace
