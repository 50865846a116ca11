// Writes that fail after the file was opened (a file-size limit, a full file system), memory that
// runs out, and inputs or outputs that are no regular files, through the built executable: one error
// line, exit status 1, nothing on standard error, and every file as it was (a new one absent). Files
// of gigabytes keep memory bounded, and a closed output pipe ends the run as any other.
#ifndef _WIN32

#include "child_run.h"
#include "common/messages.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

namespace {

using namespace kvtest;
namespace fs = std::filesystem;

// A game text with the three counters and `padding` bytes of filler: about 100 KB, which deflates to
// far less than a save's fixed size.
std::string gameText(std::size_t padding = 100000) {
    std::string filler;
    for (std::size_t i = 0; filler.size() < padding; ++i)
        filler +=
            "\t<u32 name=\"mItem" + std::to_string(i) + "\" value=\"" + std::to_string(i * 7919 % 1000) + "\"/>\n";
    return "<class type=\"cSaveData\">\n\t<u32 name=\"mFavoritePawnNum\" value=\"3\"/>\n"
           "\t<u32 name=\"mBorrowPawnNum\" value=\"12\"/>\n\t<u32 name=\"mLentPawnNum\" value=\"0\"/>\n" +
           filler + "\t" + kSteamLine + "\n</class>\n";
}

// A sound save that ends where its body ends, so that it is small beside the 524,288 bytes the tool
// writes (readers take such a file).
Bytes shortSave(const std::string& text, ByteOrder order) {
    const Bytes body = zlibStream(text);
    return saveFile(headerFor(text, body), body, order, kv::kHeaderSize + body.size());
}

using Files = std::map<std::string, Bytes>;

ChildOptions limited(int resource, rlim_t limit) {
    ChildOptions options;
    options.resource = resource;
    options.limit = limit;
    return options;
}

void writeAll(const fs::path& dir, const Files& files) {
    for (const auto& [name, bytes] : files)
        writeFile(dir / name, bytes);
}

struct FailingWrite {
    const char* name;
    Files (*files)(); // everything in the folder before the run, built when the test runs
    std::vector<std::string> args;
    std::string target;  // the file the command writes
    std::string printed; // its one line
};

void PrintTo(const FailingWrite& c, std::ostream* os) { *os << c.name; }

// The target holds its previous bytes again, or is absent if it had none, and every other file (the
// backups included) is as it was: a failed command leaves no trace.
void expectUndone(const FailingWrite& c, const Files& files, const fs::path& dir, const ChildRun& run) {
    SCOPED_TRACE(describeArgs(c.args));
    EXPECT_EQ(run.out, c.printed);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 1) << "signal " << run.signal;
    Files after;
    for (const auto& entry : fs::directory_iterator(dir))
        after[entry.path().filename().string()] = readFile(entry.path());
    EXPECT_TRUE(after == files) << "the files are not as they were";
    EXPECT_EQ(after.count(c.target), files.count(c.target)) << c.target;
}

// The game text, made once and only by a test that runs.
const std::string& text() {
    static const std::string text = gameText();
    return text;
}

const std::string kPrevious = "<class>the player's own edit</class>\n";
const Bytes kOlderBackup = toBytes("<class>an older backup, kept whole</class>\n");

std::string cannotWrite(const std::string& name) { return "Error: Could not write file " + name + ".\n"; }

