// Damaged and hostile saves through the built executable: one clear line, exit status 1, nothing on
// standard error, and no file changed unless the command says it succeeded.
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>

#ifndef _WIN32
#include "child_run.h"

#include <sys/resource.h>
#endif

namespace {

using namespace kvtest;

// Each base save gets this many mutations per command: a few hundred runs of the tool in all.
constexpr int kMutationsPerSave = 48;

std::string gameText(bool withAccount) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<class type=\"cSaveData\">\n"
           "\t<u32 name=\"mFavoritePawnNum\" value=\"3\"/>\n\t<u32 name=\"mBorrowPawnNum\" value=\"12\"/>\n"
           "\t<u32 name=\"mLentPawnNum\" value=\"0\"/>\n" +
           (withAccount ? "\t" + kSteamLine + "\n" : std::string()) + "</class>\n";
}

struct Mutant {
    std::string what; // how the sound save was damaged, for the failure message
    Bytes file;
};

std::string hexHeader(const Bytes& file) {
    std::string hex;
    char byte[4];
    for (std::size_t i = 0; i < file.size() && i < kv::kHeaderSize; ++i) {
        std::snprintf(byte, sizeof byte, "%02X%s", file[i], i % 4 == 3 ? " " : "");
        hex += byte;
    }
    return hex;
}

void putWord(Bytes& file, std::size_t word, std::uint32_t value, ByteOrder order) {
    kv::store32(file.data() + word * 4, value, order);
}

// Deterministic damage to a sound save of `bodySize` body bytes: flipped header and body bits, cut
// lengths, swapped header words, huge or off-by-one sizes, and overwritten body bytes in turn.
std::vector<Mutant> mutantsOf(const Bytes& sound, std::size_t bodySize, ByteOrder order, unsigned seed) {
    std::mt19937 rng(seed);
    auto below = [&rng](std::size_t n) { return std::size_t(rng() % n); };
    const std::size_t bodyEnd = kv::kHeaderSize + bodySize;
    const std::uint32_t hugeSizes[] = {0xFFFFFFFF, 0xFFFFFFF0, 0x80000000, 0x0007FFE1, std::uint32_t(bodySize + 1),
                                       0,          1};
    std::vector<Mutant> mutants;
    for (int i = 0; i < kMutationsPerSave; ++i) {
        Mutant m{"", sound};
        std::ostringstream what;
        switch (i % 6) {
        case 0: {
            const std::size_t bit = below(kv::kHeaderSize * 8);
            m.file[bit / 8] ^= std::uint8_t(1u << (bit % 8));
            what << "header bit " << bit << " flipped";
            break;
        }
        case 1: {
            const std::size_t bit = kv::kHeaderSize * 8 + below(bodySize * 8);
            m.file[bit / 8] ^= std::uint8_t(1u << (bit % 8));
            what << "body bit " << bit - kv::kHeaderSize * 8 << " flipped";
            break;
        }
        case 2: {
            const std::size_t length = below(bodyEnd + 1);
            m.file.resize(length);
            what << "cut to " << length << " bytes";
            break;
        }
        case 3: {
            const std::size_t a = below(8), b = (a + 1 + below(7)) % 8;
            for (std::size_t k = 0; k < 4; ++k)
                std::swap(m.file[a * 4 + k], m.file[b * 4 + k]);
            what << "header words " << a << " and " << b << " swapped";
            break;
        }
        case 4: {
            const std::size_t word = 1 + below(2); // uncompressedSize or compressedSize
            const std::uint32_t value = hugeSizes[below(std::size(hugeSizes))];
            putWord(m.file, word, value, order);
            what << "header word " << word << " set to " << value;
            break;
        }
        default: {
            const std::size_t count = 1 + below(4);
            what << "body bytes";
            for (std::size_t k = 0; k < count; ++k) {
                const std::size_t at = kv::kHeaderSize + below(bodySize);
                m.file[at] = std::uint8_t(rng());
                what << " " << at - kv::kHeaderSize << "=" << unsigned(m.file[at]);
            }
            break;
        }
        }
        what << "; header now " << hexHeader(m.file);
        m.what = what.str();
        mutants.push_back(std::move(m));
    }
    return mutants;
}

