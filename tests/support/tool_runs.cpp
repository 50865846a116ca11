// Runs of the tool: its command line in-process, or a built program as a user starts it.
#include "support/tool_runs.h"

#include "cli/command_line.h"
#include "support/files.h"

#include <cerrno>
#include <cstdio>
#include <sstream>
#include <thread>

#include <unistd.h>

#ifdef _WIN32
#include "platform/native_path.h"

#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#endif

namespace kvsupport {

ToolRun runInProcess(const std::vector<std::string>& args) {
    // The first word stands for the program's name, as in main's argv, so the caller passes the
    // arguments alone.
    std::vector<std::string> argv{"KVsavetool"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::ostringstream out;
    ToolRun run;
    run.exitStatus = kv::runCommandLine(argv, out);
    run.out = out.str();
    return run;
}

namespace {

// `text` with every byte below 0x20, and each of `special`, escaped.
std::string escaped(std::string_view text, std::string_view special) {
    std::string shown;
    for (const char c : text) {
        // Taken as unsigned, the bytes of UTF-8 characters (0x80 and up) lie above 0x20 and pass
        // unchanged; as signed chars they would be negative and be escaped as control bytes.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n')
            shown += "\\n";
        else if (c == '\r')
            shown += "\\r";
        else if (c == '\t')
            shown += "\\t";
        else if (byte < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", unsigned(byte));
            shown += hex;
        } else {
            if (special.find(c) != std::string_view::npos)
                shown += '\\';
            shown += c;
        }
    }
    return shown;
}

} // namespace

std::string describeText(std::string_view text) { return '"' + escaped(text, "\"\\") + '"'; }

// The brackets show where each argument begins and ends, so spaces and empty arguments stay
// visible: "a b" and "" give " [a b] []". Quotes and backslashes are left as they are.
std::string describeArgs(const std::vector<std::string>& args) {
    std::string words;
    for (const std::string& arg : args)
        words += " [" + escaped(arg, "") + "]";
    return words.empty() ? " (none)" : words;
}

// What `text` becomes when written to a standard stream in text mode: on Windows "a\nb" turns into
// "a\r\nb", elsewhere nothing changes.
std::string consoleText(std::string_view text) {
#ifdef _WIN32
    std::string converted;
    for (char c : text) {
        if (c == '\n')
            converted += '\r';
        converted += c;
    }
    return converted;
#else
    return std::string(text);
#endif
}

#ifdef _WIN32

namespace {

// The files a run's output goes to: in the temporary folder, not in the working folder, so that
// they are not taken for the program's.
std::filesystem::path runOutputFile(const char* ending) {
    // The process id keeps test processes that run side by side apart. Runs within one process
    // share the two names, so one must end before the next begins.
    return std::filesystem::temp_directory_path() / ("kvsavetool-run-" + std::to_string(::getpid()) + ending);
}

// Call this once the program has ended and the handles are closed. A file that cannot be read
// leaves a note in its stream's text instead of an empty result.
void collectOutput(ToolRun& run, const std::filesystem::path& outFile, const std::filesystem::path& errFile) {
    const std::optional<Bytes> out = readFile(outFile);
    const std::optional<Bytes> err = readFile(errFile);
    run.out = out ? std::string(out->begin(), out->end()) : "(no standard output file)";
    run.err = err ? std::string(err->begin(), err->end()) : "(no standard error file)";
    std::error_code ec;
    std::filesystem::remove(outFile, ec);
    std::filesystem::remove(errFile, ec);
}

// One argument as the C runtime's command-line parser splits it back out: quoted, with a run of
// backslashes doubled where it stands before a quote.
std::wstring quoteArgument(const std::wstring& word) {
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are held back until the next character shows what they mean. Before a quote,
        // n of them become 2n + 1, the last one escaping the quote: a\"b is written a\\\"b. Before
        // anything else they stay as they are, so C:\dir is unchanged.
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, L'\\');
    return quoted + L"\"";
}

HANDLE inheritableFile(const std::filesystem::path& path, DWORD access, DWORD disposition) {
    // The TRUE makes the handle inheritable; without it the child could not use the handle as a
    // standard stream.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

ToolRun runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const RunOptions& options) {
    // The program's path goes in as the first word because the child takes its argv[0] from this
    // line.
    std::wstring command = quoteArgument(program.wstring());
    for (const std::string& arg : args)
        command += L" " + quoteArgument(kv::widenUtf8(arg));
    const std::filesystem::path outFile = runOutputFile(".out");
    const std::filesystem::path errFile = runOutputFile(".err");
    ToolRun run;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritableFile(L"NUL", GENERIC_READ, OPEN_EXISTING);
    startup.hStdOutput = inheritableFile(outFile, GENERIC_WRITE, CREATE_ALWAYS);
    startup.hStdError = inheritableFile(errFile, GENERIC_WRITE, CREATE_ALWAYS);
    // The handles the child is given: none for a stream it starts without.
    HANDLE given[3] = {startup.hStdInput, startup.hStdOutput, startup.hStdError};
    for (int i = 0; i < 3; ++i)
        if (options.closedStreams[std::size_t(i)])
            given[i] = nullptr;
    // Keeps all three handles for closing later, since startup loses those of the streams that the
    // child starts without.
    const HANDLE opened[3] = {startup.hStdInput, startup.hStdOutput, startup.hStdError};
    startup.hStdInput = given[0];
    startup.hStdOutput = given[1];
    startup.hStdError = given[2];
    PROCESS_INFORMATION process{};
    // Wine now and then fails a process start with ERROR_INTERNAL_ERROR while many tests start
    // processes at once; the program has not run then, so starting it again is safe.
    bool started = false;
    DWORD startError = 0;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        // The waits before the second to fifth attempts are 50, 100, 150 and 200 ms.
        if (attempt > 0)
            Sleep(50 * attempt);
        // CreateProcessW may write to its command line, so it gets the string's own buffer, not a
        // constant.
        started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                 &process);
        startError = started ? 0 : GetLastError();
        // Success leaves 0 here and ends the loop as well; any other error is final and is
        // reported below.
        if (startError != ERROR_INTERNAL_ERROR)
            break;
    }
    if (started) {
        if (options.whileRunning)
            options.whileRunning(long(process.dwProcessId));
        if (WaitForSingleObject(process.hProcess, DWORD(options.deadline.count())) == WAIT_TIMEOUT) {
            run.timedOut = true;
            TerminateProcess(process.hProcess, 1);
            // TerminateProcess only asks for the end. Waiting for it makes the exit code final and
            // lets go of the output files before they are read.
            WaitForSingleObject(process.hProcess, INFINITE);
        }
        DWORD code = 0;
        if (GetExitCodeProcess(process.hProcess, &code))
            run.exitStatus = int(code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    // The files were opened without delete sharing, so these handles must be closed before
    // collectOutput can remove them.
    for (HANDLE handle : opened)
        CloseHandle(handle);
    collectOutput(run, outFile, errFile);
    // This comes after collectOutput, which would overwrite the message.
    if (!started)
        run.err = "cannot start the program, error " + std::to_string(startError);
    return run;
}

#else

namespace {

// Reads what `fd` holds now into `into`; false once the writing end is closed and all is read.
bool readSome(int fd, std::string& into) {
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0)
        into.append(buffer, std::size_t(got));
    // An interrupted or not yet ready read counts as still open, so the caller tries again; end of
    // file or another error ends the stream.
    return got > 0 || (got < 0 && (errno == EINTR || errno == EAGAIN));
}

} // namespace

long startForked(const std::function<int()>& child) {
    const pid_t pid = ::fork();
    // The child's result becomes its exit status. _exit skips exit handlers and the flushing of
    // stdio buffers, which fork has copied and the parent will still write itself. A failed fork
    // returns a negative number to the caller.
    if (pid == 0)
        ::_exit(child());
    return long(pid);
}

ToolRun runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const RunOptions& options) {
    // Everything the child needs is made before the fork: after it, only async-signal-safe calls.
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into `words`, which must not change from here until the exec.
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const rlimit limit{rlim_t(options.limit), rlim_t(options.limit)};

    ToolRun run;
    int outPipe[2], errPipe[2];
    // Close-on-exec keeps the pipe ends themselves out of the program; the copies that dup2 makes
    // on 0, 1 and 2 do not carry the flag and stay open.
    if (::pipe2(outPipe, O_CLOEXEC) != 0)
        return run;
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return run;
    }
    // With no reader left, the program's writes to standard output fail with a broken pipe. The -1
    // marks the end as closed, and poll skips negative descriptors.
    if (options.closedOutput) {
        ::close(outPipe[0]);
        outPipe[0] = -1;
    }
    const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = pid_t(startForked([&] {
        // Exit status 126 means that the limit could not be set, 127 that the program could not be
        // started; both reach the caller as an ordinary exitStatus.
        if (options.resource >= 0 && ::setrlimit(options.resource, &limit) != 0)
            return 126;
        ::dup2(nothing, 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        // Closing comes after the dup2 calls, which would otherwise open these descriptors again.
        for (int fd = 0; fd < 3; ++fd)
            if (options.closedStreams[std::size_t(fd)])
                ::close(fd);
        ::execvp(argv[0], argv.data());
        return 127;
    }));
    ::close(nothing);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (child < 0) {
        if (outPipe[0] >= 0)
            ::close(outPipe[0]);
        ::close(errPipe[0]);
        run.err = "cannot start the program: no fork";
        return run;
    }
    if (options.killAfter) {
        // The time counts from just before the fork. Nothing is read during this sleep, so a
        // program that fills a pipe waits there until it is killed.
        std::this_thread::sleep_until(start + *options.killAfter);
        ::kill(child, SIGKILL);
    }
    // The child has not been waited for yet, so its process id cannot have passed to another
    // process, even if killAfter has already killed it.
    if (options.whileRunning)
        options.whileRunning(long(child));
    // Both streams are read while the program runs, so that a long output cannot make it wait.
    pollfd streams[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* into[2] = {&run.out, &run.err};
    int status = 0;
    for (;;) {
        if (::waitpid(child, &status, WNOHANG) == child)
            break;
        if (std::chrono::steady_clock::now() - start > options.deadline) {
            // The blocking wait after the kill collects the child, so that no zombie stays behind
            // and status shows how it ended.
            run.timedOut = true;
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            break;
        }
        const bool open = streams[0].fd >= 0 || streams[1].fd >= 0;
        // The wait of at most 1 ms brings the loop back to the exit and deadline checks. Once both
        // streams are closed, poll has nothing to watch and serves as a short sleep that keeps the
        // loop from spinning.
        if (::poll(open ? streams : nullptr, open ? 2 : 0, 1) <= 0)
            continue;
        // Any event leads to a read, not just POLLIN: a closed writing end may report only a
        // hang-up, and the read that returns 0 is what closes the stream here.
        for (int i = 0; i < 2; ++i)
            if (streams[i].fd >= 0 && streams[i].revents != 0 && !readSome(streams[i].fd, *into[i])) {
                ::close(streams[i].fd);
                streams[i].fd = -1;
            }
    }
    // The program may end with output still in the pipes, so the rest is read up to end of file.
    // That end can come only because the parent closed its own writing ends after the fork.
    for (int i = 0; i < 2; ++i)
        if (streams[i].fd >= 0) {
            while (readSome(streams[i].fd, *into[i])) {
            }
            ::close(streams[i].fd);
        }
    // Just one of the two holds: a program ended by a signal sets signal and leaves exitStatus at
    // its default.
    if (WIFEXITED(status))
        run.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        run.signal = WTERMSIG(status);
    return run;
}

#endif

} // namespace kvsupport
