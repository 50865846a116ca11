// The console window: kept open after the messages only when the tool is alone on its console.
#include "platform/process/console.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "platform/native_path.h"
#endif

namespace {

using namespace kvtest;

struct HoldRow {
    const char* name;
    std::size_t processesOnConsole;
    bool outputIsConsole;
    bool windowShown;
    bool kept;
};

void PrintTo(const HoldRow& row, std::ostream* out) { *out << row.name; }

class KeepsWindowOpen : public testing::TestWithParam<HoldRow> {};

TEST_P(KeepsWindowOpen, OnlyWhenAloneOnAShownConsoleThatShowsTheOutput) {
    const HoldRow& row = GetParam();
    EXPECT_EQ(kv::keepsWindowOpen(row.processesOnConsole, row.outputIsConsole, row.windowShown), row.kept)
        << row.processesOnConsole << " processes on the console, output to a console: " << row.outputIsConsole
        << ", window shown: " << row.windowShown;
}

INSTANTIATE_TEST_SUITE_P(Cases, KeepsWindowOpen,
                         testing::Values(HoldRow{"DropOrDoubleClick", 1, true, true, true},
                                         HoldRow{"StartedHiddenOrWithoutAWindow", 1, true, false, false},
                                         HoldRow{"UnderCmdOrPowerShell", 2, true, true, false},
                                         HoldRow{"InAPipelineOfThree", 3, true, true, false},
                                         HoldRow{"AloneButRedirected", 1, false, true, false},
                                         HoldRow{"UnderCmdAndRedirected", 2, false, true, false},
                                         HoldRow{"NoConsole", 0, false, false, false},
                                         HoldRow{"NoConsoleListButConsoleOutput", 0, true, false, false}),
                         [](const testing::TestParamInfo<HoldRow>& info) { return std::string(info.param.name); });

const std::string kHint = "\nPress any key to close this window.";
const std::string kDropHint = "\nDrop a save (or a text, or two saves) onto KVsavetool.exe. More in README.txt.\n";
const std::string kFolderHint = "\nKVsavetool.exe takes files, not folders: drop the save itself (or a text, or two "
                                "saves) onto it. More in README.txt.\n";
const std::string kNoExtensionHint = "\nNothing in this path tells the tool what to do with the file: to unpack it, "
                                     "drop it onto a shortcut that adds -u (README.txt, section 3), or drop a copy "
                                     "whose name ends in .sav.\n";

struct HintRow {
    const char* name;
    kv::UsageShown usage;
    std::string line; // before the key line
};

void PrintTo(const HintRow& row, std::ostream* out) { *out << row.name; }

class WindowHint : public testing::TestWithParam<HintRow> {};

// The line under the usage text answers what the player did: a double-click learns how the tool is
// used, a dropped folder or a path without a dot what to do instead; after a command's lines it would
// only be in the way.
TEST_P(WindowHint, FitsWhatThePlayerDid) {
    EXPECT_EQ(std::string(kv::windowHint(GetParam().usage)), GetParam().line + kHint) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowHint,
                         testing::Values(HintRow{"AfterACommand", kv::UsageShown::No, ""},
                                         HintRow{"AfterADoubleClick", kv::UsageShown::NothingToRun, kDropHint},
                                         HintRow{"AfterAFolder", kv::UsageShown::ForAFolder, kFolderHint},
                                         HintRow{"AfterAPathWithoutADot", kv::UsageShown::ForNoExtension,
                                                 kNoExtensionHint}),
                         [](const testing::TestParamInfo<HintRow>& info) { return std::string(info.param.name); });

#ifdef _WIN32

// A key event as the console delivers it.
INPUT_RECORD keyEvent(WORD virtualKey, wchar_t character, bool down, DWORD controls = 0) {
    INPUT_RECORD event{};
    event.EventType = KEY_EVENT;
    event.Event.KeyEvent.bKeyDown = down;
    event.Event.KeyEvent.wRepeatCount = 1;
    event.Event.KeyEvent.wVirtualKeyCode = virtualKey;
    event.Event.KeyEvent.uChar.UnicodeChar = character;
    event.Event.KeyEvent.dwControlKeyState = controls;
    return event;
}

INPUT_RECORD otherEvent(WORD type) {
    INPUT_RECORD event{};
    event.EventType = type;
    return event;
}

struct EventRow {
    const char* name;
    INPUT_RECORD event;
    bool closes;
};

void PrintTo(const EventRow& row, std::ostream* out) { *out << row.name; }

class ClosesWindow : public testing::TestWithParam<EventRow> {};

TEST_P(ClosesWindow, OnlyAKeyGoingDownThatIsNoModifierAlone) {
    const EventRow& row = GetParam();
    EXPECT_EQ(kv::closesWindow(row.event), row.closes)
        << "event type " << row.event.EventType << ", key " << row.event.Event.KeyEvent.wVirtualKeyCode;
}

INSTANTIATE_TEST_SUITE_P(Cases, ClosesWindow,
                         testing::Values(EventRow{"LetterDown", keyEvent('A', L'a', true), true},
                                         EventRow{"SpaceDown", keyEvent(VK_SPACE, L' ', true), true},
                                         EventRow{"EnterDown", keyEvent(VK_RETURN, L'\r', true), true},
                                         EventRow{"EscapeDown", keyEvent(VK_ESCAPE, 0x1B, true), true},
                                         EventRow{"CtrlCDown", keyEvent('C', 0x03, true, LEFT_CTRL_PRESSED), true},
                                         EventRow{"F1Down", keyEvent(VK_F1, 0, true), true},
                                         EventRow{"LetterUp", keyEvent('A', L'a', false), false},
                                         EventRow{"ShiftDown", keyEvent(VK_SHIFT, 0, true, SHIFT_PRESSED), false},
                                         EventRow{"CtrlDown", keyEvent(VK_CONTROL, 0, true, LEFT_CTRL_PRESSED), false},
                                         EventRow{"AltDown", keyEvent(VK_MENU, 0, true, LEFT_ALT_PRESSED), false},
                                         EventRow{"WindowsKeyDown", keyEvent(VK_LWIN, 0, true), false},
                                         EventRow{"CapsLockDown", keyEvent(VK_CAPITAL, 0, true), false},
                                         EventRow{"NumLockDown", keyEvent(VK_NUMLOCK, 0, true), false},
                                         EventRow{"Mouse", otherEvent(MOUSE_EVENT), false},
                                         EventRow{"Focus", otherEvent(FOCUS_EVENT), false},
                                         EventRow{"Menu", otherEvent(MENU_EVENT), false},
                                         EventRow{"Resize", otherEvent(WINDOW_BUFFER_SIZE_EVENT), false}),
                         [](const testing::TestParamInfo<EventRow>& info) { return std::string(info.param.name); });

const char* const kNeedsAConsole = "a new console is unusable; under Wine the prefix needs the null graphics driver "
                                   "(HKCU\\Software\\Wine\\Drivers, Graphics=null), which the WinePrefix test sets";

HANDLE openConsole(const wchar_t* name, bool inheritable = false) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, inheritable};
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                       0, nullptr);
}

