// quenlo-slicer-engine: the application's slicing engine. It resolves the AnkerMake profiles
// from a PrusaSlicer data directory, flattens them with the slice's overrides into one
// configuration file, welds the vertices of the plate package and runs the slicing core of
// Debian's prusa-slicer on it.

#include "CapabilityCache.h"
#include "CommandLine.h"
#include "CoreCapabilities.h"
#include "CoreEnvironment.h"
#include "CoreProcess.h"
#include "DataDirectory.h"
#include "OutputFilter.h"
#include "PackageWeld.h"
#include "PlateStl.h"
#include "PrivateTempDir.h"
#include "ProfileSelection.h"
#include "SignalWatch.h"
#include "WrapperError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <vector>

#ifndef QUENLO_VERSION
#define QUENLO_VERSION "0.0.0"
#endif

namespace {

using namespace quenlo;

// Unbuffered writes, so each progress line reaches the application as soon as the core prints it.
void writeLine(int descriptor, std::string_view text)
{
    std::string line(text);
    line += '\n';
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t written = write(descriptor, p, left);
        if (written <= 0)
            return; // a closed reader only loses the log
        p += written;
        left -= static_cast<std::size_t>(written);
    }
}

void writeFile(const std::filesystem::path& path, std::string_view text)
{
    const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int error = descriptor >= 0 ? 0 : errno;
    while (error == 0 && !text.empty()) {
        const ssize_t written = write(descriptor, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            error = written < 0 ? errno : EIO;
        else
            text.remove_prefix(static_cast<std::size_t>(written));
    }
    if (descriptor >= 0 && close(descriptor) != 0 && error == 0)
        error = errno;
    if (error != 0)
        throw WrapperError("Error: the configuration for the core could not be written to " + path.string() + " (" +
                           std::strerror(error) + ").");
}

// Asks the core to save its full default configuration, which names every key it knows, unless
// the answer for this very core is in the cache folder; a new answer is kept there.
CoreCapabilities queryCore(const std::filesystem::path& core, const CoreEnvironment& environment,
                           const PrivateTempDir& folder, SignalWatch& signals, int& stopStatus)
{
    stopStatus = 0;
    // Taken before the core runs: a core replaced meanwhile leaves an answer under the old stamp,
    // which the new core does not match.
    const std::optional<CoreStamp> stamp = stampOf(core);
    const std::optional<std::filesystem::path> cache = capabilityCacheFolder();
    if (stamp && cache)
        if (std::optional<CoreCapabilities> cached = loadCapabilities(*cache, *stamp))
            return std::move(*cached);

    const auto saved = folder.path() / "core-defaults.ini";
    CoreRun run{core, {"--save", saved.string()}, environment.variables, 0};
    const CoreOutcome outcome = runCore(run, signals, [](std::string_view, bool) {});
    stopStatus = outcome.stopSignal != 0 ? outcome.exitStatus : 0;
    if (outcome.exitStatus != 0)
        return {};
    CoreCapabilities capabilities;
    try {
        capabilities = parseSavedConfig(readWholeFile(saved));
    } catch (const vellomar::Error&) {
        return {};
    }
    if (stamp && cache && !capabilities.keys.empty())
        storeCapabilities(*cache, *stamp, capabilities);
    return capabilities;
}

// The package argument: the last argument that is not an option.
std::vector<std::string>::reverse_iterator packageArgument(std::vector<std::string>& arguments)
{
    return std::find_if(arguments.rbegin(), arguments.rend(),
                        [](const std::string& argument) { return !argument.empty() && argument.front() != '-'; });
}

// Hands the core the STL of a package that holds one object (see PlateStl.h) in place of the
// package, with the object's settings set in `config`, when the core knows every one of them and
// the G-code goes to a file named on the command line: without one the core would name it after
// the STL. True when the STL is handed over; otherwise nothing has changed.
bool handOverMesh(std::vector<std::string>& arguments, const std::optional<std::string>& output, FlatConfig& config,
                  const std::function<const CoreCapabilities*()>& coreKeys, const PrivateTempDir& folder,
                  SignalWatch& signals)
{
    std::error_code error;
    const bool namedOutput = output ? !std::filesystem::is_directory(*output, error)
                                    : std::find(arguments.begin(), arguments.end(), "-o") != arguments.end();
    const auto package = packageArgument(arguments);
    if (!namedOutput || package == arguments.rend() || !std::filesystem::is_regular_file(*package, error))
        return false;
    const auto meshFolder = folder.path() / "mesh";
    std::filesystem::create_directory(meshFolder, error);
    if (error)
        return false;
    PlateStl mesh = writePlateStl(*package, meshFolder, [&signals] {
        signals.drain();
        return signals.stopSignal() != 0;
    });
    if (mesh.status != PlateStl::Status::written)
        return false;
    const CoreCapabilities* capabilities = mesh.object.settings.empty() ? nullptr : coreKeys();
    const auto known = [capabilities](const auto& setting) {
        return capabilities != nullptr && capabilities->knows(setting.first);
    };
    if (!std::all_of(mesh.object.settings.begin(), mesh.object.settings.end(), known)) {
        std::filesystem::remove(mesh.path, error);
        return false;
    }
    for (const auto& [key, value] : mesh.object.settings)
        config.set(key, value);
    *package = mesh.path.string();
    writeLine(STDOUT_FILENO, "Handed the core the plate's one object as a mesh of " +
                                 std::to_string(mesh.object.triangles) + " triangles");
    return true;
}

// Hands the core a welded copy of the package (the last argument that is not an option) in place
// of the package itself, when it is a 3MF whose meshes have coincident vertices. The copy keeps
// the package's file name, so an output named after the input keeps its name; without an output
// the core is pointed at the package's own folder, where it would have written. Anything that is
// not a 3MF package, or whose model part cannot be read, goes to the core as it is, and the core
// reports on it.
void weldPackageArgument(std::vector<std::string>& arguments, std::optional<std::string>& output,
                         const PrivateTempDir& folder, SignalWatch& signals)
{
    const auto package = packageArgument(arguments);
    if (package == arguments.rend())
        return;
    const std::filesystem::path input = *package;
    std::error_code error;
    if (!std::filesystem::is_regular_file(input, error))
        return;
    const auto copyFolder = folder.path() / "package";
    std::filesystem::create_directory(copyFolder, error);
    const auto copy = copyFolder / input.filename();

    const PackageWeld weld = weldPackage(input, copy, [&signals] {
        signals.drain();
        return signals.stopSignal() != 0;
    });
    switch (weld.status) {
    case PackageWeld::Status::welded:
        writeLine(STDOUT_FILENO, "Welded " + std::to_string(weld.verticesRead) + " vertices into " +
                                     std::to_string(weld.verticesWritten));
        if (weld.verticesWritten == weld.verticesRead)
            return; // nothing shared: the package serves
        *package = copy.string();
        if (!output && std::find(arguments.begin(), arguments.end(), "-o") == arguments.end())
            output = input.has_parent_path() ? input.parent_path().string() : std::string(".");
        return;
    case PackageWeld::Status::malformedModel:
        writeLine(STDOUT_FILENO, "Note: the model part of the package is not well-formed XML (" + weld.detail +
                                     "); the core gets the package as it is.");
        return;
    case PackageWeld::Status::failed:
        writeLine(STDOUT_FILENO, "Note: the vertices of the package could not be welded (" + weld.detail +
                                     "); the core gets the package as it is.");
        return;
    case PackageWeld::Status::diskFull:
        // The core would only fail on the same full folder, saying something else.
        throw WrapperError("Error: the temporary folder " + folder.path().parent_path().string() +
                           " is full: there is no space left for the welded copy of the package.");
    case PackageWeld::Status::notAPackage:
    case PackageWeld::Status::noModelPart:
    case PackageWeld::Status::stopped: // the core is not started
        return;
    }
}

int runWrapper(const std::vector<std::string>& arguments, SignalWatch& signals)
{
    const CommandLine line = parseCommandLine(arguments);
    if (line.help) {
        writeLine(STDOUT_FILENO, helpText());
        return 0;
    }

    const std::filesystem::path core = locateCore();
    const CoreEnvironment environment = coreEnvironment();
    PrivateTempDir folder;

    if (line.version) {
        int stopStatus = 0;
        const CoreCapabilities capabilities = queryCore(core, environment, folder, signals, stopStatus);
        if (stopStatus != 0)
            return stopStatus;
        if (capabilities.version.empty())
            throw WrapperError("Error: the core " + core.string() + " did not report its version.");
        writeLine(STDOUT_FILENO, std::string("quenlo-slicer-engine ") + QUENLO_VERSION +
                                     " (slicing core: PrusaSlicer " + capabilities.version + ")");
        return 0;
    }

    FlatConfig config;
    const ProfileChoice choice{line.printerProfile, line.printProfile, line.materialProfile};
    if (choice.printer || choice.print || choice.material) {
        if (!line.dataDirectory)
            throw WrapperError("Error: profiles are chosen by name, but no data directory (--datadir) was given.");
        config = composeProfiles(loadDataDirectory(*line.dataDirectory), choice);
    }

    std::vector<std::string> notes;
    if (environment.note)
        notes.push_back(*environment.note);
    // The core's keys, asked for when they are needed: to place overrides, and to hand over a
    // plate of one object as a mesh. Null once a signal stopped the asking.
    std::optional<CoreCapabilities> capabilities;
    int stopStatus = 0;
    const std::function<const CoreCapabilities*()> coreKeys = [&]() -> const CoreCapabilities* {
        if (!capabilities)
            capabilities = queryCore(core, environment, folder, signals, stopStatus);
        return stopStatus != 0 ? nullptr : &*capabilities;
    };
    if (!line.overrides.empty() || line.threads) {
        const CoreCapabilities* known = coreKeys();
        if (known == nullptr)
            return stopStatus;
        applyOverrides(config, line.overrides, *known, notes);
        // The core's own thread count, where it has one, agrees with the processors it gets.
        if (line.threads && known->knows("threads"))
            config.set("threads", std::to_string(*line.threads));
    }
    for (const std::string& note : notes)
        writeLine(STDOUT_FILENO, note);

    std::vector<std::string> passThrough = line.passThrough;
    std::optional<std::string> output = line.output;
    const bool meshHandedOver = handOverMesh(passThrough, output, config, coreKeys, folder, signals);
    if (stopStatus != 0)
        return stopStatus;
    if (!meshHandedOver)
        weldPackageArgument(passThrough, output, folder, signals);

    const auto configPath = folder.path() / "config.ini";
    writeFile(configPath, config.toIni());

    CoreRun run;
    run.executable = core;
    run.environment = environment.variables;
    run.processorLimit = line.threads.value_or(0);
    run.arguments = {"--export-gcode", "--load", configPath.string(), "--dont-arrange"};
    if (output) {
        run.arguments.push_back("--output");
        run.arguments.push_back(*output);
    }
    if (line.logLevel) {
        run.arguments.push_back("--loglevel");
        run.arguments.push_back(*line.logLevel);
    }
    run.arguments.insert(run.arguments.end(), passThrough.begin(), passThrough.end());

    OutputFilter filter;
    const CoreOutcome outcome = runCore(run, signals, [&](std::string_view text, bool fromStandardError) {
        const OutputFilter::Result result = filter.filter(text, fromStandardError);
        if (result.target == OutputFilter::Target::standardOutput)
            writeLine(STDOUT_FILENO, result.text);
        else if (result.target == OutputFilter::Target::standardError)
            writeLine(STDERR_FILENO, result.text);
    });
    return outcome.exitStatus;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        SignalWatch signals;
        const std::vector<std::string> arguments(argv + 1, argv + argc);
        try {
            return runWrapper(arguments, signals);
        } catch (const vellomar::Error& failure) {
            writeLine(STDERR_FILENO, failure.what());
        }
    } catch (const vellomar::Error& failure) {
        writeLine(STDERR_FILENO, failure.what());
    } catch (const std::exception& failure) {
        writeLine(STDERR_FILENO, std::string("Error: ") + failure.what());
    }
    return 1;
}