// Each command writing a file larger than the limit; the previous file, and its backup, fit under it.
const FailingWrite kFailingWrites[] = {
    {"unpack_over_an_existing_text",
     [] {
         return Files{{"game.sav", shortSave(text(), ByteOrder::Pc)},
                      {"game.sav.xml", toBytes(kPrevious)},
                      {"game.sav.xml.bak", kOlderBackup}};
     },
     {"game.sav"},
     "game.sav.xml",
     cannotWrite("game.sav.xml")},
    {"unpack_to_a_new_file",
     [] {
         return Files{{"game.sav", shortSave(text(), ByteOrder::Pc)}};
     },
     {"game.sav"},
     "game.sav.xml",
     cannotWrite("game.sav.xml")},
    {"repack_over_an_existing_save",
     [] {
         return Files{{"game.sav.xml", toBytes(text())},
                      {"game.sav", shortSave(kPrevious, ByteOrder::Pc)},
                      {"game.sav.bak", kOlderBackup}};
     },
     {"game.sav.xml"},
     "game.sav",
     cannotWrite("game.sav")},
    {"repack_to_a_new_file",
     [] {
         return Files{{"game.sav.xml", toBytes(text())}};
     },
     {"game.sav.xml"},
     "game.sav",
     cannotWrite("game.sav")},
    {"reset",
     [] {
         return Files{{"game.sav", shortSave(text(), ByteOrder::Console)}, {"game.sav.bak", kOlderBackup}};
     },
     {"-reset", "game.sav"},
     "game.sav",
     cannotWrite("game.sav")},
    {"convert",
     [] {
         return Files{{"KV_Savedata", shortSave(text(), ByteOrder::Console)},
                      {"KVTV.sav", shortSave("<c>\n" + kSteamLine + "\n</c>\n", ByteOrder::Pc)}};
     },
     {"-c", "KV_Savedata", "KVTV.sav"},
     "KVTV.sav",
     cannotWrite("KVTV.sav")},
    // All ten backups there: the oldest, on its way out, comes back with the others.
    {"reset_over_a_full_chain",
     [] {
         Files files{{"game.sav", shortSave(text(), ByteOrder::Console)}};
         for (int age = 0; age < 10; ++age)
             files[age == 0 ? "game.sav.bak" : "game.sav.bak." + std::to_string(age)] =
                 toBytes("<class>backup " + std::to_string(age) + " of a full chain</class>\n");
         return files;
     },
     {"-reset", "game.sav"},
     "game.sav",
     cannotWrite("game.sav")},
};

std::string rowName(const testing::TestParamInfo<FailingWrite>& info) { return info.param.name; }

// Below the 524,288 bytes of a save and the 100 KB of the text, above every previous file.
constexpr rlim_t kFileSizeLimit = 65536;

class FileSizeLimit : public testing::TestWithParam<FailingWrite> {};

// SIGXFSZ must not end the tool: the write fails, is reported and undone.
TEST_P(FileSizeLimit, WriteIsUndoneAndReported) {
    const FailingWrite& c = GetParam();
    const Files files = c.files();
    ScratchDir dir;
    writeAll(dir.path(), files);
    const ChildRun run = runChild(c.args, limited(RLIMIT_FSIZE, kFileSizeLimit));
    expectUndone(c, files, dir.path(), run);
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, FileSizeLimit, testing::ValuesIn(kFailingWrites), rowName);

TEST(FileSizeLimitOnTheBackup, ChangesNothing) {
    ScratchDir dir;
    const FailingWrite c{
        "backup over the limit",
        [] {
            return Files{{"game.sav", shortSave(text(), ByteOrder::Pc)}, {"game.sav.xml", toBytes(gameText(80000))}};
        },
        {"game.sav"},
        "game.sav.xml",
        "Error: Could not back up file game.sav.xml to game.sav.xml.bak, so it was not changed.\n"};
    const Files files = c.files();
    writeAll(dir.path(), files);
    const ChildRun run = runChild(c.args, limited(RLIMIT_FSIZE, kFileSizeLimit));
    expectUndone(c, files, dir.path(), run); // the partly written backup is gone as well
}

// Runs `c` in a child process with a mount namespace of its own, in a tmpfs of `size` bytes
// holding `files`; the folder's files afterwards are copied to `results`, the tool's exit status and
// signal to results/.status, its two output streams to results/.out and results/.err. Returns why it
// could not run, or an empty string.
std::string runOnSmallFileSystem(const FailingWrite& c, const Files& files, std::size_t size, const fs::path& results) {
    const fs::path mountPoint = fs::current_path() / "small";
    fs::create_directory(mountPoint);
    fs::create_directory(results);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, ("size=" + std::to_string(size)).c_str()) != 0)
            ::_exit(77);
        writeAll(mountPoint, files);
        fs::current_path(mountPoint);
        const ChildRun run = runChild(c.args);
        for (const auto& entry : fs::directory_iterator(mountPoint))
            fs::copy_file(entry.path(), results / entry.path().filename());
        std::ofstream(results / ".status") << run.exitStatus << " " << run.signal;
        std::ofstream(results / ".out", std::ios::binary) << run.out;
        std::ofstream(results / ".err", std::ios::binary) << run.err;
        fs::current_path(results);
        ::_exit(0);
    }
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

class FullFileSystem : public testing::TestWithParam<FailingWrite> {};

TEST_P(FullFileSystem, WriteIsUndoneAndReported) {
    const FailingWrite& c = GetParam();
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
    expectUndone(c, files, dir / "results", smallFileSystemRun(dir / "results"));
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, FullFileSystem, testing::ValuesIn(kFailingWrites), rowName);

