// The commands and folder helpers of the every-command suites.
#include "every_command.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kvtest {

namespace fs = std::filesystem;

// Whole strings are compared, so repack's target game.sav doesn't match its argument game.sav.xml,
// while reset's and convert's targets do match.
bool Command::targetIsInput() const { return std::find(args.begin(), args.end(), target) != args.end(); }

std::string gameText(std::size_t filler) {
    std::string items;
    // The filler bounds the item lines alone, not the whole text: 0 adds none, and otherwise whole
    // lines are added until it is reached, so the last may overshoot. The values run 0, 919, 838
    // and so on.
    for (std::size_t i = 0; items.size() < filler; ++i)
        items += "\t<u32 name=\"mItem" + std::to_string(i) + "\" value=\"" + std::to_string(i * 7919 % 1000) + "\"/>\n";
    return "<class type=\"cSaveData\">\n\t<u32 name=\"mFavoritePawnNum\" value=\"3\"/>\n"
           "\t<u32 name=\"mBorrowPawnNum\" value=\"12\"/>\n\t<u32 name=\"mLentPawnNum\" value=\"0\"/>\n" +
           items + "</class>\n";
}

Bytes shortSave(const std::string& text, ByteOrder order) {
    // Compressed first, because the header is made from both the text and the finished body.
    const Bytes body = zlibStream(text);
    return saveFile(headerFor(text, body), body, order, kv::kHeaderSize + body.size());
}

void writeAll(const fs::path& dir, const Files& files) {
    for (const auto& [name, bytes] : files)
        writeFile(dir / name, bytes);
}

Files filesIn(const fs::path& dir) {
    Files files;
    // Keyed by bare file name, as the maps given to writeAll are, so a folder before and after a
    // run can be compared with ==. Subfolders are not descended into.
    for (const auto& entry : fs::directory_iterator(dir))
        files[entry.path().filename().string()] = readFile(entry.path());
    return files;
}

std::string backupName(const std::string& target, std::size_t age) {
    return target + (age == 0 ? ".bak" : ".bak." + std::to_string(age));
}

std::vector<std::pair<std::string, Bytes>> backupsOf(const fs::path& dir, const std::string& target) {
    std::vector<std::pair<std::string, Bytes>> found;
    // Every age is tried even after a missing one, so a gap in the chain shows in the names
    // returned instead of hiding the older backups.
    for (std::size_t age = 0; age < 10; ++age) {
        const std::string name = backupName(target, age);
        if (fs::exists(dir / name))
            found.emplace_back(name, readFile(dir / name));
    }
    if (fs::exists(dir / (target + "~kvold")))
        found.emplace_back(target + "~kvold", readFile(dir / (target + "~kvold")));
    return found;
}

// The values are strings so that their width survives: "00" could not be told from "0" as a
// number.
std::string counters(const std::string& favorite, const std::string& borrow, const std::string& lent) {
    return "<class type=\"cSaveData\">\n\t<u32 name=\"mFavoritePawnNum\" value=\"" + favorite +
           "\"/>\n\t<u32 name=\"mBorrowPawnNum\" value=\"" + borrow + "\"/>\n\t<u32 name=\"mLentPawnNum\" value=\"" +
           lent + "\"/>\n</class>\n";
}

Bytes junk(std::string_view tag, std::size_t size) {
    Bytes bytes = toBytes(tag);
    // Each round of five adds one more to the pattern, modulo 256: 0d 0a 00 ff 1a, then 0e 0b 01
    // 00 1b. A tag already as long as the size is returned whole.
    for (std::size_t i = 0; bytes.size() < size; ++i)
        bytes.push_back(std::uint8_t("\r\n\0\xff\x1a"[i % 5] + i / 5));
    return bytes;
}

const std::string& ordinaryText() {
    static const std::string text = gameText();
    return text;
}

const std::string& ordinaryZeroedText() {
    // Same layout as gameText() without filler; 12 becomes "00", so the text keeps its length.
    static const std::string text = counters("0", "00", "0");
    return text;
}

const std::string& ordinaryConvertedText() {
    // The 9 characters cut off are "</class>" and its line end, put back after the account line.
    static const std::string text =
        ordinaryZeroedText().substr(0, ordinaryZeroedText().size() - 9) + kSteamLine + "\n</class>\n";
    return text;
}

const std::vector<CommandRow>& ordinaryRows() {
    static const std::vector<CommandRow> rows{
        {kUnpack, "unpack",
         [] {
             return Files{{"game.sav", pcSave(ordinaryText())}};
         },
         [] { return toBytes(ordinaryText()); }},
        {kRepack, "repack",
         [] {
             return Files{{"game.sav.xml", toBytes(ordinaryText())}};
         },
         [] { return pcSave(ordinaryText()); }},
        {kRepackInPlace, "repack_over_its_own_text",
         [] {
             return Files{{"slot.dat", toBytes(ordinaryText())}};
         },
         [] { return pcSave(ordinaryText()); }},
        {kReset, "reset",
         [] {
             return Files{{"game.sav", consoleSave(ordinaryText())}};
         },
         [] { return pcSave(ordinaryZeroedText()); }},
        {kConvert, "convert",
         [] {
             return Files{{"KV_Savedata", consoleSave(ordinaryText())}, {"KVTV.sav", pcSave(kAccountText)}};
         },
         [] { return pcSave(ordinaryConvertedText()); }},
    };
    return rows;
}

// With the flag set, unpack and the plain repack remain.
std::vector<CommandRow> ordinaryRows(bool newTargetsOnly) {
    std::vector<CommandRow> rows;
    for (const CommandRow& c : ordinaryRows())
        if (!newTargetsOnly || !c.targetIsInput())
            rows.push_back(c);
    return rows;
}

const CommandRow& ordinaryRow(std::string_view name) {
    for (const CommandRow& c : ordinaryRows())
        if (name == c.name)
            return c;
    ADD_FAILURE() << "no ordinary row " << name;
    // The failure above doesn't stop the test, so a valid row must still be returned; the table is
    // static, so the reference stays good.
    return ordinaryRows().front();
}

void expectRun(const BinaryRun& run, const std::string& printed, const std::vector<std::string>& args) {
    EXPECT_EQ(run.out, consoleText(printed)) << describeArgs(args);
    EXPECT_EQ(run.err, "") << describeArgs(args);
    // Success ends with 1 too, so only the printed line tells it from an error.
    EXPECT_EQ(run.exitStatus, 1) << describeArgs(args);
}

void expectNoTemporaryNames(const ScratchDir& dir, const std::string& target) {
    // symlink_status doesn't follow links, so even a dangling link under a working name counts as
    // left.
    for (const char* ending : kWorkingEndings)
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / (target + ending)))) << target << ending << " is left";
}

} // namespace kvtest