// Everything on the screen of the console `output` is a handle to, row after row, without the spaces,
// tabs and line ends: the rows are as wide as the console, which wraps long lines where it pleases.
std::wstring screenText(HANDLE output) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    std::wstring text;
    if (GetConsoleScreenBufferInfo(output, &info)) {
        std::wstring cells(std::size_t(info.dwSize.X) * std::size_t(info.dwSize.Y), L' ');
        DWORD read = 0;
        if (ReadConsoleOutputCharacterW(output, cells.data(), DWORD(cells.size()), COORD{0, 0}, &read))
            for (DWORD i = 0; i < read; ++i)
                if (cells[i] != L' ')
                    text += cells[i];
    }
    return text;
}

// The rows of the screen of the console `output` is a handle to, each without the spaces at its end,
// up to the last row that holds anything.
std::vector<std::wstring> screenRows(HANDLE output) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    std::vector<std::wstring> rows;
    if (!GetConsoleScreenBufferInfo(output, &info))
        return rows;
    const std::size_t width = std::size_t(info.dwSize.X);
    std::wstring cells(width * std::size_t(info.dwSize.Y), L' ');
    DWORD read = 0;
    if (!ReadConsoleOutputCharacterW(output, cells.data(), DWORD(cells.size()), COORD{0, 0}, &read))
        return rows;
    for (std::size_t at = 0; at + width <= read; at += width) {
        std::wstring row = cells.substr(at, width);
        row.erase(row.find_last_not_of(L' ') + 1);
        rows.push_back(row);
    }
    while (!rows.empty() && rows.back().empty())
        rows.pop_back();
    return rows;
}

