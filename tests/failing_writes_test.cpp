// Writes that fail after the file was opened (a file-size limit, a full file system) and memory that
// runs out, through the built executable: one error line, exit status 1, nothing on standard error,
// and every file as it was (a new one absent). A closed output pipe ends the run as any other.
#ifndef _WIN32

#include "child_run.h"
#include "every_command.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

using namespace kvtest;
namespace fs = std::filesystem;

// The target holds its previous bytes again, or is absent if it had none, and every other file (the
// backups included) is as it was: a failed command leaves no trace but its one line, `printed`.
void expectUndone(const CommandRow& c, const std::string& printed, const Files& files, const fs::path& dir,
                  const ChildRun& run) {
    SCOPED_TRACE(describeArgs(c.args));
    EXPECT_EQ(run.out, printed);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 1) << "signal " << run.signal;
    const Files after = filesIn(dir);
    EXPECT_TRUE(after == files) << "the files are not as they were";
    EXPECT_EQ(after.count(c.target), files.count(c.target)) << c.target;
}

// About 100 KB of game text, which deflates to far less than a save's fixed size; made once and only
// by a test that runs.
const std::string& text() {
    static const std::string text = gameText(100000);
    return text;
}

const std::string kPrevious = "<class>the player's own edit</class>\n";
const Bytes kOlderBackup = toBytes("<class>an older backup, kept whole</class>\n");

// Each command writing a file larger than the limit; the previous file, and its backup, fit under it.
const CommandRow kFailingWrites[] = {
    {kUnpack, "unpack_over_an_existing_text",
     [] {
         return Files{{"game.sav", shortSave(text(), ByteOrder::Pc)},
                      {"game.sav.xml", toBytes(kPrevious)},
                      {"game.sav.xml.bak", kOlderBackup}};
     }},
    {kUnpack, "unpack_to_a_new_file",
     [] {
         return Files{{"game.sav", shortSave(text(), ByteOrder::Pc)}};
     }},
    {kRepack, "repack_over_an_existing_save",
     [] {
         return Files{{"game.sav.xml", toBytes(text())},
                      {"game.sav", shortSave(kPrevious, ByteOrder::Pc)},
                      {"game.sav.bak", kOlderBackup}};
     }},
    {kRepack, "repack_to_a_new_file",
     [] {
         return Files{{"game.sav.xml", toBytes(text())}};
     }},
    {kReset, "reset",
     [] {
         return Files{{"game.sav", shortSave(text(), ByteOrder::Console)}, {"game.sav.bak", kOlderBackup}};
     }},
    {kConvert, "convert",
     [] {
         return Files{{"KV_Savedata", shortSave(text(), ByteOrder::Console)},
                      {"KVTV.sav", shortSave(kAccountText, ByteOrder::Pc)}};
     }},
    // All ten backups there: the oldest, on its way out, comes back with the others.
    {kReset, "reset_over_a_full_chain",
     [] {
         Files files{{"game.sav", shortSave(text(), ByteOrder::Console)}};
         for (std::size_t age = 0; age < 10; ++age)
             files[backupName("game.sav", age)] =
                 toBytes("<class>backup " + std::to_string(age) + " of a full chain</class>\n");
         return files;
     }},
};

// Below the 524,288 bytes of a save and the 100 KB of the text, above every previous file.
constexpr rlim_t kFileSizeLimit = 65536;

class FileSizeLimit : public testing::TestWithParam<CommandRow> {};

// SIGXFSZ must not end the tool: the write fails, is reported and undone.
TEST_P(FileSizeLimit, WriteIsUndoneAndReported) {
    const CommandRow& c = GetParam();
    const Files files = c.files();
    ScratchDir dir;
    writeAll(dir.path(), files);
    const ChildRun run = runChild(c.args, limited(RLIMIT_FSIZE, kFileSizeLimit));
    expectUndone(c, line::cannotWrite(c.target), files, dir.path(), run);
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, FileSizeLimit, testing::ValuesIn(kFailingWrites), RowName());

TEST(FileSizeLimitOnTheBackup, ChangesNothing) {
    ScratchDir dir;
    const CommandRow c{
        kUnpack, "unpack_over_a_text_beyond_the_limit", [] {
            return Files{{"game.sav", shortSave(text(), ByteOrder::Pc)}, {"game.sav.xml", toBytes(gameText(80000))}};
        }};
    const Files files = c.files();
    writeAll(dir.path(), files);
    const ChildRun run = runChild(c.args, limited(RLIMIT_FSIZE, kFileSizeLimit));
    // The partly written backup is gone as well.
    expectUndone(c, line::cannotBackUp(c.target), files, dir.path(), run);
}

