// Tests for KeyFinder: every answer equals a plain search's, on texts full of near matches.
#include "edits/text_search.h"
#include "support/tool_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using kvsupport::describeText;

// The first start in [from, limit) where the whole key fits before limit, by brute force.
std::size_t plainFind(const std::string& text, const std::string& key, std::size_t from, std::size_t limit) {
    limit = std::min(limit, text.size());
    for (std::size_t p = from; p < limit && p + key.size() <= limit; ++p)
        if (text.compare(p, key.size(), key) == 0)
            return p;
    return kv::kNotFound;
}

std::span<const std::uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

constexpr std::size_t npos = kv::kNotFound;

struct FindRow {
    const char* name;
    std::string text, key;
    std::size_t from, limit, expected;
};

void PrintTo(const FindRow& row, std::ostream* os) {
    *os << "text " << describeText(row.text) << " key " << describeText(row.key) << " from " << row.from << " limit "
        << row.limit;
}

class FixedCase : public testing::TestWithParam<FindRow> {};

TEST_P(FixedCase, FindsWhatAPlainSearchFinds) {
    const FindRow& c = GetParam();
    const kv::KeyFinder finder(c.key);
    EXPECT_EQ(finder.find(bytesOf(c.text), c.from, c.limit), c.expected)
        << "text " << describeText(c.text) << " key " << describeText(c.key) << " from " << c.from << " limit "
        << c.limit;
}

INSTANTIATE_TEST_SUITE_P(
    KeyFinder, FixedCase,
    testing::Values(FindRow{"InAnElement", "<u32 name=\"mLentPawnNum\" value=\"7\"/>", "mLentPawnNum", 0, npos, 11},
                    FindRow{"TheWholeText", "mLentPawnNum", "mLentPawnNum", 0, npos, 0},
                    FindRow{"OneByteShort", "mLentPawnNu", "mLentPawnNum", 0, npos, npos},
                    FindRow{"LimitCutsTheKeysLastByte", "xxmLentPawnNum", "mLentPawnNum", 0, 13, npos},
                    FindRow{"LimitRightAfterIt", "xxmLentPawnNum", "mLentPawnNum", 0, 14, 2},
                    FindRow{"FromPastTheFirst", "mLentPawnNum mLentPawnNum", "mLentPawnNum", 1, npos, 13},
                    FindRow{"OverlappingPartialMatches", "aaaaaaaab", "aab", 0, npos, 6},
                    FindRow{"RepeatedPrefix", "abababababc", "ababc", 0, npos, 6},
                    FindRow{"SelfOverlappingKey", "NumNumNum", "NumNum", 1, npos, 3},
                    FindRow{"OneByteKey", "ab", "b", 0, npos, 1},
                    FindRow{"OneByteKeyPastTheLimit", "ab", "b", 0, 1, npos},
                    // An empty key is found where the search starts.
                    FindRow{"EmptyKey", "abc", "", 1, npos, 1}, FindRow{"FromAtTheEnd", "abc", "abc", 3, npos, npos},
                    FindRow{"EmptyText", "", "a", 0, npos, npos},
                    FindRow{"HighBytes", std::string("\xff\xfe\x80key", 6), std::string("\xfe\x80key", 5), 0, npos, 1}),
    [](const testing::TestParamInfo<FindRow>& info) { return std::string(info.param.name); });

// Small alphabets give many partial matches and blocks of 64 starts with candidates in them; key
// lengths from 1 to past 255 are tried on texts of several blocks and a remainder, from every start,
// with limits inside the text.
TEST(KeyFinder, AgreesWithAPlainSearchOnRandomTexts) {
    std::mt19937 rng(20261231);
    for (const std::string& alphabet : {std::string("ab"), std::string("abc\""), std::string("\x10\x20\x30\x40\x50")}) {
        for (int round = 0; round < 60; ++round) {
            std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
            const std::size_t keyLength = 1 + round * 5 % 300;
            std::string key, text;
            for (std::size_t i = 0; i < keyLength; ++i)
                key += alphabet[pick(rng)];
            const std::size_t textLength = keyLength + rng() % 600;
            for (std::size_t i = 0; i < textLength; ++i)
                text += alphabet[pick(rng)];
            // Plant the key a few times so that matches exist for long keys too.
            for (int k = 0; k < 3; ++k) {
                const std::size_t at = rng() % (text.size() - keyLength + 1);
                text.replace(at, keyLength, key);
            }
            const kv::KeyFinder finder(key);
            const std::size_t limit = text.size() - rng() % 4;
            for (std::size_t from = 0; from <= text.size(); ++from) {
                ASSERT_EQ(finder.find(bytesOf(text), from, limit), plainFind(text, key, from, limit))
                    << "alphabet size " << alphabet.size() << " key length " << keyLength << " text length "
                    << text.size() << " from " << from << " limit " << limit;
            }
        }
    }
}

} // namespace