std::wstring withoutBlanks(std::string_view utf8) {
    std::wstring text;
    for (wchar_t c : kv::widenUtf8(utf8))
        if (c != L' ' && c != L'\t' && c != L'\n' && c != L'\r')
            text += c;
    return text;
}

// `wide` for a failure message: ASCII as it is, every other unit as \u{XXXX}, so that two texts that
// differ only outside ASCII show different.
std::string narrow(const std::wstring& wide) {
    std::string bytes;
    for (wchar_t c : wide) {
        if (c < 0x80) {
            bytes += char(c);
        } else {
            char unit[12];
            std::snprintf(unit, sizeof unit, "\\u{%04X}", unsigned(c));
            bytes += unit;
        }
    }
    return bytes;
}

// The text on the screen `screen` is a handle to once it is `shown`, or after 30 s (Wine's console
// is slow to start) what it is then.
std::wstring screenOnceShown(HANDLE screen, const std::wstring& shown) {
    std::wstring text;
    for (int tries = 0; tries < 600 && text != shown; ++tries) {
        Sleep(50);
        text = screenText(screen);
    }
    return text;
}

// Puts a key going down and up into the console input `input` is a handle to.
bool pressKey(HANDLE input, WORD virtualKey, wchar_t character) {
    const INPUT_RECORD events[] = {keyEvent(virtualKey, character, true), keyEvent(virtualKey, character, false)};
    DWORD written = 0;
    return WriteConsoleInputW(input, events, 2, &written) && written == 2;
}

// A handle that is closed when it goes.
class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr)
            CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// This process on a console of its own, with nothing on it yet.
bool newConsole() {
    FreeConsole();
    return AllocConsole();
}

struct WaitRow {
    const char* name;
    std::vector<INPUT_RECORD> events;
    kv::KeyWait ended;
};

void PrintTo(const WaitRow& row, std::ostream* out) { *out << row.name; }

class WaitForKeyPress : public testing::TestWithParam<WaitRow> {};

TEST_P(WaitForKeyPress, EndsOnAKeyOrWhenTheTimeIsUp) {
    const WaitRow& row = GetParam();
    ASSERT_TRUE(newConsole()) << kNeedsAConsole;
    const HANDLE input = openConsole(L"CONIN$");
    DWORD written = 0;
    ASSERT_TRUE(row.events.empty() || WriteConsoleInputW(input, row.events.data(), DWORD(row.events.size()), &written))
        << kNeedsAConsole;
    CloseHandle(input);
    constexpr std::chrono::milliseconds kLimit{400};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(kv::waitForKeyPress(kLimit), row.ended) << row.name;
    const auto waited = std::chrono::steady_clock::now() - start;
    if (row.ended == kv::KeyWait::TimedOut)
        EXPECT_GE(waited, kLimit - std::chrono::milliseconds(20)) << row.name; // the tick's granularity
    else
        EXPECT_LT(waited, kLimit) << row.name;
    FreeConsole();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WaitForKeyPress,
    testing::Values(WaitRow{"NothingTyped", {}, kv::KeyWait::TimedOut},
                    WaitRow{"OnlyEventsThatCloseNothing",
                            {otherEvent(FOCUS_EVENT), keyEvent(VK_SHIFT, 0, true), keyEvent('A', L'a', false)},
                            kv::KeyWait::TimedOut},
                    WaitRow{"AKeyAfterOthers",
                            {otherEvent(MOUSE_EVENT), keyEvent(VK_SHIFT, 0, true), keyEvent('Q', L'q', true)},
                            kv::KeyWait::Key},
                    WaitRow{"CtrlC", {keyEvent('C', 0x03, true, LEFT_CTRL_PRESSED)}, kv::KeyWait::Key}),
    [](const testing::TestParamInfo<WaitRow>& info) { return std::string(info.param.name); });