// Runs `c` in a child process with a mount namespace of its own, in a tmpfs of `size` bytes
// holding `files`; the folder's files afterwards are copied to `results`, the tool's exit status and
// signal to results/.status, its two output streams to results/.out and results/.err. Returns why it
// could not run, or an empty string.
std::string runOnSmallFileSystem(const CommandRow& c, const Files& files, std::size_t size, const fs::path& results) {
    const fs::path mountPoint = fs::current_path() / "small";
    fs::create_directory(mountPoint);
    fs::create_directory(results);
    const pid_t child = pid_t(kvsupport::startForked([&] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, ("size=" + std::to_string(size)).c_str()) != 0)
            return 77;
        writeAll(mountPoint, files);
        fs::current_path(mountPoint);
        const ChildRun run = runChild(c.args);
        for (const auto& entry : fs::directory_iterator(mountPoint))
            fs::copy_file(entry.path(), results / entry.path().filename());
        std::ofstream(results / ".status") << run.exitStatus << " " << run.signal;
        std::ofstream(results / ".out", std::ios::binary) << run.out;
        std::ofstream(results / ".err", std::ios::binary) << run.err;
        fs::current_path(results);
        return 0;
    }));
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        return "no tmpfs can be mounted here";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "the child failed";
}

// The run of runOnSmallFileSystem as the child saw it: its status, signal and both output streams,
// taken out of `results`.
ChildRun smallFileSystemRun(const fs::path& results) {
    ChildRun run;
    std::istringstream(toString(readFile(results / ".status"))) >> run.exitStatus >> run.signal;
    run.out = toString(readFile(results / ".out"));
    run.err = toString(readFile(results / ".err"));
    for (const char* name : {".status", ".out", ".err"})
        fs::remove(results / name);
    return run;
}

class FullFileSystem : public testing::TestWithParam<CommandRow> {};

TEST_P(FullFileSystem, WriteIsUndoneAndReported) {
    const CommandRow& c = GetParam();
    ScratchDir dir;
    // Room for the files and a backup, not for a 524,288-byte save or the 100 KB text.
    std::size_t room = 32 * 1024;
    const Files files = c.files();
    for (const auto& [name, bytes] : files)
        room += 2 * ((bytes.size() + 4095) / 4096 * 4096); // whole blocks each

    ASSERT_LT(room, c.target.ends_with(".xml") ? text().size() : kv::kSaveFileSize) << "the output would fit";
    const std::string why = runOnSmallFileSystem(c, files, room / 4096 * 4096, dir / "results");
    if (why == "no tmpfs can be mounted here")
        GTEST_SKIP() << why;
    ASSERT_EQ(why, "");
    expectUndone(c, line::cannotWrite(c.target), files, dir / "results", smallFileSystemRun(dir / "results"));
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, FullFileSystem, testing::ValuesIn(kFailingWrites), RowName());

// A file system with room for its files and little more: the copy of the file to be overwritten
// does not fit, so no backup can be made, and the older backup and the file stay as they were.
const CommandRow kBackupsThatDoNotFit[] = {
    {kUnpack, "unpack_over_a_long_text",
     [] {
         return Files{{"game.sav", shortSave(kPrevious, ByteOrder::Pc)},
                      {"game.sav.xml", toBytes(text())},
                      {"game.sav.xml.bak", kOlderBackup}};
     }},
    {kRepack, "repack_over_a_full_sized_save",
     [] {
         return Files{{"game.sav.xml", toBytes(kPrevious)},
                      {"game.sav", pcSave(text())},
                      {"game.sav.bak", kOlderBackup}};
     }},
    {kReset, "reset",
     [] {
         return Files{{"game.sav", buildSave(text(), {.byteOrder = ByteOrder::Console})},
                      {"game.sav.bak", kOlderBackup}};
     }},
};

class FullFileSystemForTheBackup : public testing::TestWithParam<CommandRow> {};

TEST_P(FullFileSystemForTheBackup, KeepsTheOlderBackupAndTheFile) {
    const CommandRow& c = GetParam();
    const Files files = c.files();
    ScratchDir dir;
    std::size_t room = 16 * 1024;
    for (const auto& [name, bytes] : files)
        room += (bytes.size() + 4095) / 4096 * 4096;
    const std::string why = runOnSmallFileSystem(c, files, room, dir / "results");
    if (why == "no tmpfs can be mounted here")
        GTEST_SKIP() << why;
    ASSERT_EQ(why, "");
    expectUndone(c, line::cannotBackUp(c.target), files, dir / "results", smallFileSystemRun(dir / "results"));
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, FullFileSystemForTheBackup, testing::ValuesIn(kBackupsThatDoNotFit), RowName());

