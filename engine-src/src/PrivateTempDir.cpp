#include "PrivateTempDir.h"

#include "WrapperError.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace quenlo {

PrivateTempDir::PrivateTempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = (base != nullptr && *base != '\0') ? base : "/tmp";
    pattern += "/quenlo-slicer-engine.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        throw WrapperError("Error: no private working folder could be made in " +
                           pattern.substr(0, pattern.rfind('/')) + ": " + std::strerror(errno));
    path_ = pattern;
}

PrivateTempDir::~PrivateTempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace quenlo
