// Feeds arbitrary bytes to the engine wrapper's two readers of outside text. The first byte picks
// the reader: even, the profile INI reader and the inheritance flattening of every profile it
// defines; odd, the command line (the rest split into arguments at NUL bytes). Neither may crash,
// and what they accept keeps their promises: a flattened profile never carries "inherits", and an
// accepted --threads lies in 1…4096.
#include "CommandLine.h"
#include "ProfileBundle.h"
#include "WrapperError.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void fuzzProfiles(std::string_view text)
{
    const std::vector<quenlo::IniSection> sections = quenlo::parseIni(text);
    quenlo::ProfileBundle bundle;
    bundle.add(sections);
    for (const auto& section : sections) {
        for (auto kind : {quenlo::ProfileKind::printer, quenlo::ProfileKind::print, quenlo::ProfileKind::filament}) {
            if (section.type != quenlo::profileKindName(kind))
                continue;
            try {
                const quenlo::FlatConfig flat = bundle.resolve(kind, section.name);
                if (flat.find("inherits"))
                    std::abort();
                (void)flat.toIni();
            } catch (const quenlo::WrapperError&) {
                // Unknown, abstract, missing parent or a cycle: refused with a message.
            }
        }
    }
}

void fuzzCommandLine(std::string_view text)
{
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\0', start), text.size());
        arguments.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    try {
        const quenlo::CommandLine line = quenlo::parseCommandLine(arguments);
        if (line.threads && (*line.threads < 1 || *line.threads > 4096))
            std::abort();
    } catch (const quenlo::WrapperError&) {
        // A usage error, reported with exit status 1.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0)
        fuzzProfiles(text);
    else
        fuzzCommandLine(text);
    return 0;
}