TEST(WaitForKeyPressWithoutConsole, ReturnsAtOnce) {
    FreeConsole();
    EXPECT_EQ(kv::waitForKeyPress(std::chrono::seconds(30)), kv::KeyWait::NoConsole);
}

std::string utf8(const std::filesystem::path& path) {
    const std::u8string name = path.u8string();
    return std::string(name.begin(), name.end());
}

const std::string kText = "<class>\n\t<u32 name=\"mFavoritePawnNum\" value=\"3\"/>\n</class>\n";

const std::string& kUsage = kUsageText;

// How the player starts the tool: dropping one thing onto it, or double-clicking it.
enum class Dropped {
    Nothing,      // a double-click
    Save,         // a save named `file`, in the scratch folder
    SaveNoDot,    // a save named `file` in a path without a dot, so that no command follows from it
    Folder,       // a folder named `file`
    SaveAcrossCut // a save whose path puts a two-byte character across byte 1024 of the message
};

struct Start {
    const char* name;
    Dropped dropped;
    const char* file = nullptr; // the name of what is dropped
};

void PrintTo(const Start& start, std::ostream* out) { *out << start.name; }

// The console writer takes the text in pieces of this many bytes.
constexpr std::size_t kConsolePiece = 1024;

// Folders and a file name of ASCII letters that, written after `before`, put `character` (two UTF-8
// bytes) at byte `at`, so that it stands across a cut there.
std::filesystem::path pathWithCharacterAt(std::size_t at, const std::string& before, std::string_view character) {
    std::string tail;
    std::filesystem::path path;
    for (char letter = 'a'; before.size() + tail.size() + 201 <= at; ++letter) { // 200 letters and a separator
        const std::string folder(200, letter);
        path /= folder;
        tail += folder + "\\";
    }
    const std::string name = std::string(at - before.size() - tail.size(), 'z') + std::string(character) + "ve.sav";
    return path / std::u8string(name.begin(), name.end());
}

// A run of the exe as Explorer starts it: the full quoted paths, the exe's folder as working folder,
// and the console as the case gives it.
class ExplorerStart {
public:
    explicit ExplorerStart(const Start& start) : dropped_(start.dropped) {
        const std::string file = start.file ? start.file : "";
        switch (dropped_) {
        case Dropped::Nothing:
            return;
        case Dropped::Save:
        case Dropped::SaveNoDot:
        case Dropped::Folder:
            file_ = dir_.path() / std::u8string(file.begin(), file.end());
            break;
        case Dropped::SaveAcrossCut:
            file_ = dir_.path() /
                    pathWithCharacterAt(kConsolePiece - 1,
                                        "Unpacked save to " + utf8(std::filesystem::absolute(dir_.path())) + "\\",
                                        "\xC3\xAB");
            break;
        }
        save_ = utf8(std::filesystem::absolute(file_));
        std::filesystem::create_directories(dropped_ == Dropped::Folder ? file_ : file_.parent_path());
        if (dropped_ != Dropped::Folder)
            writeFile(file_, pcSave(kText));
    }

    // Why the case cannot run when it cannot (the scratch folder's own path has a dot), or "".
    std::string unfit() const {
        return dropped_ == Dropped::SaveNoDot && save_.find('.') != std::string::npos
                   ? "the scratch folder " + save_ + " has a dot in its path"
                   : "";
    }

    // What the tool prints for the run.
    std::string message() const { return unpacks() ? "Unpacked save to " + save_ + ".xml\n" : kUsage; }

    // What a window the tool has to itself shows after the message and before the key line.
    std::string dropHint() const {
        switch (dropped_) {
        case Dropped::Nothing:
            return kDropHint;
        case Dropped::SaveNoDot:
            return kNoExtensionHint;
        case Dropped::Folder:
            return kFolderHint;
        default:
            return "";
        }
    }

    // Whether the work is done: the save's text written beside it, or nothing at all written.
    bool done() const {
        std::error_code ec;
        std::filesystem::path text = file_;
        text += ".xml";
        if (!unpacks())
            return save_.empty() || !std::filesystem::exists(text, ec);
        return std::filesystem::exists(text, ec) && toString(readFile(text)) == kText;
    }

