#pragma once
// The failure the engine wrapper reports before or instead of running the core: a wrong command
// line, a missing data directory, vendor file or core, an unknown profile. what() is one clear
// line for the log; main() prints it and exits with status 1.

#include "model/Error.h"

#include <string>

namespace quenlo {

class WrapperError : public vellomar::Error {
public:
    explicit WrapperError(const std::string& text)
        : vellomar::Error(text)
    {
    }
};

} // namespace quenlo
