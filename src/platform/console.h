// Standard output for the tool's messages, which are UTF-8 bytes.
#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>

namespace kv {

// The stream every message of a run goes to: standard output. On POSIX systems, and on Windows when
// standard output is a file or a pipe, the bytes go out as they are (on Windows in text mode, so
// that each "\n" is written as CR LF). On Windows, when standard output is a console window, the
// UTF-8 text is handed to the console as UTF-16, so that a path such as "Zoë\存档" shows as typed
// whatever the console's code page; the console's settings are left as they were.
std::ostream& messageStream();

// The length of the longest prefix of `bytes` that does not end inside a UTF-8 sequence: all of
// it, less a lead byte and its continuation bytes at the end that are fewer than the lead byte
// announces. The console writer holds such an unfinished character back until the rest arrives.
std::size_t wholeUtf8Prefix(std::string_view bytes);

// A stream buffer that collects UTF-8 text and hands it to a sink in whole characters. Each flush
// hands on, in one call, the pending text up to its last whole character (nothing when that is
// empty) and keeps an unfinished character back until its rest arrives; destruction hands on what is
// still pending, unfinished or not. Every byte reaches the sink once, in order, whether or not the
// sink succeeds; a sink returning false makes that flush fail.
class Utf8ChunkBuffer : public std::streambuf {
public:
    using Sink = std::function<bool(std::string_view)>;

    explicit Utf8ChunkBuffer(Sink sink) : sink_(std::move(sink)) {}
    Utf8ChunkBuffer(const Utf8ChunkBuffer&) = delete;
    Utf8ChunkBuffer& operator=(const Utf8ChunkBuffer&) = delete;
    ~Utf8ChunkBuffer() override;

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

private:
    // Hands the first `whole` bytes of the pending text to the sink and drops them: 0, or -1 when the
    // sink fails.
    int handOn(std::size_t whole);

    Sink sink_;
    std::string pending_;
};

} // namespace kv
