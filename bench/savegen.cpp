// Synthetic saves for the benchmark: game-state XML as the engine writes it, and saves holding it.
#include "save/save_format.h"
#include "support/buffers.h"
#include "support/files.h"
#include "support/save_builder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A small deterministic generator, so that every run of the benchmark packs the same texts.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::uint32_t below(std::uint32_t n) { return std::uint32_t(next() % n); }
    bool chance(std::uint32_t percent) { return below(100) < percent; }

private:
    std::uint64_t state_;
};

constexpr std::string_view kWords[] = {
    "Item", "Equip",   "Quest",  "Flag",   "Pos",  "Rot",   "Level", "Exp",     "Gold",    "Rune", "Skill",
    "Job",  "Stamina", "Health", "Weight", "Area", "Enemy", "Kill",  "Time",    "Weather", "Camp", "Storage",
    "Shop", "Craft",   "Trust",  "Chest",  "Door", "Gate",  "Light", "Lantern", "Arrow",   "Rank",
};
constexpr std::string_view kStrings[] = {
    "Kelvorn", "Orrin Vale", "Duskmere",  "Hollowfen", "Brackwater", "Sunmarch", "Emberlow", "",
    "",        "",           "Northgate", "Wren",      "Lysa",       "Corvin",   "Talvane",  "Ashford",
};

// Writes the engine's XML: nested classes and arrays of typed values, one element a line, tab
// indentation. Values repeat and cluster the way a game state does (most counters and flags at 0,
// positions with few decimals), which gives level 6 a ratio of about 12 as in real saves.
class XmlWriter {
public:
    XmlWriter(std::string& out, Rng& rng) : out_(out), rng_(rng) {}

    void indent() { out_.append(depth_, '\t'); }
    void open(std::string_view tag, std::string_view name, std::string_view type) {
        indent();
        out_ += '<';
        out_ += tag;
        if (!name.empty())
            out_.append(" name=\"").append(name).append("\"");
        out_.append(" type=\"").append(type).append("\">\n");
        ++depth_;
    }
    void openArray(std::string_view name, std::string_view type, std::uint32_t count) {
        indent();
        out_.append("<array name=\"").append(name).append("\" type=\"").append(type);
        out_.append("\" count=\"").append(std::to_string(count)).append("\">\n");
        ++depth_;
    }
    void close(std::string_view tag) {
        --depth_;
        indent();
        out_.append("</").append(tag).append(">\n");
    }
    void value(std::string_view type, std::string_view name, std::string_view v) {
        indent();
        out_.append("<").append(type);
        if (!name.empty())
            out_.append(" name=\"").append(name).append("\"");
        out_.append(" value=\"").append(v).append("\"/>\n");
    }

    std::string fieldName() {
        std::string name = "m";
        name += kWords[rng_.below(std::size(kWords))];
        if (rng_.chance(50))
            name += kWords[rng_.below(std::size(kWords))];
        if (rng_.chance(30))
            name += "Num";
        return name;
    }
    std::string counter() {
        const std::uint32_t r = rng_.below(100);
        if (r < 68)
            return "0";
        if (r < 80)
            return "1";
        if (r < 95)
            return std::to_string(rng_.below(100));
        return std::to_string(rng_.below(100000));
    }
    std::string real() {
        if (rng_.chance(68))
            return "0";
        const int whole = int(rng_.below(4000)) - 2000;
        static constexpr std::string_view kFractions[] = {"", ".5", ".25", ".75", ".125"};
        return std::to_string(whole) + std::string(kFractions[rng_.below(std::size(kFractions))]);
    }
    // One block of game state: a class of one of the engine's types, whose fields always come in the
    // same order with the same names, and often an array of values or of item classes.
    struct Schema {
        std::string name, type;
        std::vector<std::pair<std::string, std::string>> fields; // value type, field name
        std::string arrayName, arrayType;
    };
    std::vector<Schema> schemas(std::size_t count) {
        static constexpr std::string_view kValueTypes[] = {"u32", "u32",  "s32", "u16",   "f32",
                                                           "f32", "bool", "u8",  "string"};
        static constexpr std::string_view kArrayTypes[] = {"u32", "u16", "f32", "bool", "u8", "class"};
        std::vector<Schema> all;
        for (std::size_t i = 0; i < count; ++i) {
            Schema s;
            const std::string kind(kWords[rng_.below(std::size(kWords))]);
            s.name = "m" + kind + "Info" + std::to_string(i);
            s.type = "c" + kind + "Data" + std::to_string(i);
            const std::uint32_t fields = 3 + rng_.below(6);
            for (std::uint32_t f = 0; f < fields; ++f)
                s.fields.emplace_back(kValueTypes[rng_.below(std::size(kValueTypes))], fieldName());
            s.arrayName = fieldName();
            s.arrayType = kArrayTypes[rng_.below(std::size(kArrayTypes))];
            all.push_back(std::move(s));
        }
        return all;
    }
    void typedValue(std::string_view type, std::string_view name) {
        if (type == "f32")
            value(type, name, real());
        else if (type == "bool")
            value(type, name, rng_.chance(80) ? "false" : "true");
        else if (type == "string")
            value(type, name, kStrings[rng_.below(std::size(kStrings))]);
        else
            value(type, name, counter());
    }
    void block(const Schema& s) {
        open("class", s.name, s.type);
        for (const auto& [type, name] : s.fields)
            typedValue(type, name);
        if (s.arrayType == "class") {
            const std::uint32_t count = 1 + rng_.below(4);
            openArray(s.arrayName, "class", count);
            for (std::uint32_t i = 0; i < count; ++i) {
                open("class", "", "cItemEntry");
                value("u32", "mItemNo", std::to_string(rng_.below(800)));
                value("u16", "mNum", counter());
                value("u32", "mFlag", counter());
                value("s16", "mStackNum", counter());
                close("class");
            }
            close("array");
        } else {
            const std::uint32_t count = 2 + rng_.below(12);
            openArray(s.arrayName, s.arrayType, count);
            for (std::uint32_t i = 0; i < count; ++i)
                typedValue(s.arrayType, "");
            close("array");
        }
        close("class");
    }
    void randomValue(std::string_view name) {
        static constexpr std::string_view kTypes[] = {"u32", "s32", "u16", "f32", "bool", "u8", "string"};
        typedValue(kTypes[rng_.below(std::size(kTypes))], name);
    }

private:
    std::string& out_;
    Rng& rng_;
    std::size_t depth_ = 0;
};

