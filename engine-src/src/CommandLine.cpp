/*
 * Sorts the wrapper's arguments into settings it acts on itself, overrides for the core's keys,
 * and the rest, which is passed through in its original order. parseCommandLine walks the list
 * once: it settles flags first, lets takesValue decide whether an option belongs to the wrapper,
 * then fetches the value and checks it by name. A missing or unsuitable value throws a
 * WrapperError, so a returned CommandLine holds only numbers that passed their range checks.
 * Profile names and paths are stored unchecked.
 */
#include "CommandLine.h"

#include "WrapperError.h"
#include "model/EngineInterface.h"
#include "model/TextScan.h"

#include <cmath>
#include <cstdint>
#include <string_view>

namespace quenlo {

namespace {

// The acceleration names come from a list in the vellomar namespace, so an entry added there is
// accepted here without a change to this function.
bool isOverrideOption(std::string_view name)
{
    if (name == "max-print-speed" || name == "brim-width")
        return true;
    for (const std::string_view option : vellomar::engineAccelerationOptions) {
        if (name == option)
            return true;
    }
    return false;
}

// "brim-width" becomes "brim_width".
std::string keyOf(std::string_view option)
{
    std::string key(option);
    for (char& c : key) {
        if (c == '-')
            c = '_';
    }
    return key;
}

// The gate between the wrapper and the core: a name absent here is passed through. A new option
// needs an entry here and its own branch in parseCommandLine, or it would fall into the last
// branch and be taken for a numeric override.
bool takesValue(std::string_view name)
{
    return name == "datadir" || name == "printer-profile" || name == "print-profile" || name == "material-profile" ||
           name == "output" || name == "loglevel" || name == "threads" || isOverrideOption(name);
}

// Marked noreturn because it always throws; the callers carry on after their range check as if the
// value were good. For --threads=0 the message names the option, quotes "0" and gives the accepted
// range.
[[noreturn]] void invalid(std::string_view option, std::string_view value, std::string_view expected)
{
    throw WrapperError("Error: invalid value for --" + std::string(option) + ": \"" + std::string(value) + "\" (" +
                       std::string(expected) + ").");
}

} // namespace

// When an option is repeated, the later value replaces the earlier one, except that overrides are
// appended and so keep every occurrence in order.
CommandLine parseCommandLine(const std::vector<std::string>& arguments)
{
    CommandLine line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "-h") {
            line.help = true;
            continue;
        }
        // Dropped rather than passed on, like the long export options below: the wrapper always
        // exports G-code.
        if (argument == "-g")
            continue;
        // Catches file names, other short options and a bare "--", which is too short to hold a
        // name.
        if (argument.size() < 3 || argument.compare(0, 2, "--") != 0) {
            line.passThrough.push_back(argument);
            continue;
        }
        // Both views point into the argument itself, which stays in place when `i` later moves on
        // to the value.
        std::string_view body = std::string_view(argument).substr(2);
        std::string_view name = body;
        std::optional<std::string> inlineValue;
        // Split at the first equals sign only, so "--output=a=b.gcode" gives the name "output" and
        // the value "a=b.gcode".
        if (const std::size_t equals = body.find('='); equals != std::string_view::npos) {
            name = body.substr(0, equals);
            inlineValue = std::string(body.substr(equals + 1));
        }
        // The flags count only without a value; "--help=x" falls through to the core like an
        // unknown option.
        if (name == "help" && !inlineValue) {
            line.help = true;
            continue;
        }
        if (name == "version" && !inlineValue) {
            line.version = true;
            continue;
        }
        if ((name == "export-gcode" || name == "gcode" || name == "dont-arrange") && !inlineValue)
            continue;
        // The value of such an option, if it is a separate argument, is handled by the next round:
        // "--some-key 5" adds two entries to passThrough, side by side.
        if (!takesValue(name)) {
            line.passThrough.push_back(argument);
            continue;
        }
        std::string value;
        // "--output=" counts as a value, an empty one, and does not take the next argument.
        if (inlineValue) {
            value = *inlineValue;
        } else if (i + 1 < arguments.size()) {
            // The increment keeps the loop from seeing the value again as an argument. It is taken
            // even if it starts with a dash, so "--brim-width -1" reaches the range check and is
            // refused there.
            value = arguments[++i];
        } else {
            throw WrapperError("Error: --" + std::string(name) + " needs a value.");
        }

