// Byte-string searches over save texts.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// Finds one key repeatedly. Each window start is tested on three of the key's bytes (first, middle,
// last) over blocks of 64 starts at once, a loop compilers turn into vector compares; only a block
// with a candidate is looked at start by start. A save's text of several MB is swept at memory-like
// speed, where a skip-table search is held back by its chain of dependent loads; the cost is linear
// in the bytes swept, whatever the text holds.
class KeyFinder {
public:
    explicit KeyFinder(std::string_view key) : key_(key) {}

    // The first position at or after `from` where the whole key lies within [from, limit), or
    // kNotFound.
    std::size_t find(std::span<const std::uint8_t> text, std::size_t from, std::size_t limit) const {
        limit = std::min(limit, text.size());
        const std::size_t m = key_.size();
        if (from >= limit || limit - from < m)
            return kNotFound;
        const std::uint8_t* t = text.data();
        const auto* k = reinterpret_cast<const std::uint8_t*>(key_.data());
        if (m < 2) {
            if (m == 0)
                return from;
            const void* hit = std::memchr(t + from, k[0], limit - from);
            return hit ? std::size_t(static_cast<const std::uint8_t*>(hit) - t) : kNotFound;
        }
        const std::uint8_t first = k[0], middle = k[m / 2], last = k[m - 1];
        const auto matchesAt = [&](std::size_t p) {
            return t[p] == first && t[p + m - 1] == last && std::memcmp(t + p + 1, k + 1, m - 2) == 0;
        };
        const std::size_t end = limit - m + 1; // one past the last start whose window fits
        constexpr std::size_t kBlock = 64;
        std::size_t p = from;
        for (; end - p >= kBlock; p += kBlock) {
            const std::uint8_t* a = t + p;
            const std::uint8_t* b = t + p + m / 2;
            const std::uint8_t* c = t + p + m - 1;
            std::uint8_t candidates = 0;
            for (std::size_t i = 0; i < kBlock; ++i)
                candidates |= std::uint8_t((a[i] == first) & (b[i] == middle) & (c[i] == last));
            if (candidates)
                for (std::size_t i = 0; i < kBlock; ++i)
                    if (matchesAt(p + i))
                        return p + i;
        }
        for (; p < end; ++p)
            if (matchesAt(p))
                return p;
        return kNotFound;
    }

private:
    std::string_view key_;
};

} // namespace kv
