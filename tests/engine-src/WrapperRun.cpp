#include "WrapperRun.h"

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

std::string readText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeText(const std::filesystem::path& path, const std::string& text, bool executable)
{
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out)
            throw std::runtime_error("cannot write " + path.string());
    }
    if (executable)
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
}

pid_t start(const std::filesystem::path& program, const RunRequest& request)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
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
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        throw std::runtime_error(std::string("cannot start ") + program.string() + ": " + std::strerror(failed));
    return pid;
}

RunResult finish(pid_t pid, const RunRequest& request)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    RunResult result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.standardOutput = readText(request.captureFolder / "stdout.txt");
    result.standardError = readText(request.captureFolder / "stderr.txt");
    return result;
}

ScratchFolder::ScratchFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "quenlo-test.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchFolder::~ScratchFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void prepareDataDirectory(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder / "vendor");
    writeText(folder / "PrusaSlicer.ini",
              "[filaments]\nGeneric PLA @ANKER = 1\nGeneric PLA+ @ANKER = 1\nGeneric PETG @ANKER = 1\n"
              "Generic ABS @ANKER = 1\nGeneric TPU @ANKER = 1\n\n[vendor:Anker]\nmodel:M5 = 0.4\nmodel:M5C = "
              "0.4\n");
    const std::filesystem::path profiles = QUENLO_PROFILES_PATH;
    writeText(folder / "vendor" / "Anker.ini",
              readText(profiles / "Anker.ini") + "\n" + readText(profiles / "Anker-TPU.ini"));
}

} // namespace quenlo::test
