// Files of gigabytes, through the built executable: a file that is no save is refused after its
// header, and a save followed by far more than its fill, or a text of a gigabyte overwritten, costs
// the memory of its text while its backup is copied in pieces.
#ifndef _WIN32

#include "child_run.h"
#include "every_command.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <optional>

namespace {

using namespace kvtest;
namespace fs = std::filesystem;

// The address-space limit for runs over files of gigabytes: far below their size.
constexpr rlim_t kBoundedAddressSpace = 256u << 20;

// A sparse file of `size` bytes (no disk used) that begins with `head`.
void writeSparse(const fs::path& path, std::string_view head, std::uintmax_t size) {
    writeFile(path, head);
    fs::resize_file(path, size);
}

// A file of gigabytes that is no save, dropped by mistake: refused after its header, as any
// non-save, with the memory of a small run.
TEST(SlowHugeFile, ThatIsNoSaveIsRefusedAtOnce) {
    KV_SKIP_UNDER_ADDRESS_SANITIZER();
    ScratchDir dir;
    writeSparse(dir / "video.mp4", "....ftypisom and three gigabytes of a video", 3ull << 30);
    const Bytes kvtv = shortSave(kAccountText, ByteOrder::Pc);
    writeFile(dir / "KVTV.sav", kvtv);
    const std::pair<std::vector<std::string>, std::string> runs[] = {
        {{"-u", "video.mp4"}, line::kNotASave},
        {{"-reset", "video.mp4"}, line::kNotASave},
        {{"-c", "video.mp4", "KVTV.sav"}, line::kNoConsoleSave},
        {{"KVTV.sav", "video.mp4"}, line::kNoConsoleSave},
        {{"video.mp4", "video.mp4"}, line::kNoPcSave},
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
TEST(SlowHugeFile, ThatStartsWithASaveCostsTheMemoryOfItsText) {
    KV_SKIP_UNDER_ADDRESS_SANITIZER();
    constexpr std::uintmax_t kSize = 768ull << 20;
    const std::string text = gameText(1000);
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
        writeFile(dir / "KVTV.sav", pcSave(kAccountText));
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
TEST(SlowHugeFile, OverwrittenIsBackedUpInPieces) {
    KV_SKIP_UNDER_ADDRESS_SANITIZER();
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

} // namespace

#endif
