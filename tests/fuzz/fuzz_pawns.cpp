// Fuzz target: the online pawn reset pass over arbitrary text.
#include "common/messages.h"
#include "edits/pawn_reset.h"
#include "fuzz_support.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace {

using kvfuzz::Bytes;

// The order counts: referencePass takes the keys in this order and stops at the first one the text
// lacks, so a missing second key leaves the third key's values alone while the first key's are
// already zeroed.
constexpr std::string_view kKeys[] = {"mFavoritePawnNum", "mBorrowPawnNum", "mLentPawnNum"};

std::size_t firstZero(const Bytes& text) {
    const auto zero = std::find(text.begin(), text.end(), std::uint8_t(0));
    return std::size_t(zero - text.begin());
}

// The first whole occurrence of `key` at or after `from` that ends before the text's first zero
// byte, or npos.
std::size_t findKey(const Bytes& text, std::string_view key, std::size_t from) {
    // Taken anew on each call, because a fill in referencePass can turn a zero byte inside a value
    // into '0' and so move the limit further on.
    const std::size_t limit = firstZero(text);
    for (std::size_t at = from; at + key.size() <= limit; ++at)
        if (std::memcmp(text.data() + at, key.data(), key.size()) == 0)
            return at;
    return std::string::npos;
}

// The pass as the rules state it, one byte at a time, every search over the text as it stands.
void referencePass(Bytes& text, std::string& printed) {
    for (std::string_view key : kKeys) {
        std::size_t at = findKey(text, key, 0);
        if (at == std::string::npos) {
            printed += kv::msg::kPawnKeyMissing;
            return;
        }
        bool unclosed = false;
        // Going on from at + 1 finds overlapping and repeated keys; a key inside a value just
        // filled is gone by then and is not found.
        for (; at != std::string::npos; at = findKey(text, key, at + 1)) {
            std::size_t i = at;
            int quotes = 0;
            // Stops just past the second quote after the key. In mLentPawnNum" value="42" the
            // first quote ends the name and the second opens the value, so i lands on '4', end on
            // the closing quote, and 42 becomes 00. An empty value gives i == end and fills
            // nothing.
            while (i < text.size() && quotes < 2)
                quotes += text[i++] == '"';
            std::size_t end = i;
            while (end < text.size() && text[end] != '"')
                ++end;
            if (quotes < 2 || end == text.size()) {
                unclosed = true; // left as it is, and the key named once
                continue;
            }
            std::fill(text.begin() + std::ptrdiff_t(i), text.begin() + std::ptrdiff_t(end), '0');
        }
        if (unclosed)
            printed += std::string(kv::msg::pawnValueMissing(key));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes original(data, data + size);
    kv::SaveText text = kvsupport::toText(original);
    std::ostringstream out;
    kv::zeroPawnCounters(text, out);
    const std::string printed = out.str();

    // Must hold before the loop below, which indexes both texts by the original's size.
    KV_FUZZ_CHECK(text.size() == original.size(), "the pass keeps the text's length");
    for (const std::string& line : kvfuzz::linesOf(printed))
        KV_FUZZ_CHECK(kvfuzz::isPawnPassLine(line), "only the pass's own lines");
    const std::size_t firstQuote = std::find(original.begin(), original.end(), '"') - original.begin();
    // base() points one past the last quote, or to 0 when there is none. Without quotes firstQuote
    // is the size, so a change anywhere fails the check.
    const std::size_t lastQuote = std::find(original.rbegin(), original.rend(), '"').base() - original.begin();
    for (std::size_t i = 0; i < size; ++i) {
        if (text[i] == original[i])
            continue;
        KV_FUZZ_CHECK(text[i] == '0', "a changed byte becomes '0'");
        KV_FUZZ_CHECK(original[i] != '"', "quotes stay");
        KV_FUZZ_CHECK(firstQuote < i && i < lastQuote, "only bytes between quotes change");
    }

    Bytes expected = original;
    std::string expectedPrinted;
    referencePass(expected, expectedPrinted);
    KV_FUZZ_CHECK(printed == expectedPrinted, "the pass prints what the rules say");
    KV_FUZZ_CHECK(kvsupport::toBytes(text) == expected, "the pass changes what the rules say");
    return 0;
}
