/*
 * Starts a program in a child process limited to chosen CPUs, collects its standard output through
 * a pipe and takes its exit status and peak memory from wait4. medianOfChildren repeats such runs
 * one after another and picks the middle one. The CPU limits and the table steps both rest on the
 * affinity mask of the calling process.
 */
#include "FreshProcess.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vellomar::bench {

std::vector<int> allowedCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set))
            cpus.push_back(cpu);
    return cpus;
}

ChildRun runChild(const std::vector<std::string>& argv, unsigned cpus)
{
    int pipes[2];
    // Close-on-exec keeps the pipe's own descriptors out of the new program; the copy dup2 makes
    // on standard output stays open.
    if (pipe2(pipes, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    cpu_set_t set;
    CPU_ZERO(&set);
    const std::vector<int> allowed = allowedCpus();
    for (std::size_t i = 0; i < allowed.size() && (cpus == 0 || i < cpus); ++i)
        CPU_SET(allowed[i], &set);
    std::vector<char*> args;
    for (const std::string& argument : argv)
        args.push_back(const_cast<char*>(argument.c_str()));
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        sched_setaffinity(0, sizeof set, &set);
        dup2(pipes[1], STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0)
            dup2(null, STDERR_FILENO);
        if (argv.front() == "self")
            execv("/proc/self/exe", args.data());
        else
            execvp(args[0], args.data());
        // Reached only when exec fails. _exit leaves the stdio buffers inherited from the parent
        // unflushed, so their text isn't printed twice.
        _exit(127);
    }
    // While the parent holds a write end, the read loop below would get no end of file. Reading
    // comes before wait4 because a child facing a full pipe would block and not exit.
    close(pipes[1]);
    ChildRun run;
    char buffer[4096];
    for (ssize_t n; (n = read(pipes[0], buffer, sizeof buffer)) > 0;)
        run.output.append(buffer, static_cast<std::size_t>(n));
    close(pipes[0]);
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) < 0)
        return run;
    run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Linux reports ru_maxrss in KiB: 500,000 becomes 512 MB.
    run.peakMB = static_cast<double>(usage.ru_maxrss) * 1024 / 1e6;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.reportedSeconds = std::strtod(run.output.c_str(), nullptr);
    return run;
}

ChildRun medianOfChildren(const std::vector<std::string>& argv, int runs, unsigned cpus, bool wall)
{
    std::vector<ChildRun> all;
    for (int i = 0; i < runs; ++i) {
        all.push_back(runChild(argv, cpus));
        if (all.back().status != 0) {
            std::fprintf(stderr, "warning: %s %s exited with %d\n", argv.front().c_str(),
                         argv.size() > 1 ? argv[1].c_str() : "", all.back().status);
            return all.back();
        }
    }
    std::sort(all.begin(), all.end(), [wall](const ChildRun& a, const ChildRun& b) {
        return wall ? a.wallSeconds < b.wallSeconds : a.reportedSeconds < b.reportedSeconds;
    });
    // Five runs give index 2, four also index 2, the upper middle. The other figures come from
    // that same run and aren't medians of their own.
    return all[all.size() / 2];
}

std::vector<unsigned> cpuSteps()
{
    const auto allowed = static_cast<unsigned>(std::max<std::size_t>(1, allowedCpus().size()));
    std::vector<unsigned> steps;
    // 12 allowed CPUs give 1, 2, 4, 8, 12; with 8 the strict comparison keeps 8 from appearing
    // twice.
    for (unsigned cpus = 1; cpus < allowed; cpus *= 2)
        steps.push_back(cpus);
    steps.push_back(allowed);
    return steps;
}

} // namespace vellomar::bench
