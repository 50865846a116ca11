// Standard output for the tool's messages, which are UTF-8 bytes, and the console window they show in.
#pragma once

#include "common/messages.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>

#ifdef _WIN32
struct _INPUT_RECORD; // INPUT_RECORD of <windows.h>, which this header leaves out
#endif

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
// still pending, unfinished or not. Text beyond kRoom pending bytes is handed on early, the same way,
// so that the buffer never grows: after its construction it allocates nothing, and a message printed
// after a file has changed cannot fail for memory. Every byte reaches the sink once, in order,
// whether or not the sink succeeds; a sink returning false makes that flush fail.
class Utf8ChunkBuffer : public std::streambuf {
public:
    using Sink = std::function<bool(std::string_view)>;

    // The pending bytes the buffer holds at most; far more than any message of the tool.
    static constexpr std::size_t kRoom = 4096;

    explicit Utf8ChunkBuffer(Sink sink) : sink_(std::move(sink)) { pending_.reserve(kRoom); }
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

// Whether a run keeps its console window open once its work is done: only when standard output is a
// console, no process but the tool is attached to it, and its window is shown, as when Explorer
// starts the tool for a drop or a double-click and the window would otherwise vanish unread. Under
// cmd, PowerShell or a script (another process on the console), with standard output redirected,
// and when a program starts the tool hidden (no console window, or one not shown: nobody could
// press a key) the run ends at once. `processesOnConsole` is 0 when the process has no console.
bool keepsWindowOpen(std::size_t processesOnConsole, bool outputIsConsole, bool windowShown);

// Whether a run showed the usage text, and why: it decides the line a kept window shows under it.
enum class UsageShown {
    No,             // a command ran
    NothingToRun,   // no file named (a double-click), or too few for the command word given
    ForAFolder,     // the one file named is a folder
    ForNoExtension, // the one file named has no extension (in its whole path), so no command follows from it
};

// The longest a kept window waits for a key before it closes by itself.
inline constexpr std::chrono::milliseconds kWindowHoldLimit = std::chrono::minutes(1);

// What a kept window shows after the tool's last message: the line asking for a key, preceded, when
// the run showed the usage text (`usage` is not No), by a line for the player who got it: how the
// tool is used (dropping files onto it) after a double-click, that it takes files after a dropped
// folder, how to unpack a file after a path without an extension. Made and written without allocating, as
// every line printed after a file has changed.
msg::Line windowHint(UsageShown usage);

// Called after the tool's last message. When keepsWindowOpen holds for this process, writes
// windowHint(usage) to the console (never to redirected output) and returns when a key is
// pressed or after kWindowHoldLimit; otherwise returns at once, having written nothing. Keys typed
// before the hint appears do not count. Closing the window, Ctrl+Break or a log-off meanwhile end the
// process with status 1. On POSIX systems it does nothing.
void holdWindowIfAlone(UsageShown usage);

#ifdef _WIN32
// What ended a waitForKeyPress.
enum class KeyWait { Key, TimedOut, NoConsole };

// Waits for a key press on this process's console, at most `limit`: Key when one arrives, TimedOut
// when none does, NoConsole when the process has no console input to read. Reads and discards the
// input events meanwhile; events for which closesWindow is false do not end the wait.
KeyWait waitForKeyPress(std::chrono::milliseconds limit);

// Whether a console input event is a key press that closes a kept window: a key going down, other
// than a modifier (Shift, Ctrl, Alt, Windows) or a lock key alone. Releases, mouse, focus, menu and
// size events are not.
bool closesWindow(const _INPUT_RECORD& event);
#endif

} // namespace kv
