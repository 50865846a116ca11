// Runs of the tool: its command line in-process, or a built program as a user starts it.
#include "support/tool_runs.h"

#include "cli/command_line.h"
#include "support/files.h"

#include <cstdlib>
#include <sstream>

#include <unistd.h>

#ifdef _WIN32
#include "platform/native_path.h"

#include <windows.h>
#else
#include <sys/wait.h>
#endif

namespace kvsupport {

ToolRun runInProcess(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"KVsavetool"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::ostringstream out;
    ToolRun run;
    run.exitStatus = kv::runCommandLine(argv, out);
    run.out = out.str();
    return run;
}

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

namespace {

// The files a run's output goes to: in the temporary folder, not in the working folder, so that
// they are not taken for the program's.
std::filesystem::path runOutputFile(const char* ending) {
    return std::filesystem::temp_directory_path() / ("kvsavetool-run-" + std::to_string(::getpid()) + ending);
}

void collectOutput(ToolRun& run, const std::filesystem::path& outFile, const std::filesystem::path& errFile) {
    const std::optional<Bytes> out = readFile(outFile);
    const std::optional<Bytes> err = readFile(errFile);
    run.out = out ? std::string(out->begin(), out->end()) : "(no standard output file)";
    run.err = err ? std::string(err->begin(), err->end()) : "(no standard error file)";
    std::error_code ec;
    std::filesystem::remove(outFile, ec);
    std::filesystem::remove(errFile, ec);
}

} // namespace

#ifdef _WIN32

namespace {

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
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, L'\\');
    return quoted + L"\"";
}

HANDLE inheritableFile(const std::filesystem::path& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

ToolRun runProgram(const std::filesystem::path& program, const std::vector<std::string>& args) {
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
    PROCESS_INFORMATION process{};
    // Wine now and then fails a process start with ERROR_INTERNAL_ERROR while many tests start
    // processes at once; the program has not run then, so starting it again is safe.
    bool started = false;
    DWORD startError = 0;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        if (attempt > 0)
            Sleep(50 * attempt);
        started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                 &startup, &process);
        startError = started ? 0 : GetLastError();
        if (startError != ERROR_INTERNAL_ERROR)
            break;
    }
    if (started) {
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        if (GetExitCodeProcess(process.hProcess, &code))
            run.exitStatus = int(code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(startup.hStdInput);
    CloseHandle(startup.hStdOutput);
    CloseHandle(startup.hStdError);
    collectOutput(run, outFile, errFile);
    if (!started)
        run.err = "cannot start the program, error " + std::to_string(startError);
    return run;
}

#else

namespace {

std::string shellQuote(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

} // namespace

ToolRun runProgram(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::string command = shellQuote(program.string());
    for (const std::string& arg : args)
        command.append(" ").append(shellQuote(arg));
    const std::filesystem::path outFile = runOutputFile(".out");
    const std::filesystem::path errFile = runOutputFile(".err");
    command.append(" >").append(shellQuote(outFile.string()));
    command.append(" 2>").append(shellQuote(errFile.string())).append(" </dev/null");
    const int status = std::system(command.c_str());
    ToolRun run;
    if (status != -1 && WIFEXITED(status))
        run.exitStatus = WEXITSTATUS(status);
    collectOutput(run, outFile, errFile);
    return run;
}

#endif

} // namespace kvsupport
