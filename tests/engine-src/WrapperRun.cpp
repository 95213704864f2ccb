/*
 * Starts a program with posix_spawn under an edited environment and redirected standard streams,
 * then waits for it and reads the captured text back. start and finish are the two halves of one
 * run, tied by the pid and the capture folder, so both need the same request, and runs that
 * overlap need folders of their own. A separate helper lays out the profile data directory.
 */
#include "WrapperRun.h"

#include "model/EngineInterface.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quenlo::test {

std::filesystem::path wrapperPath() { return QUENLO_WRAPPER_PATH; }

pid_t start(const std::filesystem::path& program, const RunRequest& request)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // An inherited entry is kept only if no removal and no new entry has its name; with
        // HOME=/tmp/x requested, the inherited HOME goes, so the child does not get two values for
        // one name.
        const std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const std::string& removed : request.removedVariables)
            replaced = replaced || removed == name;
        for (const std::string& extra : request.environment)
            replaced = replaced || extra.substr(0, extra.find('=')) == name;
        if (!replaced)
            environment.push_back(text);
    }
    environment.insert(environment.end(), request.environment.begin(), request.environment.end());

    // These arrays only point into the request and the environment vector, so neither may change
    // before the spawn below.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : request.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    const std::string out = (request.captureFolder / "stdout.txt").string();
    const std::string err = (request.captureFolder / "stderr.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // posix_spawn returns the error number itself and does not report through errno.
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        throw std::runtime_error(std::string("cannot start ") + program.string() + ": " + std::strerror(failed));
    return pid;
}

RunResult finish(pid_t pid, const RunRequest& request)
{
    int status = 0;
    // A wait that a signal interrupts is repeated.
    while (waitpid(pid, &status, 0) < 0) {
    }
    RunResult result;
    // A signal death is reported as a shell does: signal 9 gives 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.standardOutput = readFile(request.captureFolder / "stdout.txt");
    result.standardError = readFile(request.captureFolder / "stderr.txt");
    return result;
}

void prepareDataDirectory(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder / "vendor");
    writeFile(folder / "PrusaSlicer.ini", vellomar::engineSettingsText);
    const std::filesystem::path profiles = QUENLO_PROFILES_PATH;
    writeFile(folder / "vendor" / "Anker.ini",
              readFile(profiles / "Anker.ini") + "\n" + readFile(profiles / "Anker-TPU.ini"));
}

} // namespace quenlo::test
