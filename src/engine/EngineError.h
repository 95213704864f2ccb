#pragma once
// Failures of a slicing-engine run, and the result of a run that ended well.

#include "model/Error.h"

#include <cstdint>
#include <string>

namespace vellomar {

class EngineError : public Error {
public:
    enum class Kind { failed, notFound, cancelled, missingOutput };

    // The engine ended badly; the text is shown as is ("The slicing engine exited with an error."
    // when it is empty).
    static EngineError failed(std::string message);
    // No engine executable was found.
    static EngineError notFound();
    // The run was cancelled by the user.
    static EngineError cancelled();
    // The engine ended without a plausible G-code file at its output location.
    static EngineError missingOutput();

    Kind kind() const noexcept { return kind_; }

private:
    EngineError(Kind kind, const std::string& text)
        : Error(text)
        , kind_(kind)
    {
    }
    Kind kind_;
};

// The engine could not be started at all. The text is the platform's own description.
class EngineLaunchError : public Error {
public:
    explicit EngineLaunchError(const std::string& description)
        : Error(description)
    {
    }
};

// An engine run that counts as successful: its exit status (0, or 11 / 139 for a crash after the
// G-code was written) and every output line it printed, each followed by a line feed.
struct EngineRunResult {
    std::int32_t exitCode = 0;
    std::string log;

    friend bool operator==(const EngineRunResult&, const EngineRunResult&) = default;
};

} // namespace vellomar
