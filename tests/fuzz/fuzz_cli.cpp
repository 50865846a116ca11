// Fuzz target: the argument scan and dispatch, with arbitrary argument words, in a folder holding
// a few small saves and texts.
//
// Input: the words after the program name, separated by zero bytes. Words that could name a file
// outside the folder (a '/') or that would put a line feed into a printed path are not run.
#include "cli/command_line.h"
#include "common/messages.h"
#include "fuzz_support.h"

#include <sstream>

namespace {

using kvfuzz::Bytes;

constexpr std::size_t kMaxWords = 12;

constexpr std::string_view kSuccessPrefixes[] = {"Unpacked save to ", "Repacked save to ",
                                                 "Successfully reset online pawn data in ", "Converted save to "};

// The folder's files: saves of both byte orders, texts to repack, an empty file, a folder.
kvsupport::FolderSnapshot fixtureFiles() {
    using kvsupport::ByteOrder;
    const std::string pcText = kvfuzz::sampleText("mSteamID");
    const std::string consoleText = kvfuzz::sampleText("");
    kvsupport::FolderSnapshot files;
    files["pc.sav"] = kvfuzz::saveOf(pcText, ByteOrder::Pc);
    files["KVTV.sav"] = kvfuzz::saveOf(kvfuzz::sampleText("mGalaxyID"), ByteOrder::Pc);
    files["KV_Savedata"] = kvfuzz::saveOf(consoleText, ByteOrder::Console);
    files["game.sav.xml"] = kvsupport::toBytes(pcText);
    files["notes.TXT"] = kvsupport::toBytes("no pawns here\n");
    files["empty.sav"] = {};
    files["saves.old/"] = {};
    return files;
}

std::string usageText() {
    std::string usage;
    for (std::string_view piece : kv::msg::kUsage)
        usage += piece;
    return usage;
}

// The file a success line names, or nothing when the line is no success line.
std::optional<std::string> namedBySuccess(const std::string& line) {
    for (std::string_view prefix : kSuccessPrefixes)
        if (line.starts_with(prefix))
            return line.substr(prefix.size(), line.size() - prefix.size() - 1);
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const kvsupport::TempFolder scratchDir("kvfuzz-cli");
    static const std::filesystem::path& scratch = scratchDir.path();
    static const kvsupport::FolderSnapshot fixtures = fixtureFiles();
    static const std::string usage = usageText();
    static bool dirty = true;

    std::vector<std::string> argv{"KVsavetool"};
    std::string word;
    for (std::size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == 0) {
            if (argv.size() > kMaxWords)
                return -1;
            argv.push_back(word);
            word.clear();
        } else if (data[i] == '/' || data[i] == '\n') {
            return -1;
        } else {
            word += char(data[i]);
        }
    }
    if (size == 0)
        argv.pop_back(); // no words at all

    if (dirty)
        KV_FUZZ_CHECK(kvsupport::restore(scratch, fixtures), "writing the fixture files");
    std::ostringstream out;
    int status = 0;
    {
        const kvsupport::CurrentFolder here(scratch);
        status = kv::runCommandLine(argv, out);
    }
    const std::string printed = out.str();
    const std::vector<std::string> lines = kvfuzz::linesOf(printed);
    const kvsupport::FolderSnapshot after = kvsupport::snapshot(scratch, kvsupport::Folders::Listed);
    dirty = after != fixtures;

    KV_FUZZ_CHECK(status == 1, "the exit status is always 1");
    if (printed == usage) {
        KV_FUZZ_CHECK(!dirty, "the usage text changes no file");
        return 0;
    }
    KV_FUZZ_CHECK(!lines.empty(), "a command always says something");
    const std::optional<std::string> written = namedBySuccess(lines.back());
    if (!written) {
        KV_FUZZ_CHECK(kvfuzz::allErrorLines(lines), "a failed command prints only error lines");
        KV_FUZZ_CHECK(!dirty, "a failed command changes no file");
        return 0;
    }
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        KV_FUZZ_CHECK(kvfuzz::isPawnPassLine(lines[i]), "only the pawn pass's lines come before success");
    KV_FUZZ_CHECK(lines.size() <= 4, "at most three lines of the pawn pass");
    KV_FUZZ_CHECK(after.count(*written), "the named file is written");
    for (const auto& [name, bytes] : fixtures)
        KV_FUZZ_CHECK(after.count(name), "no file goes away");
    // A file that existed is backed up beside it.
    if (fixtures.count(*written))
        KV_FUZZ_CHECK(after.count(*written + ".bak") && after.at(*written + ".bak") == fixtures.at(*written),
                      "the backup holds the previous bytes");
    for (const auto& [name, bytes] : after)
        KV_FUZZ_CHECK(name == *written || (name == *written + ".bak" && fixtures.count(*written)) ||
                          (fixtures.count(name) && fixtures.at(name) == bytes),
                      "only the named file and its backup change");
    return 0;
}