// The address-space limit of the tool's process: ample for its own needs and a save of several MB,
// too small for a buffer of 64 MiB.
constexpr rlim_t kAddressSpace = 48u << 20;

// A save whose body of about 64 KB inflates to 64 MiB of text.
Bytes inflatingSave(ByteOrder order) {
    constexpr std::size_t kChunk = 1 << 20, kChunks = 64;
    const std::string chunk(kChunk, ' ');
    Bytes body(kChunk);
    z_stream stream{};
    EXPECT_EQ(deflateInit(&stream, Z_BEST_COMPRESSION), Z_OK);
    std::size_t produced = 0;
    for (std::size_t i = 0; i < kChunks; ++i) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
        stream.avail_in = uInt(chunk.size());
        const int flush = i + 1 == kChunks ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = body.data() + produced;
            stream.avail_out = uInt(body.size() - produced);
            deflate(&stream, flush);
            produced = body.size() - stream.avail_out;
        } while (stream.avail_in != 0);
    }
    deflateEnd(&stream);
    body.resize(produced);
    EXPECT_LT(body.size(), kv::kMaxBodySize);
    const kv::SaveHeader header = kv::makeHeader(kv::TargetPlatform::Pc, std::uint32_t(kChunk * kChunks),
                                                 std::uint32_t(body.size()), kv::saveChecksum(body));
    return saveFile(header, body, order, kv::kHeaderSize + body.size());
}

struct OutOfMemory {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const OutOfMemory& c, std::ostream* os) { *os << c.name; }

class OutOfMemoryRun : public testing::TestWithParam<OutOfMemory> {};

// Every allocation comes before the first change, so std::bad_alloc is reported in one line with
// every file as it was.
TEST_P(OutOfMemoryRun, GivesOneLineAndChangesNothing) {
    KV_SKIP_UNDER_ADDRESS_SANITIZER();
    static const Bytes pcBomb = inflatingSave(ByteOrder::Pc), consoleBomb = inflatingSave(ByteOrder::Console);
    const OutOfMemory& c = GetParam();
    ScratchDir dir;
    writeAll(dir.path(), {{"bomb.sav", pcBomb},
                          {"bomb.sav.xml", toBytes(kPrevious)},
                          {"KV_Savedata", consoleBomb},
                          {"KVTV.sav", shortSave(kAccountText, ByteOrder::Pc)},
                          {"huge.xml", toBytes("x")}});
    fs::resize_file(dir / "huge.xml", 64u << 20); // sparse: 64 MiB to read, no disk used
    std::ofstream(dir / "huge.xml", std::ios::in | std::ios::out | std::ios::binary).write("<class>", 7);
    const auto before = dir.snapshot();
    const ChildRun run = runChild(c.args, limited(RLIMIT_AS, kAddressSpace));
    EXPECT_EQ(run.out, line::kOutOfMemory) << describeArgs(c.args);
    EXPECT_EQ(run.err, "") << describeArgs(c.args);
    EXPECT_EQ(run.exitStatus, 1) << describeArgs(c.args) << ", signal " << run.signal;
    EXPECT_TRUE(dir.snapshot() == before) << describeArgs(c.args) << ": a file changed";
}

const OutOfMemory kOutOfMemory[] = {
    {"repack_of_an_oversized_text", {"huge.xml"}},
    {"unpack_of_a_small_body_that_inflates_hugely", {"bomb.sav"}},
    {"reset_of_a_small_body_that_inflates_hugely", {"-reset", "bomb.sav"}},
    {"convert_of_a_small_body_that_inflates_hugely", {"-c", "KV_Savedata", "KVTV.sav"}},
};

INSTANTIATE_TEST_SUITE_P(SlowEveryCommand, OutOfMemoryRun, testing::ValuesIn(kOutOfMemory), RowName());

// A text of 12 MiB with the three counters, made of one line repeated, so that it fits a save.
constexpr std::size_t kLargeText = 12u << 20;
std::string largeText(const std::string& favorite, const std::string& borrow, const std::string& lent,
                      const std::string& lastLine = "") {
    const std::string head = "<class type=\"cSaveData\">\n\t<u32 name=\"mFavoritePawnNum\" value=\"" + favorite +
                             "\"/>\n\t<u32 name=\"mBorrowPawnNum\" value=\"" + borrow +
                             "\"/>\n\t<u32 name=\"mLentPawnNum\" value=\"" + lent + "\"/>\n";
    const std::string line = "\t<u32 name=\"mItem\" value=\"7\"/>\n";
    std::string text = head;
    text.reserve(kLargeText + lastLine.size() + 16);
    while (text.size() + line.size() < kLargeText)
        text += line;
    return text + lastLine + "</class>\n";
}

