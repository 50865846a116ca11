// Standard output for UTF-8 messages: the bytes themselves, or UTF-16 text for a Windows console.
#include "platform/console.h"
#include "platform/native_path.h"

#include <iostream>

#ifdef _WIN32
#include <windows.h>
#endif

namespace kv {

std::size_t wholeUtf8Prefix(std::string_view bytes) {
    // A UTF-8 character is at most four bytes, so only the last three can start an unfinished one.
    const std::size_t size = bytes.size();
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[size - back]);
        if ((byte & 0xC0) == 0x80)
            continue; // a continuation byte: the lead byte is further back
        const std::size_t length = byte >= 0xF8 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? size - back : size;
    }
    return size;
}

Utf8ChunkBuffer::~Utf8ChunkBuffer() { handOn(pending_.size()); }

Utf8ChunkBuffer::int_type Utf8ChunkBuffer::overflow(int_type c) {
    if (!traits_type::eq_int_type(c, traits_type::eof()))
        pending_.push_back(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
}

std::streamsize Utf8ChunkBuffer::xsputn(const char* s, std::streamsize n) {
    pending_.append(s, std::size_t(n));
    return n;
}

int Utf8ChunkBuffer::sync() { return handOn(wholeUtf8Prefix(pending_)); }

int Utf8ChunkBuffer::handOn(std::size_t whole) {
    if (whole == 0)
        return 0;
    const bool written = sink_(std::string_view(pending_).substr(0, whole));
    pending_.erase(0, whole);
    return written ? 0 : -1;
}

#ifdef _WIN32

std::ostream& messageStream() {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (output == INVALID_HANDLE_VALUE || output == nullptr || !GetConsoleMode(output, &mode))
        return std::cout; // a file or a pipe: the bytes as they are
    // The console takes UTF-16: each whole-character chunk is widened and written as such.
    static Utf8ChunkBuffer buffer([output](std::string_view text) {
        const std::wstring wide = widenUtf8(text);
        DWORD written = 0;
        return wide.empty() || WriteConsoleW(output, wide.data(), DWORD(wide.size()), &written, nullptr);
    });
    static std::ostream console(&buffer);
    return console;
}

#else

std::ostream& messageStream() { return std::cout; }

#endif

} // namespace kv
