// Runs one program and reports its wall time and peak resident memory, measured from a process
// small enough that the child's peak is its own (a child forked from a large parent starts out with
// the parent's resident size as its peak).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

// kv_launch PROGRAM [ARGS...]: runs PROGRAM with its output left as it is, then prints
// "wall_ns cpu_ns maxrss_kib exit_status" on standard error (cpu: user plus system time). Exit status 0, or 2 when it
// cannot start it.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: kv_launch PROGRAM [ARGS...]\n");
        return 2;
    }
    timespec start{}, end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t child = fork();
    if (child < 0)
        return 2;
    if (child == 0) {
        execv(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child)
        return 2;
    clock_gettime(CLOCK_MONOTONIC, &end);
    const long long ns = (end.tv_sec - start.tv_sec) * 1000000000LL + (end.tv_nsec - start.tv_nsec);
    const long long cpu = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000000LL +
                          (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1000LL;
    std::fprintf(stderr, "%lld %lld %ld %d\n", ns, cpu, usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}