std::string cannotBackUp(const std::string& name) {
    return "Error: Could not back up file " + name + " to " + name + ".bak, so it was not changed.\n";
}

// A file system with room for its files and little more: the copy of the file to be overwritten
// does not fit, so no backup can be made, and the older backup and the file stay as they were.
const FailingWrite kBackupsThatDoNotFit[] = {
    {"unpack_over_a_long_text",
     [] {
         return Files{{"game.sav", shortSave(kPrevious, ByteOrder::Pc)},
                      {"game.sav.xml", toBytes(text())},
                      {"game.sav.xml.bak", kOlderBackup}};
     },
     {"game.sav"},
     "game.sav.xml",
     cannotBackUp("game.sav.xml")},
    {"repack_over_a_full_sized_save",
     [] {
         return Files{{"game.sav.xml", toBytes(kPrevious)},
                      {"game.sav", pcSave(text())},
                      {"game.sav.bak", kOlderBackup}};
     },
     {"game.sav.xml"},
     "game.sav",
     cannotBackUp("game.sav")},
    {"reset",
     [] {
         return Files{{"game.sav", buildSave(text(), {.byteOrder = ByteOrder::Console})},
                      {"game.sav.bak", kOlderBackup}};
     },
     {"-reset", "game.sav"},
     "game.sav",
     cannotBackUp("game.sav")},
};

class FullFileSystemForTheBackup : public testing::TestWithParam<FailingWrite> {};

TEST_P(FullFileSystemForTheBackup, KeepsTheOlderBackupAndTheFile) {
    const FailingWrite& c = GetParam();
    const Files files = c.files();
    ScratchDir dir;
    std::size_t room = 16 * 1024;
    for (const auto& [name, bytes] : files)
        room += (bytes.size() + 4095) / 4096 * 4096;
    const std::string why = runOnSmallFileSystem(c, files, room, dir / "results");
    if (why == "no tmpfs can be mounted here")
        GTEST_SKIP() << why;
    ASSERT_EQ(why, "");
    expectUndone(c, files, dir / "results", smallFileSystemRun(dir / "results"));
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, FullFileSystemForTheBackup, testing::ValuesIn(kBackupsThatDoNotFit), rowName);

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
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
#endif
    static const Bytes pcBomb = inflatingSave(ByteOrder::Pc), consoleBomb = inflatingSave(ByteOrder::Console);
    const OutOfMemory& c = GetParam();
    ScratchDir dir;
    writeAll(dir.path(), {{"bomb.sav", pcBomb},
                          {"bomb.sav.xml", toBytes(kPrevious)},
                          {"KV_Savedata", consoleBomb},
                          {"KVTV.sav", shortSave("<c>\n" + kSteamLine + "\n</c>\n", ByteOrder::Pc)},
                          {"huge.xml", toBytes("x")}});
    fs::resize_file(dir / "huge.xml", 64u << 20); // sparse: 64 MiB to read, no disk used
    std::ofstream(dir / "huge.xml", std::ios::in | std::ios::out | std::ios::binary).write("<class>", 7);
    const auto before = dir.snapshot();
    const ChildRun run = runChild(c.args, limited(RLIMIT_AS, kAddressSpace));
    EXPECT_EQ(run.out, "Error: Out of memory; no file was changed.\n") << describeArgs(c.args);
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

INSTANTIATE_TEST_SUITE_P(EveryCommand, OutOfMemoryRun, testing::ValuesIn(kOutOfMemory),
                         [](const testing::TestParamInfo<OutOfMemory>& info) { return std::string(info.param.name); });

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
                      {"KVTV.sav", shortSave("<c>\n" + kSteamLine + "\n</c>\n", ByteOrder::Pc)}};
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
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
#endif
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

INSTANTIATE_TEST_SUITE_P(EveryCommand, LargeTextRun, testing::ValuesIn(kLargeTexts),
                         [](const testing::TestParamInfo<LargeText>& info) { return std::string(info.param.name); });

// The address-space limit for runs over files of gigabytes: far below their size.
constexpr rlim_t kBoundedAddressSpace = 256u << 20;

// A sparse file of `size` bytes (no disk used) that begins with `head`.
void writeSparse(const fs::path& path, std::string_view head, std::uintmax_t size) {
    writeFile(path, head);
    fs::resize_file(path, size);
}

