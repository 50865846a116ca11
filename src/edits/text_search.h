// Byte-string searches over save texts.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string_view>

namespace kv {

inline constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

// The length of the part of `text` that key searches look at: up to its first zero byte, if any.
inline std::size_t searchLimit(std::span<const std::uint8_t> text) {
    if (text.empty())
        return 0; // memchr must not see the null pointer an empty span may hold
    const void* zero = std::memchr(text.data(), 0, text.size());
    return zero ? std::size_t(static_cast<const std::uint8_t*>(zero) - text.data()) : text.size();
}

// Finds one key repeatedly; the search tables are built once, so a sweep over many occurrences
// stays linear in the text.
class KeyFinder {
public:
    explicit KeyFinder(std::string_view key)
        : key_(key), searcher_(key_.begin(), key_.end()) {}

    // The first position at or after `from` where the whole key lies within [from, limit), or
    // kNotFound.
    std::size_t find(std::span<const std::uint8_t> text, std::size_t from, std::size_t limit) const {
        limit = std::min(limit, text.size());
        if (from >= limit)
            return kNotFound;
        const char* begin = reinterpret_cast<const char*>(text.data());
        const char* hit = std::search(begin + from, begin + limit, searcher_);
        return hit == begin + limit ? kNotFound : std::size_t(hit - begin);
    }

private:
    std::string_view key_;
    std::boyer_moore_horspool_searcher<std::string_view::const_iterator> searcher_;
};

} // namespace kv