    HANDLE process() const { return process_.hProcess; }

    // Starts the exe with `flags`, and with `handles` (input, output, error) as its standard handles
    // when they are given, its window hidden (SW_HIDE) when `hidden`; false when it cannot.
    bool launch(DWORD flags, const HANDLE* handles = nullptr, bool hidden = false) {
        std::wstring command = L"\"" + toolPath().wstring() + L"\"";
        if (!save_.empty())
            command += L" \"" + kv::widenUtf8(save_) + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        if (handles) {
            startup.dwFlags = STARTF_USESTDHANDLES;
            startup.hStdInput = handles[0];
            startup.hStdOutput = handles[1];
            startup.hStdError = handles[2];
        }
        if (hidden) {
            startup.dwFlags |= STARTF_USESHOWWINDOW;
            startup.wShowWindow = SW_HIDE;
        }
        const std::wstring folder = toolPath().parent_path().wstring();
        return CreateProcessW(toolPath().c_str(), command.data(), nullptr, nullptr, handles != nullptr, flags, nullptr,
                              folder.c_str(), &startup, &process_);
    }

    // Whether the process ends within `limit`, with which status.
    bool endsWithin(std::chrono::milliseconds limit, DWORD& status) const {
        if (WaitForSingleObject(process_.hProcess, DWORD(limit.count())) != WAIT_OBJECT_0)
            return false;
        return GetExitCodeProcess(process_.hProcess, &status);
    }
    void resume() const { ResumeThread(process_.hThread); }

    ~ExplorerStart() {
        if (process_.hProcess) {
            TerminateProcess(process_.hProcess, 1); // only one that a failed test left waiting
            WaitForSingleObject(process_.hProcess, 5000);
            CloseHandle(process_.hThread);
            CloseHandle(process_.hProcess);
        }
    }

private:
    bool unpacks() const { return dropped_ == Dropped::Save || dropped_ == Dropped::SaveAcrossCut; }

    Dropped dropped_;
    ScratchDir dir_;
    std::filesystem::path file_;
    std::string save_;
    PROCESS_INFORMATION process_{};
};

// Removes `file`, which the console host of a finished run may hold open for a moment.
void removeOnceFree(const std::filesystem::path& file) {
    std::error_code ec;
    for (int tries = 0; tries < 100 && !std::filesystem::remove(file, ec) && ec; ++tries)
        Sleep(50);
}

class WindowRun : public testing::TestWithParam<Start> {};

// Alone on its console, as after a drop or a double-click: the message, then (after the usage text)
// the drop hint, then the key line, then a wait that a key ends. The test makes the console and leaves it before the
// tool starts, keeping handles to its screen and input: a process attached to it would be one more on it.
TEST_P(WindowRun, AloneOnItsConsoleTheHintStaysUntilAKey) {
    ExplorerStart run(GetParam());
    if (!run.unfit().empty())
        GTEST_SKIP() << run.unfit();
    ASSERT_TRUE(newConsole()) << kNeedsAConsole;
    const Handle screen(openConsole(L"CONOUT$"));
    const Handle input(openConsole(L"CONIN$"));
    ASSERT_TRUE(run.launch(CREATE_SUSPENDED)) << "error " << GetLastError();
    FreeConsole();
    // Keys typed while the tool works, before the hint shows, must not close the window.
    ASSERT_TRUE(pressKey(input.get(), 'Q', L'q'));
    ASSERT_TRUE(pressKey(input.get(), VK_RETURN, L'\r'));
    run.resume();
    const std::wstring shown = withoutBlanks(run.message() + run.dropHint() + kHint);
    ASSERT_EQ(narrow(screenOnceShown(screen.get(), shown)), narrow(shown)) << kNeedsAConsole;
    // The hint stands on a row of its own after one blank row, below the last line of the message.
    const std::vector<std::wstring> rows = screenRows(screen.get());
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(narrow(rows[rows.size() - 1]), "Press any key to close this window.");
    EXPECT_EQ(narrow(rows[rows.size() - 2]), "") << "no blank row before the hint";
    EXPECT_NE(narrow(rows[rows.size() - 3]), "") << "more than one blank row before the hint";
    EXPECT_TRUE(run.done()) << "the work is complete before the wait";

    DWORD status = 0;
    EXPECT_FALSE(run.endsWithin(std::chrono::milliseconds(1500), status))
        << "the window is not kept, or a key typed before the hint closed it";
    ASSERT_TRUE(pressKey(input.get(), VK_SHIFT, 0));
    EXPECT_FALSE(run.endsWithin(std::chrono::milliseconds(500), status)) << "Shift alone keeps it";
    ASSERT_TRUE(pressKey(input.get(), 'A', L'a'));
    ASSERT_TRUE(run.endsWithin(std::chrono::seconds(10), status)) << "a key closes it";
    EXPECT_EQ(status, 1u);
}

