// POSIX test helper: runs the built executable as a child under a resource limit or killed after a
// given time (through the support library's runner), or traced and killed at a given system call.
#pragma once

#ifndef _WIN32

#include "test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace kvtest {

// How a child run is limited, and what it gave: the support library's runner, for the built tool.
using ChildOptions = kvsupport::RunOptions;
using ChildRun = kvsupport::ToolRun;

// Options that run the child under the resource limit `resource` of `limit`.
inline ChildOptions limited(int resource, rlim_t limit) {
    ChildOptions options;
    options.resource = resource;
    options.limit = limit;
    return options;
}

// Runs the built tool with `args` in the current folder, standard input empty.
inline ChildRun runChild(const std::vector<std::string>& args, const ChildOptions& options = {}) {
    return kvsupport::runProgram(toolPath(), args, options);
}

// The null-ended argument vector of the built tool with `args`, for execv; `words` holds the words
// and must outlive it.
inline std::vector<char*> toolArgv(const std::vector<std::string>& args, std::vector<std::string>& words) {
    words = {toolPath().string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    return argv;
}

// Starts the tool with `args` in the current folder, its standard streams on /dev/null, and returns
// at once: the child's process id, for waitpid.
inline pid_t startChild(const std::vector<std::string>& args) {
    std::vector<std::string> words;
    std::vector<char*> argv = toolArgv(args, words);
    return pid_t(kvsupport::startForked([&] {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(argv[0], argv.data());
        return 127;
    }));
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
    std::vector<std::string> words;
    std::vector<char*> argv = toolArgv(args, words);

    TracedRun run;
    const pid_t child = pid_t(kvsupport::startForked([&] {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            return 125;
        ::execv(argv[0], argv.data());
        return 127;
    }));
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
