#pragma once
// The files of one slice in the output folder, and what earlier runs left there.
//
// A slice claims its G-code name before it writes anything: it holds an flock(2) on the hidden lock
// file ".<name>.gcode.lock" beside the output while it runs, so a second slice of a plate with the
// same name (another window, a command line) is refused instead of racing it for the same files.
// It also gets a private working folder ".slice-<UUID>", held by a lock of its own, where the
// package is built and the engine writes its G-code. Only a file the slice has checked reaches an
// output name, by publishing it (one rename): an engine that outlives its application can never
// overwrite a later run's G-code, and a failed slice leaves no G-code of its own at the output name.
// Letting go of the claim removes the working folder and the lock file. Plain POSIX.

#include "model/Error.h"

#include <filesystem>
#include <string>

namespace vellomar {

class SliceOutputError : public Error {
public:
    enum class Kind { busy, folderUnusable };

    // Another slice holds the output name `gcode`.
    static SliceOutputError busy(const std::filesystem::path& gcode);
    // The output folder cannot be created or written; `errorNumber` says why.
    static SliceOutputError folderUnusable(const std::filesystem::path& folder, int errorNumber);

    Kind kind() const noexcept { return kind_; }

private:
    SliceOutputError(Kind kind, const std::string& text)
        : Error(text)
        , kind_(kind)
    {
    }
    Kind kind_;
};

class SliceOutput {
public:
    // Claims `gcodeURL`, creating its folder when needed. Throws SliceOutputError: busy() while
    // another slice holds the name, folderUnusable() when the folder cannot take the files.
    explicit SliceOutput(std::filesystem::path gcodeURL);
    // Removes the working folder with everything in it and releases the name; failures are ignored.
    ~SliceOutput();
    SliceOutput(const SliceOutput&) = delete;
    SliceOutput& operator=(const SliceOutput&) = delete;

    const std::filesystem::path& gcodeURL() const noexcept { return gcodeURL_; }
    // gcodeURL with the extension ".3mf".
    const std::filesystem::path& packageURL() const noexcept { return packageURL_; }
    // Where the engine writes the G-code, and where the package is built: short fixed names in the
    // working folder, so the temporary names of the engine and the archiver stay within NAME_MAX.
    std::filesystem::path workingGCode() const { return working_ / "plate.gcode"; }
    std::filesystem::path workingPackage() const { return working_ / "plate.3mf"; }

    // Moves the working file onto its output name in one rename. Throws FileSystemError.
    void publishPackage() const;
    void publishGCode() const;

    // Removes our own leftovers from the output folder `folder`: working folders and lock files
    // that no live slice holds, and the temporary files of the engine and the package writer
    // beside the outputs ("<name>.gcode.tmp", ".<name>.3mf.<UUID>.partial"), which slices of
    // earlier versions wrote there, once nothing has written to them for an hour. Failures are
    // ignored.
    static void sweep(const std::filesystem::path& folder);

private:
    std::filesystem::path gcodeURL_;
    std::filesystem::path packageURL_;
    std::filesystem::path lockFile_;
    std::filesystem::path working_;
    int lockDescriptor_ = -1;
    int workingDescriptor_ = -1;
};

} // namespace vellomar
