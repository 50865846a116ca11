// POSIX test helper: runs the built executable as a child under a resource limit, or kills it after
// a given time or at a given system call, with its output caught in pipes and a deadline against a
// tool that blocks.
#pragma once

#ifndef _WIN32

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kvtest {

struct ChildOptions {
    int resource = -1;             // an RLIMIT_ resource set in the child before it starts the tool
    rlim_t limit = 0;              // its limit, soft and hard
    std::optional<std::chrono::microseconds> killAfter; // SIGKILL this long after the start
    std::chrono::milliseconds deadline{10000};          // SIGKILL when the tool has not ended by then
    bool closedOutput = false; // standard output a pipe whose reading end is closed before the start
};

struct ChildRun {
    int exitStatus = -1; // -1 when the child did not exit normally
    int signal = 0;      // the signal that ended it, if one did
    bool timedOut = false;
    std::string out;
    std::string err;
};

// The built executable, named absolutely while the working folder is still the build's.
inline const std::filesystem::path& toolPath() {
    static const std::filesystem::path path = std::filesystem::absolute(KV_TOOL_PATH);
    return path;
}

namespace detail {

inline void drain(int fd, std::string& into) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            return;
        into.append(buffer, std::size_t(got));
    }
}

// The tool's path, then `args`: the words of its command line.
inline std::vector<std::string> toolWords(const std::vector<std::string>& args) {
    std::vector<std::string> words{toolPath().string()};
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

// The null-ended argument vector over `words`, for execv; `words` must outlive it.
inline std::vector<char*> argvOf(std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    return argv;
}

} // namespace detail

// Runs the tool with `args` in the current folder, standard input from /dev/null.
inline ChildRun runChild(const std::vector<std::string>& args, const ChildOptions& options = {}) {
    std::vector<std::string> words = detail::toolWords(args);
    std::vector<char*> argv = detail::argvOf(words);

    int outPipe[2], errPipe[2];
    ChildRun run;
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe";
        return run;
    }
    if (options.closedOutput) {
        ::close(outPipe[0]);
        outPipe[0] = -1;
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        // Only async-signal-safe calls from here to exec.
        if (options.resource >= 0) {
            const rlimit limit{options.limit, options.limit};
            if (::setrlimit(options.resource, &limit) != 0)
                ::_exit(126);
        }
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (child < 0) {
        ADD_FAILURE() << "no fork";
        if (outPipe[0] >= 0)
            ::close(outPipe[0]);
        ::close(errPipe[0]);
        return run;
    }
    if (options.killAfter) {
        std::this_thread::sleep_until(start + *options.killAfter);
        ::kill(child, SIGKILL);
    }
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child)
            break;
        if (std::chrono::steady_clock::now() - start > options.deadline) {
            run.timedOut = true;
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            break;
        }
        ::poll(nullptr, 0, 1);
    }
    if (outPipe[0] >= 0) {
        detail::drain(outPipe[0], run.out);
        ::close(outPipe[0]);
    }
    detail::drain(errPipe[0], run.err);
    ::close(errPipe[0]);
    if (WIFEXITED(status))
        run.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        run.signal = WTERMSIG(status);
    return run;
}

// Starts the tool with `args` in the current folder, its standard streams on /dev/null, and returns
// at once: the child's process id, for waitpid.
inline pid_t startChild(const std::vector<std::string>& args) {
    std::vector<std::string> words = detail::toolWords(args);
    std::vector<char*> argv = detail::argvOf(words);
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return child;
}

struct TracedRun {
    bool traced = true;  // false when this system does not let the test trace its child
    bool killed = false; // false when the tool ended before the stop
    int stops = 0;       // the system-call stops the tool passed
};

// Runs the tool with `args` under ptrace, stopping it on entry to and exit from every system call,
// and kills it at stop number `stop` (counted from 0): before that call runs, or right after it
// returns. Its output is dropped. A `stop` beyond the last lets the tool end and counts its stops.
inline TracedRun runChildKilledAtStop(const std::vector<std::string>& args, int stop) {
    std::vector<std::string> words = detail::toolWords(args);
    std::vector<char*> argv = detail::argvOf(words);

    TracedRun run;
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            ::_exit(125);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0); // stopped at its exec, or ended when it cannot be traced
    if (!WIFSTOPPED(status)) {
        run.traced = false;
        return run;
    }
    ::ptrace(PTRACE_SETOPTIONS, child, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
    long signal = 0;
    for (;;) {
        if (run.stops == stop) {
            ::kill(child, SIGKILL);
            while (::waitpid(child, &status, 0) == child && !WIFEXITED(status) && !WIFSIGNALED(status)) {
            }
            run.killed = true;
            return run;
        }
        ::ptrace(PTRACE_SYSCALL, child, nullptr, reinterpret_cast<void*>(signal));
        ::waitpid(child, &status, 0);
        if (WIFEXITED(status) || WIFSIGNALED(status))
            return run;
        signal = 0;
        if (WSTOPSIG(status) == (SIGTRAP | 0x80))
            ++run.stops;
        else
            signal = WSTOPSIG(status); // a signal of the tool's own, passed on
    }
}

} // namespace kvtest

#endif
