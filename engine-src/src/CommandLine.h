#pragma once
// The wrapper's command line: its own options, the configuration overrides it maps onto the
// core's keys, and everything else, which goes to the core unchanged and in order.
//
// Options take their value from the next argument or after '=' ("--threads 3", "--threads=3").

#include <optional>
#include <string>
#include <vector>

namespace quenlo {

// One numeric configuration override, e.g. option "brim-width", key "brim_width", value "5".
struct ConfigOverride {
    std::string option;
    std::string key;
    std::string value;
};

struct CommandLine {
    bool help = false;
    bool version = false;
    std::optional<std::string> dataDirectory;
    std::optional<std::string> printerProfile;
    std::optional<std::string> printProfile;
    std::optional<std::string> materialProfile;
    std::optional<std::string> output;
    std::optional<std::string> logLevel;
    std::optional<unsigned> threads;
    // --max-print-speed, --brim-width and the nine --*-acceleration options, in the order given.
    std::vector<ConfigOverride> overrides;
    // Every other argument (the input package, further core options), in the order given.
    std::vector<std::string> passThrough;
};

// Parses the arguments after the executable. "--export-gcode" (also "-g", "--gcode") and
// "--dont-arrange" are accepted and implied: the wrapper always exports G-code without arranging.
// Throws WrapperError for a missing value, a --threads that is not a whole number from 1 to 4096,
// a --loglevel outside 0–5, or an override value that is not a finite number ≥ 0.
CommandLine parseCommandLine(const std::vector<std::string>& arguments);

// The text printed by --help.
std::string helpText();

} // namespace quenlo
