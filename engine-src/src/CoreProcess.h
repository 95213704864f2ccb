#pragma once
// Runs the slicing core as a child process: no shell, standard input from /dev/null, both output
// streams read line by line, stop requests forwarded, the child confined to a number of processors.

#include "SignalWatch.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quenlo {

struct CoreRun {
    std::filesystem::path executable;
    std::vector<std::string> arguments;   // after the program name
    std::vector<std::string> environment; // "NAME=value" entries, the whole environment
    unsigned processorLimit = 0;          // 0: the wrapper's own affinity; else its first N processors
};

struct CoreOutcome {
    int exitStatus = 0; // the exit code, or 128 + the signal that ended the core or stopped the wrapper
    int stopSignal = 0; // the stop request received while the core ran, or 0
};

// Called for every complete line (without its line feed) in arrival order per stream; a last line
// without a line feed is delivered when the stream ends.
using LineHandler = std::function<void(std::string_view line, bool fromStandardError)>;

// Starts the core and waits for it. A stop signal (SIGTERM, SIGINT, SIGHUP) is forwarded to the
// core's process group; a core still running 0.8 s later is killed. A stop request received before
// the call starts nothing. The child runs in its own process group and dies with the wrapper.
// Throws WrapperError when the core cannot be started (fork failure, exec failure).
CoreOutcome runCore(const CoreRun& run, SignalWatch& signals, const LineHandler& onLine);

// The first `limit` processors of the calling thread's affinity mask, as a CPU list ("0-2,5").
// Exposed for the tests; the child applies the same selection.
std::string selectedProcessors(unsigned limit);

} // namespace quenlo
