// The commands and folder helpers of the every-command suites.
#include "every_command.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kvtest {

namespace fs = std::filesystem;

bool Command::targetIsInput() const { return std::find(args.begin(), args.end(), target) != args.end(); }

std::string gameText(std::size_t filler) {
    std::string items;
    for (std::size_t i = 0; items.size() < filler; ++i)
        items += "\t<u32 name=\"mItem" + std::to_string(i) + "\" value=\"" + std::to_string(i * 7919 % 1000) + "\"/>\n";
    return "<class type=\"cSaveData\">\n\t<u32 name=\"mFavoritePawnNum\" value=\"3\"/>\n"
           "\t<u32 name=\"mBorrowPawnNum\" value=\"12\"/>\n\t<u32 name=\"mLentPawnNum\" value=\"0\"/>\n" +
           items + "</class>\n";
}

Bytes shortSave(const std::string& text, ByteOrder order) {
    const Bytes body = zlibStream(text);
    return saveFile(headerFor(text, body), body, order, kv::kHeaderSize + body.size());
}

void writeAll(const fs::path& dir, const Files& files) {
    for (const auto& [name, bytes] : files)
        writeFile(dir / name, bytes);
}

Files filesIn(const fs::path& dir) {
    Files files;
    for (const auto& entry : fs::directory_iterator(dir))
        files[entry.path().filename().string()] = readFile(entry.path());
    return files;
}

std::string backupName(const std::string& target, std::size_t age) {
    return target + (age == 0 ? ".bak" : ".bak." + std::to_string(age));
}

std::vector<std::pair<std::string, Bytes>> backupsOf(const fs::path& dir, const std::string& target) {
    std::vector<std::pair<std::string, Bytes>> found;
    for (std::size_t age = 0; age < 10; ++age) {
        const std::string name = backupName(target, age);
        if (fs::exists(dir / name))
            found.emplace_back(name, readFile(dir / name));
    }
    if (fs::exists(dir / (target + "~kvold")))
        found.emplace_back(target + "~kvold", readFile(dir / (target + "~kvold")));
    return found;
}

} // namespace kvtest