        if (name == "datadir") {
            line.dataDirectory = value;
        } else if (name == "printer-profile") {
            line.printerProfile = value;
        } else if (name == "print-profile") {
            line.printProfile = value;
        } else if (name == "material-profile") {
            line.materialProfile = value;
        } else if (name == "output") {
            line.output = value;
        } else if (name == "loglevel") {
            std::int64_t level = 0;
            if (!vellomar::text::parseInt64(value, level) || level < 0 || level > 5)
                invalid(name, value, "a log level from 0 to 5");
            // Rebuilt from the checked number, not copied from the text that was typed.
            line.logLevel = std::to_string(level);
        } else if (name == "threads") {
            std::int64_t count = 0;
            if (!vellomar::text::parseInt64(value, count) || count < 1 || count > 4096)
                invalid(name, value, "a whole number of processors from 1 to 4096");
            // The range check above makes this narrowing lossless.
            line.threads = static_cast<unsigned>(count);
        } else {
            double number = 0;
            // Finiteness needs its own test because NaN compares false with everything and would
            // pass `number < 0`.
            if (!vellomar::text::parseDouble(value, number) || !std::isfinite(number) || number < 0)
                invalid(name, value, "a number of 0 or more");
            // The number serves only for the check; the override carries the text as typed, so no
            // digits change through rounding.
            line.overrides.push_back({std::string(name), keyOf(name), value});
        }
    }
    return line;
}

// These option names are written by hand, so a change in takesValue or in the acceleration list
// has to be repeated here.
std::string helpText()
{
    return R"(Usage: quenlo-slicer-engine [OPTIONS] [--KEY VALUE ...] PACKAGE

Slices PACKAGE (3MF, STL, OBJ) with the slicing core of PrusaSlicer and writes G-code.
The wrapper always exports G-code and keeps the objects where the package puts them.
A 3MF package is sliced from a copy whose coincident vertices are welded (same position
text), so meshes that give every triangle its own corners slice as closed solids.

Profiles:
  --datadir DIR             profile data directory: PrusaSlicer.ini and vendor/<ID>.ini
  --printer-profile NAME    printer profile from the installed vendor bundles
  --print-profile NAME      print profile (must suit the printer)
  --material-profile NAME   filament profile (must suit the printer)

Output and run:
  --output FILE             G-code file to write
  --threads N               run the core on N processors (CPU affinity)
  --loglevel N              the core's log level, 0 (fatal) to 5 (trace)

Overrides (mapped onto the keys the installed core knows; a key it lacks is left out
with a note in the log):
  --max-print-speed V  --brim-width V
  --default-acceleration V  --perimeter-acceleration V  --external-perimeter-acceleration V
  --infill-acceleration V  --solid-infill-acceleration V  --top-solid-infill-acceleration V
  --bridge-acceleration V  --first-layer-acceleration V  --travel-acceleration V
Any other option is handed to the core unchanged (see prusa-slicer --help-fff).

  --help                    this text
  --version                 the wrapper's and the core's versions

Environment:
  VELLOMAR_CORE             the core executable to run (default: prusa-slicer on PATH)
  TMPDIR                    where the private working folder is made (default: /tmp)
  XDG_CACHE_HOME            the core's known keys are kept in "Vellomar Slicer/.engine" there
                            (default: ~/.cache), once per build of the core

Progress is printed as "NN => message" lines on standard output, errors on standard error.
The exit status is the core's; 1 when the wrapper itself fails; 128 + N after signal N.
)";
}

} // namespace quenlo