// A file of gigabytes that is no save, dropped by mistake: refused after its header, as any
// non-save, with the memory of a small run.
TEST(HugeFile, ThatIsNoSaveIsRefusedAtOnce) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
#endif
    ScratchDir dir;
    writeSparse(dir / "video.mp4", "....ftypisom and three gigabytes of a video", 3ull << 30);
    const Bytes kvtv = shortSave("<c>\n" + kSteamLine + "\n</c>\n", ByteOrder::Pc);
    writeFile(dir / "KVTV.sav", kvtv);
    const std::pair<std::vector<std::string>, std::string> runs[] = {
        {{"-u", "video.mp4"}, "Error: Not a valid savegame.\n"},
        {{"-reset", "video.mp4"}, "Error: Not a valid savegame.\n"},
        {{"-c", "video.mp4", "KVTV.sav"}, "Error: Neither file is a Talvane console savegame.\n"},
        {{"KVTV.sav", "video.mp4"}, "Error: Neither file is a Talvane console savegame.\n"},
        {{"video.mp4", "video.mp4"}, "Error: Neither file is a PC savegame.\n"},
    };
    for (const auto& [args, line] : runs) {
        const auto start = std::chrono::steady_clock::now();
        const ChildRun run = runChild(args, limited(RLIMIT_AS, kBoundedAddressSpace));
        EXPECT_EQ(run.out, line) << describeArgs(args);
        EXPECT_EQ(run.exitStatus, 1) << describeArgs(args) << ", signal " << run.signal;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << describeArgs(args);
    }
    EXPECT_EQ(fs::file_size(dir / "video.mp4"), 3ull << 30);
    EXPECT_EQ(readFile(dir / "KVTV.sav"), kvtv);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

// A save followed by far more than its zero fill (three quarters of a gigabyte, sparse): each
// command keeps in memory only its text and a piece of its body at a time, also when its header
// declares a body of all of it, and a save written over it gets it whole as its backup, copied in
// pieces.
TEST(HugeFile, ThatStartsWithASaveCostsTheMemoryOfItsText) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
#endif
    constexpr std::uintmax_t kSize = 768ull << 20;
    const std::string text = gameText(1000);
    const std::string pcText = "<c>\n" + kSteamLine + "\n</c>\n";
    const std::string zeroed = [&] {
        std::string t = text;
        t.replace(t.find("value=\"3\""), 9, "value=\"0\"");
        t.replace(t.find("value=\"12\""), 10, "value=\"00\"");
        return t;
    }();
    const std::string converted = zeroed.substr(0, zeroed.size() - 9) + kSteamLine + "\n</class>\n";
    struct Run {
        std::vector<std::string> args;
        const char* huge;    // the file made huge
        bool wholeBody;      // its header declares a body of all of it but the header
        std::string printed; // the success line
        std::string target;  // the file written, and its text
        std::string written;
    };
    const Run runs[] = {
        {{"-u", "game.sav"}, "game.sav", false, "Unpacked save to game.sav.xml\n", "game.sav.xml", text},
        {{"-reset", "game.sav"},
         "game.sav",
         false,
         "Successfully reset online pawn data in game.sav\n",
         "game.sav",
         zeroed},
        {{"-c", "KV_Savedata", "KVTV.sav"}, "KVTV.sav", false, "Converted save to KVTV.sav\n", "KVTV.sav", converted},
        {{"-c", "KV_Savedata", "KVTV.sav"},
         "KV_Savedata",
         false,
         "Converted save to KVTV.sav\n",
         "KVTV.sav",
         converted},
        // A body that reaches into the zero fill is taken: the stream ends where it ends.
        {{"-u", "game.sav"}, "game.sav", true, "Unpacked save to game.sav.xml\n", "game.sav.xml", text},
        {{"-c", "KV_Savedata", "KVTV.sav"}, "KV_Savedata", true, "Converted save to KVTV.sav\n", "KVTV.sav", converted},
    };
    for (const Run& r : runs) {
        ScratchDir dir;
        const auto declared = [&](const char* name) -> std::optional<std::uint32_t> {
            if (r.wholeBody && std::string_view(name) == r.huge)
                return std::uint32_t(kSize - kv::kHeaderSize);
            return std::nullopt;
        };
        writeFile(dir / "game.sav", buildSave(text, {.declaredBodySize = declared("game.sav")}));
        writeFile(dir / "KV_Savedata",
                  buildSave(text, {.byteOrder = ByteOrder::Console, .declaredBodySize = declared("KV_Savedata")}));
        writeFile(dir / "KVTV.sav", pcSave(pcText));
        fs::resize_file(dir / r.huge, kSize);
        const ChildRun run = runChild(r.args, limited(RLIMIT_AS, kBoundedAddressSpace));
        EXPECT_EQ(run.out, r.printed) << describeArgs(r.args) << ", " << r.huge << " huge";
        EXPECT_EQ(run.exitStatus, 1) << describeArgs(r.args) << ", signal " << run.signal;
        const Bytes written = readFile(dir / r.target);
        EXPECT_EQ(r.target.ends_with(".xml") ? toString(written) : textOf(written, ByteOrder::Pc), r.written)
            << describeArgs(r.args) << ", " << r.huge << " huge";
        const bool overwritten = r.target == r.huge;
        EXPECT_EQ(fs::file_size(dir / r.huge), overwritten ? kv::kSaveFileSize : kSize) << r.huge;
        if (overwritten) {
            EXPECT_EQ(fs::file_size(dir / (std::string(r.huge) + ".bak")), kSize) << r.huge;
        }
    }
}

