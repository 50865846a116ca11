// ASCII case-insensitive comparison, for option words and file-name endings.
#pragma once

#include <string_view>

namespace kv {

inline char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// True when `a` and `b` are equal with ASCII letters compared regardless of case; other bytes must
// match exactly.
inline bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    return true;
}

} // namespace kv
