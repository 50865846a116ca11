// Zeroing the online pawn counters, and the ResetPawns command.
#include "edits/pawn_reset.h"

#include "common/messages.h"
#include "edits/text_search.h"
#include "save/save_load.h"
#include "save/save_pack.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace kv {
namespace {

constexpr std::string_view kPawnKeys[] = {"mFavoritePawnNum", "mBorrowPawnNum", "mLentPawnNum"};

// Answers "first double quote at or after `from`" for non-decreasing `from`, scanning each byte of
// the text at most once over all calls.
class QuoteCursor {
public:
    explicit QuoteCursor(std::span<const std::uint8_t> text) : text_(text) {}

    std::size_t next(std::size_t from) {
        if (scanned_ && (found_ == kNotFound || from <= found_))
            return found_;
        scanned_ = true;
        found_ = kNotFound;
        if (from < text_.size()) {
            const void* quote = std::memchr(text_.data() + from, '"', text_.size() - from);
            if (quote)
                found_ = std::size_t(static_cast<const std::uint8_t*>(quote) - text_.data());
        }
        return found_;
    }

private:
    std::span<const std::uint8_t> text_;
    bool scanned_ = false;
    std::size_t found_ = kNotFound;
};

// What one key's pass found.
enum class KeyOutcome { Zeroed, Missing, Unclosed };

// Zeroes every value of one key: Missing when the key does not occur, Unclosed when an occurrence
// has no closed value before the end of the text (the values before it are zeroed). `limit` is the
// text's first zero byte, where key searches end; a value that runs over it turns that zero into
// '0', and `limit` then moves on to the next zero byte, as the searches after it see the text.
KeyOutcome zeroKey(SaveText& text, std::string_view key, std::size_t& limit) {
    const KeyFinder finder(key);
    std::size_t at = finder.find(text, 0, limit);
    if (at == kNotFound)
        return KeyOutcome::Missing;
    // Occurrences come in increasing order, so each of the three quotes they need moves only forward.
    QuoteCursor nameClose(text), valueOpen(text), valueClose(text);
    std::size_t zeroedEnd = 0; // values up to here are already zeros
    for (; at != kNotFound; at = finder.find(text, at + 1, limit)) {
        const std::size_t q1 = nameClose.next(at);
        const std::size_t q2 = q1 == kNotFound ? kNotFound : valueOpen.next(q1 + 1);
        const std::size_t q3 = q2 == kNotFound ? kNotFound : valueClose.next(q2 + 1);
        if (q3 == kNotFound)
            return KeyOutcome::Unclosed; // nor has any later occurrence: its quotes lie further on
        for (std::size_t i = std::max(q2 + 1, zeroedEnd); i < q3; ++i)
            text[i] = '0';
        zeroedEnd = std::max(zeroedEnd, q3);
        if (limit > q2 && limit < q3)
            limit = q3 + searchLimit(std::span(text).subspan(q3));
    }
    return KeyOutcome::Zeroed;
}

} // namespace

void zeroPawnCounters(SaveText& text, std::ostream& out) {
    std::size_t limit = searchLimit(text);
    for (std::string_view key : kPawnKeys) {
        const KeyOutcome outcome = zeroKey(text, key, limit);
        if (outcome == KeyOutcome::Missing) {
            out << msg::kPawnKeyMissing;
            return;
        }
        if (outcome == KeyOutcome::Unclosed)
            out << msg::pawnValueMissing(key);
    }
}

void resetOnlinePawns(const std::string& path, TargetPlatform platform, std::ostream& out) {
    // The save is held locked from before its read to after its write, so that no other run's
    // change made in between is lost.
    HeldFile file;
    if (!file.open(path, inputUse(path), out))
        return;
    std::optional<SaveText> text = loadSaveText(file, out);
    if (!text)
        return;
    zeroPawnCounters(*text, out);
    if (const std::optional<std::string> saved = packSave(std::move(*text), file, path, platform, out))
        out << msg::pawnsReset(*saved);
}

} // namespace kv