// An unpack over a text of a gigabyte: the text goes to its backup in pieces, never whole in memory.
TEST(HugeFile, OverwrittenIsBackedUpInPieces) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
#endif
    constexpr std::uintmax_t kSize = 1ull << 30;
    ScratchDir dir;
    const std::string text = gameText(1000);
    writeFile(dir / "game.sav", shortSave(text, ByteOrder::Pc));
    writeSparse(dir / "game.sav.xml", "<class>the start of a huge text", kSize);
    {
        std::ofstream end(dir / "game.sav.xml", std::ios::in | std::ios::out | std::ios::binary);
        end.seekp(std::streamoff(kSize - 8));
        end.write("its end!", 8);
    }
    const ChildRun run = runChild({"game.sav"}, limited(RLIMIT_AS, kBoundedAddressSpace));
    EXPECT_EQ(run.out, "Unpacked save to game.sav.xml\n");
    EXPECT_EQ(run.exitStatus, 1) << "signal " << run.signal;
    EXPECT_EQ(readFile(dir / "game.sav.xml"), toBytes(text));
    ASSERT_EQ(fs::file_size(dir / "game.sav.xml.bak"), kSize);
    std::ifstream backup(dir / "game.sav.xml.bak", std::ios::binary);
    std::string start(31, '?'), end(8, '?');
    backup.read(start.data(), 31);
    backup.seekg(std::streamoff(kSize - 8));
    backup.read(end.data(), 8);
    EXPECT_EQ(start, "<class>the start of a huge text");
    EXPECT_EQ(end, "its end!");
}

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
     "Error: Could not open file game.sav for reading.\n"},
    {"fifo_as_text",
     [](const ScratchDir& dir) { makeFifo(dir / "game.xml"); },
     {"game.xml"},
     "Error: Could not open file game.xml for reading.\n"},
    {"device_as_save",
     [](const ScratchDir& dir) { fs::create_symlink("/dev/zero", dir / "game.sav"); },
     {"-reset", "game.sav"},
     "Error: Could not open file game.sav for reading.\n"},
    {"fifo_where_the_text_goes",
     [](const ScratchDir& dir) {
         writeSave(dir);
         makeFifo(dir / "game.sav.xml");
     },
     {"game.sav"},
     "Error: Could not open file game.sav.xml for writing.\n"},
    {"device_where_the_text_goes",
     [](const ScratchDir& dir) {
         writeSave(dir);
         fs::create_symlink("/dev/null", dir / "game.sav.xml");
     },
     {"game.sav"},
     "Error: Could not open file game.sav.xml for writing.\n"},
    // A name that is a link to nothing: created anew, the file would appear where the link points.
    {"dangling_link_where_the_text_goes",
     [](const ScratchDir& dir) {
         writeSave(dir);
         fs::create_symlink("elsewhere.xml", dir / "game.sav.xml");
     },
     {"game.sav"},
     "Error: Could not open file game.sav.xml for writing.\n"},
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
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(fifo.c_str(), O_WRONLY);
            ::_exit(fd >= 0 ? 0 : 1);
        }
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

INSTANTIATE_TEST_SUITE_P(Everywhere, IrregularFile, testing::ValuesIn(kIrregular),
                         [](const testing::TestParamInfo<Irregular>& info) { return std::string(info.param.name); });

} // namespace

#endif
