#pragma once
// Test helper: runs the built engine wrapper (or any program) with arguments and extra environment
// entries, standard output and error captured in files, and waits for it.

#include "support/TestFiles.h"
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quenlo::test {

struct RunResult {
    int exitCode = -1; // the exit status, or 128 + signal
    std::string standardOutput;
    std::string standardError;
};

struct RunRequest {
    std::vector<std::string> arguments;        // after the program name
    std::vector<std::string> environment;      // "NAME=value", set over the test's own environment
    std::vector<std::string> removedVariables; // names dropped from the environment
    std::filesystem::path captureFolder;       // where stdout.txt / stderr.txt go
};

// The wrapper binary under test.
std::filesystem::path wrapperPath();

// Starts the program; returns its pid. Output goes to captureFolder/stdout.txt and stderr.txt.
pid_t start(const std::filesystem::path& program, const RunRequest& request);
// Waits for a started program and collects its output.
RunResult finish(pid_t pid, const RunRequest& request);

inline RunResult run(const std::filesystem::path& program, const RunRequest& request)
{
    return finish(start(program, request), request);
}

using vellomar::testing::readFile;
using vellomar::testing::writeFile;

// A fresh folder under the system temporary directory, removed by the destructor.
using vellomar::testing::ScratchFolder;

// A profile data directory as the application prepares it: the 176-byte PrusaSlicer.ini and
// vendor/Anker.ini = the bundle's Anker.ini, a line feed and Anker-TPU.ini.
void prepareDataDirectory(const std::filesystem::path& folder);

} // namespace quenlo::test