// What ends a kept window other than a key: the console control event the system sends the tool.
struct EndingRow {
    const char* name;
    DWORD event;
};

void PrintTo(const EndingRow& row, std::ostream* out) { *out << row.name; }

// Delivers the console control event `event` to `process` as the system does: on a new thread of the
// process that runs its control handlers (CtrlRoutine, at the same address in every process). Under
// Wine this is the only way: its GenerateConsoleCtrlEvent fails with ERROR_INVALID_HANDLE, and closing
// its console window ends every process on it with status 0, the handlers never asked.
bool sendControlEvent(HANDLE process, DWORD event) {
    FARPROC routine = GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine");
    if (!routine) // before Windows 8, kernel32.dll holds it
        routine = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CtrlRoutine");
    if (!routine)
        return false;
    const HANDLE thread =
        CreateRemoteThread(process, nullptr, 0,
                           reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void (*)()>(routine)),
                           reinterpret_cast<void*>(std::uintptr_t(event)), 0, nullptr);
    if (!thread)
        return false;
    CloseHandle(thread);
    return true;
}

class WindowEnded : public testing::TestWithParam<EndingRow> {};

// Ctrl+Break or closing the window while the hint waits ends the run as every run ends, with status
// 1: not 0, nor the status the system gives a process that it ends itself.
TEST_P(WindowEnded, OtherThanByAKeyItStillEndsWithOne) {
    ExplorerStart run(Start{"DropASave", Dropped::Save, "game.sav"});
    ASSERT_TRUE(newConsole()) << kNeedsAConsole;
    const Handle screen(openConsole(L"CONOUT$"));
    ASSERT_TRUE(run.launch(CREATE_SUSPENDED)) << "error " << GetLastError();
    FreeConsole();
    run.resume();
    const std::wstring shown = withoutBlanks(run.message() + kHint);
    ASSERT_EQ(narrow(screenOnceShown(screen.get(), shown)), narrow(shown)) << kNeedsAConsole;
    DWORD status = 0;
    ASSERT_FALSE(run.endsWithin(std::chrono::milliseconds(500), status)) << "the window is not kept";
    ASSERT_TRUE(sendControlEvent(run.process(), GetParam().event)) << "error " << GetLastError();
    ASSERT_TRUE(run.endsWithin(std::chrono::seconds(10), status)) << GetParam().name << " did not end the run";
    EXPECT_EQ(status, 1u) << GetParam().name;
    EXPECT_TRUE(run.done());
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowEnded,
                         testing::Values(EndingRow{"CtrlBreak", CTRL_BREAK_EVENT},
                                         EndingRow{"ClosingTheWindow", CTRL_CLOSE_EVENT},
                                         EndingRow{"LoggingOff", CTRL_LOGOFF_EVENT}),
                         [](const testing::TestParamInfo<EndingRow>& info) { return std::string(info.param.name); });

// Another process on the console, as under cmd or PowerShell: the message and nothing else, at once.
TEST_P(WindowRun, SharingTheConsoleItNeitherHintsNorWaits) {
    ASSERT_TRUE(newConsole()) << kNeedsAConsole;
    ExplorerStart run(GetParam());
    if (!run.unfit().empty())
        GTEST_SKIP() << run.unfit();
    const HANDLE handles[] = {openConsole(L"CONIN$", true), openConsole(L"CONOUT$", true),
                              openConsole(L"CONOUT$", true)};
    ASSERT_TRUE(run.launch(0, handles)) << "error " << GetLastError();
    DWORD status = 0;
    EXPECT_TRUE(run.endsWithin(std::chrono::seconds(20), status)) << "no wait";
    EXPECT_EQ(status, 1u);
    EXPECT_TRUE(run.done());
    EXPECT_EQ(narrow(screenText(handles[1])), narrow(withoutBlanks(run.message())));
    for (HANDLE handle : handles)
        CloseHandle(handle);
    FreeConsole();
}

