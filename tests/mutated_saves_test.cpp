// Damaged and hostile saves through the built executable: one clear line, exit status 1, nothing on
// standard error, and no file changed unless the command says it succeeded.
#include "common/messages.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace {

using namespace kvtest;

// Each base save gets this many mutations per command: a few hundred runs of the tool in all.
constexpr int kMutationsPerSave = 48;

const std::string kSteamLine = "<u64 name=\"mSteamID\" value=\"76561190000000042\"/>";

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

void putWord(Bytes& file, std::size_t word, std::uint32_t value, bool bigEndian) {
    if (bigEndian)
        kv::store32be(file.data() + word * 4, value);
    else
        kv::store32le(file.data() + word * 4, value);
}

// Deterministic damage to a sound save of `bodySize` body bytes: flipped header and body bits, cut
// lengths, swapped header words, huge or off-by-one sizes, and overwritten body bytes in turn.
std::vector<Mutant> mutantsOf(const Bytes& sound, std::size_t bodySize, bool bigEndian, unsigned seed) {
    std::mt19937 rng(seed);
    auto below = [&rng](std::size_t n) { return std::size_t(rng() % n); };
    const std::size_t bodyEnd = kv::kHeaderSize + bodySize;
    const std::uint32_t hugeSizes[] = {0xFFFFFFFF, 0xFFFFFFF0, 0x80000000, 0x0007FFE1,
                                       std::uint32_t(bodySize + 1), 0, 1};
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
            putWord(m.file, word, value, bigEndian);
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
std::pair<Bytes, std::size_t> shortSave(const std::string& text, bool bigEndian) {
    const Bytes body = zlibStream(text);
    return {saveFile(headerFor(text, body), body, bigEndian, kv::kHeaderSize + body.size() + 64), body.size()};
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
void expectClearOutcome(const BinaryRun& run, const Snapshot& before, const Snapshot& after,
                        const std::string& success, const std::string& written, bool mayMissKeys,
                        const std::string& what) {
    SCOPED_TRACE(what + "\nprinted: " + run.out);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "");
    const bool succeeded =
        run.out == consoleText(success) ||
        (mayMissKeys && run.out == consoleText(std::string(kv::msg::kPawnKeyMissing) + success));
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

struct Base {
    const char* name;
    bool bigEndian;
};
constexpr Base kBases[] = {{"pc save", false}, {"console save", true}};

TEST(MutatedSaves, UnpackGivesOneClearLineAndWritesOnlyOnSuccess) {
    unsigned seed = 1;
    for (const Base& base : kBases) {
        const auto [sound, bodySize] = shortSave(gameText(true), base.bigEndian);
        for (const Mutant& m : mutantsOf(sound, bodySize, base.bigEndian, seed++)) {
            ScratchDir dir;
            writeFile(dir / "game.sav", m.file);
            const Snapshot before = dir.snapshot();
            const BinaryRun run = runBinary({"-u", "game.sav"});
            expectClearOutcome(run, before, dir.snapshot(), "Unpacked save to game.sav.xml\n", "game.sav.xml",
                               false, std::string(base.name) + ": " + m.what);
        }
    }
}

TEST(MutatedSaves, ResetGivesOneClearLineAndWritesOnlyOnSuccess) {
    unsigned seed = 100;
    for (const Base& base : kBases) {
        const auto [sound, bodySize] = shortSave(gameText(false), base.bigEndian);
        for (const Mutant& m : mutantsOf(sound, bodySize, base.bigEndian, seed++)) {
            ScratchDir dir;
            writeFile(dir / "game.sav", m.file);
            const Snapshot before = dir.snapshot();
            const BinaryRun run = runBinary({"-reset", "game.sav"});
            const Snapshot after = dir.snapshot();
            expectClearOutcome(run, before, after, "Successfully reset online pawn data in game.sav\n",
                               "game.sav", true, std::string(base.name) + ": " + m.what);
            const Bytes* written = fileIn(after, "game.sav");
            if (written && *written != m.file) {
                EXPECT_EQ(written->size(), kv::kSaveFileSize) << base.name << ": " << m.what;
            }
        }
    }
}

TEST(MutatedSaves, ConvertGivesOneClearLineAndWritesOnlyOnSuccess) {
    const auto [console, consoleBody] = shortSave(gameText(false), true);
    const auto [pc, pcBody] = shortSave(gameText(true), false);
    struct Side {
        const char* name;
        bool consoleDamaged;
    };
    unsigned seed = 200;
    for (const Side side : {Side{"damaged console save", true}, Side{"damaged pc save", false}}) {
        const Bytes& sound = side.consoleDamaged ? console : pc;
        const std::size_t bodySize = side.consoleDamaged ? consoleBody : pcBody;
        for (const Mutant& m : mutantsOf(sound, bodySize, side.consoleDamaged, seed++)) {
            ScratchDir dir;
            writeFile(dir / "KV_Savedata", side.consoleDamaged ? m.file : console);
            writeFile(dir / "KVTV.sav", side.consoleDamaged ? pc : m.file);
            const Snapshot before = dir.snapshot();
            const BinaryRun run = runBinary({"-c", "KV_Savedata", "KVTV.sav"});
            const Snapshot after = dir.snapshot();
            expectClearOutcome(run, before, after, "Converted save to KVTV.sav\n", "KVTV.sav", true,
                               std::string(side.name) + ": " + m.what);
        }
    }
}

// A damaged header may declare a text of nearly 4 GiB over a small body. The tool must answer from
// what the body really holds, without reserving or zero-filling the declared size (its speed is for
// the fuzz script and the benchmark to report, not for a timed test).
TEST(MutatedSaves, HugeDeclaredTextSizeCostsNoMemory) {
    ScratchDir dir;
    const std::string text = gameText(true);
    const Bytes body = zlibStream(text);
    kv::SaveHeader header = headerFor(text, body);
    header.uncompressedSize = 0xFFFFFFF0;
    writeFile(dir / "huge.sav", saveFile(header, body, false));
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

} // namespace