void pawnInfo(XmlWriter& xml, Rng& rng) {
    xml.open("class", "mPawnInfo", "cPawnOnlineInfo");
    xml.value("u32", "mFavoritePawnNum", std::to_string(1 + rng.below(20)));
    xml.value("u32", "mBorrowPawnNum", std::to_string(1 + rng.below(300)));
    xml.value("u32", "mLentPawnNum", std::to_string(1 + rng.below(900)));
    xml.close("class");
}

constexpr std::string_view kAccountLine = "<u64 name=\"mSteamID\" value=\"76561198012345678\"/>";

// A game state of about `size` bytes, the pawn counters a third of the way in. A PC save's text has
// its account line last inside the closing class, as a converted save has it.
std::string gameState(std::size_t size, bool withAccount) {
    Rng rng(0x4B564245u);
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    XmlWriter xml(out, rng);
    xml.open("class", "", "cSaveData");
    xml.value("s32", "mVersion", "3");
    const std::size_t tail = kAccountLine.size() + 16;
    const auto schemas = xml.schemas(48);
    bool pawns = false;
    while (out.size() + tail < size) {
        if (!pawns && out.size() > size / 3) {
            pawnInfo(xml, rng);
            pawns = true;
        }
        xml.block(schemas[rng.below(std::uint32_t(schemas.size()))]);
    }
    if (!pawns)
        pawnInfo(xml, rng);
    if (withAccount)
        out.append("\t").append(kAccountLine).append("\n");
    xml.close("class");
    return out;
}

// A text of `occurrences` pawn keys, the three in turn, one a line, so that the text grows with the
// count and twice the count still fits a processor's last-level cache (about 40 bytes a key).
std::string keyText(std::size_t occurrences) {
    static constexpr std::string_view kKeys[] = {"mFavoritePawnNum", "mBorrowPawnNum", "mLentPawnNum"};
    Rng rng(0x50415753u);
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    XmlWriter xml(out, rng);
    xml.open("class", "", "cSaveData");
    for (std::size_t i = 0; i < occurrences; ++i) {
        xml.value("u32", kKeys[i % 3], std::to_string(rng.below(1000)));
    }
    xml.close("class");
    return out;
}

bool writeFile(const std::string& path, std::span<const std::uint8_t> bytes) {
    const bool written = kvsupport::writeFile(path, bytes);
    if (!written)
        std::cerr << "cannot write " << path << "\n";
    return written;
}

// A 524,288-byte save of `text` with the header the game writes: version 21, little-endian on PC,
// every word big-endian on console.
bool writeSave(const std::string& path, std::string_view text, kvsupport::ByteOrder order) {
    if (kvsupport::zlibStream(text).size() > kv::kMaxBodySize) {
        std::cerr << path << ": a text of " << text.size() << " bytes does not fit a save\n";
        return false;
    }
    return writeFile(path, kvsupport::buildSave(text, {.byteOrder = order}));
}

int usage() {
    std::cerr << "usage: kv_savegen save BYTES PREFIX   writes PREFIX.sav, PREFIX.sav.xml, PREFIX.console\n"
                 "       kv_savegen keys COUNT FILE     writes a text of COUNT pawn-key occurrences\n";
    return 2;
}

} // namespace

// Writes the benchmark's inputs; prints the sizes of what it wrote. Exit status 0 on success.
int main(int argc, char** argv) {
    if (argc != 4)
        return usage();
    const std::string mode = argv[1];
    const std::size_t amount = std::strtoull(argv[2], nullptr, 10);
    const std::string out = argv[3];
    if (mode == "save") {
        const std::string pcText = gameState(amount, true);
        const std::string consoleText = gameState(amount, false);
        if (!writeFile(out + ".sav.xml", kvsupport::toBytes(pcText)) ||
            !writeSave(out + ".sav", pcText, kvsupport::ByteOrder::Pc) ||
            !writeSave(out + ".console", consoleText, kvsupport::ByteOrder::Console))
            return 1;
        const std::size_t c = kvsupport::zlibStream(pcText).size();
        std::printf("%s: text %zu bytes, body %lu bytes, ratio %.1f\n", out.c_str(), pcText.size(),
                    static_cast<unsigned long>(c), double(pcText.size()) / double(c));
        return 0;
    }
    if (mode == "keys") {
        const std::string text = keyText(amount);
        std::printf("%s: %zu key occurrences, text %zu bytes\n", out.c_str(), amount, text.size());
        return writeFile(out, kvsupport::toBytes(text)) ? 0 : 1;
    }
    return usage();
}
