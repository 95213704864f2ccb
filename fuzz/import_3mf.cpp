// Fuzzes the 3MF reader on whole archives in memory (libzip, then expat).

#include "FuzzCompare.h"
#include "import/MeshLoader.h"
#include "import/MeshLoaderError.h"

#include <cstdint>
#include <string_view>

using namespace vellomar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    MeshLoader::Tuning tuning;
    tuning.threads = size % 2 == 0 ? 1 : 2; // both the sequential and the pipelined stream
    tuning.maxInflatedBytes = std::uint64_t(64) << 20;
    try {
        fuzz::checkMesh(MeshLoader::parse3MF(bytes, tuning), false);
    } catch (const MeshLoaderError&) {
    }
    return 0;
}