// Alone on a console but with its output redirected to a file: exactly the message, at once.
TEST_P(WindowRun, RedirectedItPrintsWhatItPrintsAndEnds) {
    ExplorerStart run(GetParam());
    if (!run.unfit().empty())
        GTEST_SKIP() << run.unfit();
    const std::filesystem::path outFile = std::filesystem::temp_directory_path() /
                                          ("kvsavetool-window-" + std::to_string(GetCurrentProcessId()) + ".out");
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE out = CreateFileW(outFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    const HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    const HANDLE handles[] = {nul, out, out};
    ASSERT_TRUE(run.launch(CREATE_NEW_CONSOLE, handles)) << "error " << GetLastError();
    DWORD status = 0;
    EXPECT_TRUE(run.endsWithin(std::chrono::seconds(20), status)) << "no wait";
    EXPECT_EQ(status, 1u);
    CloseHandle(out);
    CloseHandle(nul);
    EXPECT_TRUE(run.done());
    EXPECT_EQ(toString(readFile(outFile)), consoleText(run.message()));
    removeOnceFree(outFile);
}

// Started by another program without a window (CREATE_NO_WINDOW) or with a hidden one (SW_HIDE),
// its output not taken: nobody can see a hint or press a key, so the run ends as soon as its work is
// done.
TEST_P(WindowRun, StartedHiddenItNeverWaits) {
    for (const bool noWindow : {true, false}) {
        SCOPED_TRACE(noWindow ? "CREATE_NO_WINDOW" : "SW_HIDE");
        ExplorerStart run(GetParam());
        if (!run.unfit().empty())
            GTEST_SKIP() << run.unfit();
        if (!run.unfit().empty())
            GTEST_SKIP() << run.unfit();
        ASSERT_TRUE(noWindow ? run.launch(CREATE_NO_WINDOW) : run.launch(CREATE_NEW_CONSOLE, nullptr, true))
            << "error " << GetLastError();
        DWORD status = 0;
        EXPECT_TRUE(run.endsWithin(std::chrono::seconds(20), status)) << "the run waits for a key nobody can press";
        EXPECT_EQ(status, 1u);
        EXPECT_TRUE(run.done());
    }
}

// Alone and untouched, the window closes by itself after kWindowHoldLimit (a minute), so that a run
// nobody looks at still ends.
TEST(SlowWindowHold, AloneAndUntouchedItClosesByItselfAfterAMinute) {
    ExplorerStart run(Start{"DoubleClick", Dropped::Nothing});
    ASSERT_TRUE(newConsole()) << kNeedsAConsole;
    const Handle screen(openConsole(L"CONOUT$"));
    const Handle input(openConsole(L"CONIN$"));
    ASSERT_TRUE(run.launch(CREATE_SUSPENDED)) << "error " << GetLastError();
    FreeConsole();
    run.resume();
    DWORD status = 0;
    EXPECT_FALSE(run.endsWithin(std::chrono::seconds(50), status)) << "closed well before the minute";
    ASSERT_TRUE(run.endsWithin(std::chrono::seconds(40), status)) << "still open well after the minute";
    EXPECT_EQ(status, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, WindowRun,
    testing::Values(Start{"DropASave", Dropped::Save, "game.sav"},
                    Start{"DropASaveNamedZoe", Dropped::Save, "Zo\xC3\xAB.sav"},
                    Start{"DropASaveWithALongPathCutInTheMiddleOfACharacter", Dropped::SaveAcrossCut},
                    Start{"DropASaveWithNoDotInItsPath", Dropped::SaveNoDot, "KV_Savedata"},
                    Start{"DropAFolder", Dropped::Folder, "Saves"}, Start{"DoubleClick", Dropped::Nothing}),
    [](const testing::TestParamInfo<Start>& info) { return std::string(info.param.name); });

#endif

} // namespace
