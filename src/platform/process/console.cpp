// Standard output for UTF-8 messages (the bytes themselves, or UTF-16 text for a Windows console),
// and the wait that keeps a window the tool has to itself readable.
#include "platform/process/console.h"

#include "common/messages.h"

#include <algorithm>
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
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    xsputn(&byte, 1);
    return c;
}

std::streamsize Utf8ChunkBuffer::xsputn(const char* s, std::streamsize n) {
    std::string_view text(s, std::size_t(n));
    // What does not fit is handed on in whole characters first; at most three bytes of an
    // unfinished one stay, so every round makes room.
    while (pending_.size() + text.size() > kRoom) {
        const std::size_t fits = kRoom - pending_.size();
        pending_.append(text.substr(0, fits));
        text.remove_prefix(fits);
        handOn(wholeUtf8Prefix(pending_));
    }
    pending_.append(text);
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

bool keepsWindowOpen(std::size_t processesOnConsole, bool outputIsConsole, bool windowShown) {
    return outputIsConsole && processesOnConsole == 1 && windowShown;
}

msg::Line windowHint(UsageShown usage) {
    std::string_view line;
    switch (usage) {
    case UsageShown::No:
        break;
    case UsageShown::NothingToRun:
        line = msg::kDropHint;
        break;
    case UsageShown::ForAFolder:
        line = msg::kFolderDroppedHint;
        break;
    case UsageShown::ForNoExtension:
        line = msg::kNoExtensionHint;
        break;
    }
    return msg::Line::ofTexts(line, msg::kPressAnyKey);
}

#ifdef _WIN32

namespace {

bool isConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode);
}

// Writes UTF-8 `text` to the console `output` as UTF-16; true when it was written. The text goes in
// pieces of whole characters through a buffer of its own, so that writing allocates nothing; each
// byte gives at most one UTF-16 unit, and bytes that are no UTF-8 become U+FFFD.
bool writeConsole(HANDLE output, std::string_view text) {
    constexpr std::size_t kPiece = 1024;
    wchar_t wide[kPiece];
    bool written = true;
    while (!text.empty()) {
        std::size_t take = std::min(text.size(), kPiece);
        if (take < text.size())
            take = wholeUtf8Prefix(text.substr(0, take));
        const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(take), wide, int(kPiece));
        DWORD done = 0;
        written = units > 0 && WriteConsoleW(output, wide, DWORD(units), &done, nullptr) && written;
        text.remove_prefix(take);
    }
    return written;
}

// The number of processes attached to this process's console, 0 without one.
std::size_t consoleProcessCount() {
    DWORD ids[2];
    return GetConsoleProcessList(ids, 2); // the full count even when it exceeds the room given
}

// Closing the window, logging off or Ctrl+Break while the window is kept: the work is done, so the
// process ends with the status it ends with everywhere.
BOOL WINAPI endWithStatusOne(DWORD) {
    ExitProcess(1);
    return TRUE;
}

// The console's input buffer, opened by name so that a redirected standard input does not hide it.
class ConsoleInput {
public:
    ConsoleInput()
        : handle_(CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr)) {}
    ~ConsoleInput() {
        if (valid())
            CloseHandle(handle_);
    }
    ConsoleInput(const ConsoleInput&) = delete;
    ConsoleInput& operator=(const ConsoleInput&) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

} // namespace

bool closesWindow(const INPUT_RECORD& event) {
    if (event.EventType != KEY_EVENT || !event.Event.KeyEvent.bKeyDown)
        return false;
    switch (event.Event.KeyEvent.wVirtualKeyCode) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
        return false;
    default:
        return true;
    }
}

KeyWait waitForKeyPress(std::chrono::milliseconds limit) {
    const ConsoleInput input;
    DWORD mode = 0;
    if (!input.valid() || !GetConsoleMode(input.get(), &mode))
        return KeyWait::NoConsole;
    // Raw input for the wait: Ctrl+C is a key like any other, and nothing is echoed.
    SetConsoleMode(input.get(), 0);
    const ULONGLONG deadline = GetTickCount64() + ULONGLONG(limit.count());
    KeyWait result = KeyWait::TimedOut;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            break;
        const DWORD waited = WaitForSingleObject(input.get(), DWORD(deadline - now));
        if (waited == WAIT_TIMEOUT)
            break;
        INPUT_RECORD events[16];
        DWORD count = 0;
        if (waited != WAIT_OBJECT_0 || !ReadConsoleInputW(input.get(), events, 16, &count)) {
            result = KeyWait::NoConsole;
            break;
        }
        bool pressed = false;
        for (DWORD i = 0; i < count; ++i)
            pressed = pressed || closesWindow(events[i]);
        if (pressed) {
            result = KeyWait::Key;
            break;
        }
    }
    SetConsoleMode(input.get(), mode);
    return result;
}

void holdWindowIfAlone(UsageShown usage) {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    const HWND window = GetConsoleWindow();
    if (!keepsWindowOpen(consoleProcessCount(), isConsole(output), window && IsWindowVisible(window)))
        return;
    // From here on the window is kept: a close or Ctrl+Break, even while the hint is written, ends
    // the run with status 1.
    SetConsoleCtrlHandler(endWithStatusOne, TRUE);
    {
        const ConsoleInput input;
        if (input.valid())
            FlushConsoleInputBuffer(input.get());
    }
    windowHint(usage).write([output](std::string_view piece) { writeConsole(output, piece); });
    waitForKeyPress(kWindowHoldLimit);
    SetConsoleCtrlHandler(endWithStatusOne, FALSE);
}

std::ostream& messageStream() {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!isConsole(output))
        return std::cout; // a file or a pipe: the bytes as they are
    // The console takes UTF-16: each whole-character chunk is widened and written as such.
    static Utf8ChunkBuffer buffer([output](std::string_view text) { return writeConsole(output, text); });
    static std::ostream console(&buffer);
    return console;
}

#else

std::ostream& messageStream() { return std::cout; }

void holdWindowIfAlone(UsageShown) {}

#endif

} // namespace kv