// The address-space limit of a run over a text of kLargeText bytes: room for the text once, the
// save's image and the tool's own needs (about 6 MiB), but not for a second copy of the text.
constexpr rlim_t kTextOnceAddressSpace = kLargeText + (12u << 20);

struct LargeText {
    const char* name;
    Files (*files)(); // built when the test runs
    std::vector<std::string> args;
    std::string printed;
    std::string target;
    std::string (*written)(const Bytes& target); // the text the target holds
};

void PrintTo(const LargeText& c, std::ostream* os) { *os << c.name; }

std::string savedText(const Bytes& save) { return textOf(save, ByteOrder::Pc); }

const LargeText kLargeTexts[] = {
    {"unpack",
     [] {
         return Files{{"big.sav", shortSave(largeText("3", "12", "5"), ByteOrder::Pc)}};
     },
     {"big.sav"},
     "Unpacked save to big.sav.xml\n",
     "big.sav.xml",
     [](const Bytes& target) { return toString(target); }},
    {"repack",
     [] {
         return Files{{"big.xml", toBytes(largeText("3", "12", "5"))}};
     },
     {"big.xml"},
     "Repacked save to big\n",
     "big",
     savedText},
    {"reset",
     [] {
         return Files{{"big.sav", shortSave(largeText("3", "12", "5"), ByteOrder::Console)}};
     },
     {"-reset", "big.sav"},
     "Successfully reset online pawn data in big.sav\n",
     "big.sav",
     savedText},
    {"convert",
     [] {
         return Files{{"KV_Savedata", shortSave(largeText("3", "12", "5"), ByteOrder::Console)},
                      {"KVTV.sav", shortSave(kAccountText, ByteOrder::Pc)}};
     },
     {"-c", "KV_Savedata", "KVTV.sav"},
     "Converted save to KVTV.sav\n",
     "KVTV.sav",
     savedText},
};

class LargeTextRun : public testing::TestWithParam<LargeText> {};

// Each command holds a save's text once: inflated into room that the edits fit in (convert's
// account line included), moved rather than copied into the save's image, and released before the
// image is written. Under a limit with no room for a second copy, every command does its work.
TEST_P(LargeTextRun, HoldsTheTextOnce) {
    KV_SKIP_UNDER_ADDRESS_SANITIZER();
    const LargeText& c = GetParam();
    static const std::map<std::string, std::string> kWritten = {
        {"unpack", largeText("3", "12", "5")},
        {"repack", largeText("3", "12", "5")},
        {"reset", largeText("0", "00", "0")},
        {"convert", largeText("0", "00", "0", kSteamLine + "\n")},
    };
    ScratchDir dir;
    writeAll(dir.path(), c.files());
    const ChildRun run = runChild(c.args, limited(RLIMIT_AS, kTextOnceAddressSpace));
    EXPECT_EQ(run.out, c.printed) << describeArgs(c.args);
    EXPECT_EQ(run.err, "") << describeArgs(c.args);
    EXPECT_EQ(run.exitStatus, 1) << describeArgs(c.args) << ", signal " << run.signal;
    EXPECT_TRUE(c.written(readFile(dir / c.target)) == kWritten.at(c.name)) << describeArgs(c.args);
}

INSTANTIATE_TEST_SUITE_P(SlowEveryCommand, LargeTextRun, testing::ValuesIn(kLargeTexts), RowName());

// A closed pipe as standard output (the reader gone): the command does its work, its line is lost,
// and the status is 1 as always rather than that of SIGPIPE.
TEST(ClosedOutputPipe, EndsTheRunWithStatusOne) {
    ScratchDir dir;
    const Bytes save = shortSave(gameText(100), ByteOrder::Console);
    writeFile(dir / "game.sav", save);
    ChildOptions options;
    options.closedOutput = true;
    const ChildRun run = runChild({"-reset", "game.sav"}, options);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(readFile(dir / "game.sav.bak"), save);
    EXPECT_NE(textOf(readFile(dir / "game.sav"), ByteOrder::Pc).find("mFavoritePawnNum\" value=\"0\""),
              std::string::npos);
}

} // namespace

#endif
