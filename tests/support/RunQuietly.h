#pragma once
// Runs a program for a test, without a shell, its output discarded.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vellomar::testing {

// Runs argv (found on PATH) and returns its exit status, or -1 when it could not run or was killed.
inline int runQuietly(const std::vector<std::string>& argv)
{
    const pid_t child = fork();
    if (child == 0) {
        // The core refuses to start in a locale that is not installed; C.UTF-8 always is.
        setenv("LC_ALL", "C.UTF-8", 1);
        if (FILE* sink = std::fopen("/dev/null", "w")) {
            dup2(fileno(sink), STDOUT_FILENO);
            dup2(fileno(sink), STDERR_FILENO);
        }
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) < 0)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace vellomar::testing