// A sound save of `text`, cut a little after its body so that the runs stay quick (readers take a
// file that ends after the body), with the body's length.
std::pair<Bytes, std::size_t> shortSave(const std::string& text, ByteOrder order) {
    const Bytes body = zlibStream(text);
    return {buildSave(text, {.byteOrder = order, .fileSize = kv::kHeaderSize + body.size() + 64}), body.size()};
}

using Snapshot = std::vector<std::pair<std::string, Bytes>>;

const Bytes* fileIn(const Snapshot& files, const std::string& name) {
    for (const auto& [fileName, bytes] : files)
        if (fileName == name)
            return &bytes;
    return nullptr;
}

// Checks one run: exit status 1 and nothing on standard error; then either exactly `success`
// (after the missing-key line, where `mayMissKeys`) with no file changed but `written` and its
// backup, which holds the previous bytes of an existing `written`, or exactly one line that begins
// "Error: " with no file changed or added.
void expectClearOutcome(const BinaryRun& run, const Snapshot& before, const Snapshot& after, const std::string& success,
                        const std::string& written, bool mayMissKeys, const std::string& what) {
    SCOPED_TRACE(what + "\nprinted: " + run.out);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "");
    const bool succeeded =
        run.out == consoleText(success) || (mayMissKeys && run.out == consoleText(line::kNoPawnKey + success));
    if (!succeeded) {
        EXPECT_TRUE(run.out.starts_with("Error: ")) << "not an error line";
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << "not one line";
        EXPECT_EQ(after, before) << "a failed command changed or added a file";
        return;
    }
    ASSERT_NE(fileIn(after, written), nullptr) << written << " is not written";
    const Bytes* previous = fileIn(before, written);
    const Bytes* backup = fileIn(after, written + ".bak");
    EXPECT_TRUE(previous ? backup && *backup == *previous : !backup) << "the backup is not the previous " << written;
    for (const auto& [name, bytes] : after) {
        if (name == written || name == written + ".bak")
            continue;
        const Bytes* old = fileIn(before, name);
        EXPECT_TRUE(old && *old == bytes) << name << " changed, though only " << written << " should";
    }
}

enum class Command { Unpack, Reset, Convert };

// One damaged save for one command: the `mutation`-th of the mutants of the save the row names.
// For unpack and reset the damaged save is the only one; for convert, `damaged` says which of the
// two inputs is damaged while the other stays sound.
struct MutantRow {
    std::string name;
    Command command;
    ByteOrder damaged;
    int mutation;
};

void PrintTo(const MutantRow& row, std::ostream* os) { *os << row.name; }

// The seed of each command's mutants of each save, so that every row is the mutant it always was.
unsigned seedOf(Command command, ByteOrder damaged) {
    const unsigned base = command == Command::Unpack ? 1 : command == Command::Reset ? 100 : 200;
    const bool second = command == Command::Convert ? damaged == ByteOrder::Pc : damaged == ByteOrder::Console;
    return base + (second ? 1 : 0);
}

std::vector<MutantRow> mutantRows() {
    static constexpr const char* kKinds[] = {"HeaderBitFlipped",   "BodyBitFlipped", "Cut",
                                             "HeaderWordsSwapped", "SizeWordSet",    "BodyBytesOverwritten"};
    std::vector<MutantRow> rows;
    for (const Command command : {Command::Unpack, Command::Reset, Command::Convert})
        for (const ByteOrder damaged : {ByteOrder::Pc, ByteOrder::Console})
            for (int i = 0; i < kMutationsPerSave; ++i) {
                std::string name = command == Command::Unpack  ? "Unpack"
                                   : command == Command::Reset ? "Reset"
                                                               : "Convert";
                name += damaged == ByteOrder::Pc ? "_PcSave_" : "_ConsoleSave_";
                if (i < 10)
                    name += '0';
                name.append(std::to_string(i)).append("_").append(kKinds[i % 6]);
                rows.push_back({name, command, damaged, i});
            }
    return rows;
}

class MutatedSave : public testing::TestWithParam<MutantRow> {};

TEST_P(MutatedSave, GivesOneClearLineAndWritesOnlyOnSuccess) {
    const MutantRow& row = GetParam();
    const ByteOrder order = row.damaged;
    // Unpack reads a save with an account line and reset one without; convert reads a PC save with
    // one and a console save without.
    const bool withAccount =
        row.command == Command::Unpack || (row.command == Command::Convert && order == ByteOrder::Pc);
    const auto [sound, bodySize] = shortSave(gameText(withAccount), order);
    const Mutant m = mutantsOf(sound, bodySize, order, seedOf(row.command, order)).at(std::size_t(row.mutation));
    const std::string what = row.name + ": " + m.what;
    ScratchDir dir;
    switch (row.command) {
    case Command::Unpack: {
        writeFile(dir / "game.sav", m.file);
        const Snapshot before = dir.snapshot();
        const BinaryRun run = runBinary({"-u", "game.sav"});
        expectClearOutcome(run, before, dir.snapshot(), "Unpacked save to game.sav.xml\n", "game.sav.xml", false, what);
        break;
    }
    case Command::Reset: {
        writeFile(dir / "game.sav", m.file);
        const Snapshot before = dir.snapshot();
        const BinaryRun run = runBinary({"-reset", "game.sav"});
        const Snapshot after = dir.snapshot();
        expectClearOutcome(run, before, after, "Successfully reset online pawn data in game.sav\n", "game.sav", true,
                           what);
        const Bytes* written = fileIn(after, "game.sav");
        if (written && *written != m.file) {
            EXPECT_EQ(written->size(), kv::kSaveFileSize) << what;
        }
        break;
    }
    case Command::Convert: {
        const bool consoleDamaged = order == ByteOrder::Console;
        writeFile(dir / "KV_Savedata", consoleDamaged ? m.file : shortSave(gameText(false), ByteOrder::Console).first);
        writeFile(dir / "KVTV.sav", consoleDamaged ? shortSave(gameText(true), ByteOrder::Pc).first : m.file);
        const Snapshot before = dir.snapshot();
        const BinaryRun run = runBinary({"-c", "KV_Savedata", "KVTV.sav"});
        expectClearOutcome(run, before, dir.snapshot(), "Converted save to KVTV.sav\n", "KVTV.sav", true, what);
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(NodeMutatedSaves, MutatedSave, testing::ValuesIn(mutantRows()), RowName());

// A damaged header may declare a text of nearly 4 GiB over a small body. The tool must answer from
// what the body really holds, without reserving or zero-filling the declared size (its speed is for
// the fuzz script and the benchmark to report, not for a timed test).
TEST(NodeMutatedSaves, HugeDeclaredTextSizeCostsNoMemory) {
    ScratchDir dir;
    const std::string text = gameText(true);
    writeFile(dir / "huge.sav", buildSave(text, {.declaredTextSize = 0xFFFFFFF0}));
    const BinaryRun run = runBinary({"huge.sav"});
    EXPECT_EQ(run.out, consoleText("Unpacked save to huge.sav.xml\n"));
    EXPECT_EQ(toString(readFile(dir / "huge.sav.xml")), text);
#ifndef _WIN32
    // The largest resident size of any process this test has waited for, sanitizer runtime included.
    rusage usage{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 256L * 1024) << "KiB";
#endif
}

#ifndef _WIN32
// A declared text size that is never touched costs no resident memory, so the test above cannot see
// it reserved; under an address-space limit far below 4 GiB it must not be reserved at all.
struct DeclaredSizeRow {
    const char* name;
    std::vector<std::string> args;
    std::string printed;
};

void PrintTo(const DeclaredSizeRow& row, std::ostream* os) { *os << describeArgs(row.args); }

class HugeDeclaredTextSize : public testing::TestWithParam<DeclaredSizeRow> {};

TEST_P(HugeDeclaredTextSize, FitsInAnAddressSpaceFarBelowIt) {
    KV_SKIP_UNDER_ADDRESS_SANITIZER();
    const DeclaredSizeRow& row = GetParam();
    ScratchDir dir;
    const std::string text = gameText(true);
    writeFile(dir / "huge.sav", buildSave(text, {.declaredTextSize = 0xFFFFFFF0}));
    writeFile(dir / "KV_Savedata",
              buildSave(gameText(false), {.byteOrder = ByteOrder::Console, .declaredTextSize = 0xFFFFFFF0}));
    writeFile(dir / "KVTV.sav", pcSave(text));
    ChildOptions options;
    options.resource = RLIMIT_AS;
    options.limit = 64u << 20;
    const ChildRun run = runChild(row.args, options);
    EXPECT_EQ(run.out, row.printed) << describeArgs(row.args);
    EXPECT_EQ(run.err, "") << describeArgs(row.args);
    EXPECT_EQ(run.exitStatus, 1) << describeArgs(row.args) << ", signal " << run.signal;
}

// Lengths are 32-bit in the format: a file of 4 GiB or more is refused before it is read. A text
// longer than deflate's best ratio (1032:1) can put in a save's body is refused by its size before it
// is read; the longest that may fit is read (and then, under an address-space limit, runs out of
// memory without a change).
struct SizeLimitRow {
    const char* name;
    std::uintmax_t size;
    std::string printed;
};

void PrintTo(const SizeLimitRow& row, std::ostream* os) { *os << row.name; }

class FourGiBLimit : public testing::TestWithParam<SizeLimitRow> {};

TEST_P(FourGiBLimit, FallsBetweenTheLastByteThatFitsAndTheFirstThatDoesNot) {
    KV_SKIP_UNDER_ADDRESS_SANITIZER();
    const SizeLimitRow& row = GetParam();
    ScratchDir dir;
    writeFile(dir / "edge.xml", "<class>");
    std::error_code ec;
    std::filesystem::resize_file(dir / "edge.xml", row.size, ec); // sparse: no disk used
    if (ec)
        GTEST_SKIP() << "no sparse files here: " << ec.message();
    ChildOptions options;
    options.resource = RLIMIT_AS;
    options.limit = 64u << 20;
    const ChildRun run = runChild({"-r", "edge.xml"}, options);
    EXPECT_EQ(run.out, row.printed);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 1) << "signal " << run.signal;
    EXPECT_FALSE(std::filesystem::exists(dir / "edge")) << "a save was written";
}

INSTANTIATE_TEST_SUITE_P(
    NodeMutatedSaves, FourGiBLimit,
    testing::Values(SizeLimitRow{"LongestThatMayFit", std::uintmax_t(1032) * 524256, line::kOutOfMemory},
                    SizeLimitRow{"OneByteLongerThanCanFit", std::uintmax_t(1032) * 524256 + 1,
                                 line::textTooLarge("541032193")},
                    SizeLimitRow{"OneByteUnder4GiB", (std::uintmax_t(1) << 32) - 1, line::textTooLarge("4294967295")},
                    SizeLimitRow{"Exactly4GiB", std::uintmax_t(1) << 32, line::fileTooLarge("edge.xml")}),
    RowName());

INSTANTIATE_TEST_SUITE_P(
    NodeMutatedSaves, HugeDeclaredTextSize,
    testing::Values(
        DeclaredSizeRow{"Unpack", {"-u", "huge.sav"}, "Unpacked save to huge.sav.xml\n"},
        DeclaredSizeRow{"Reset", {"-reset", "huge.sav"}, "Successfully reset online pawn data in huge.sav\n"},
        DeclaredSizeRow{"Convert", {"-c", "KV_Savedata", "KVTV.sav"}, "Converted save to KVTV.sav\n"}),
    RowName());
#endif

} // namespace
