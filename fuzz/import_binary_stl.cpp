// Fuzzes the STL decision and the binary STL reader.

#include "FuzzCompare.h"
#include "import/MeshLoaderError.h"
#include "import/detail/Readers.h"

#include <cstdint>
#include <cstring>
#include <string_view>

using namespace vellomar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    MeshLoader::Tuning sequential;
    sequential.threads = 1;
    if (size % 5 == 0) { // now and then a budget the input passes
        sequential.budget.maxTriangles = size % 7;
        sequential.budget.maxVertices = size % 19;
        sequential.budget.maxTextBytes = size % 3 == 0 ? size - 1 : size;
    }
    try {
        fuzz::checkMesh(MeshLoader::parseSTL(bytes, sequential), true);
    } catch (const MeshLoaderError&) {
    }
    // The binary reader itself, with the facet count the data holds and with the one it claims.
    if (size >= 84) {
        MeshLoader::Tuning pieces = sequential;
        pieces.threads = 3;
        const auto fits = static_cast<std::uint32_t>((size - 84) / 50);
        std::uint32_t claimed;
        std::memcpy(&claimed, data + 80, 4);
        for (std::uint32_t count : {fits, claimed}) {
            try {
                MeshData one = MeshLoader::parseBinarySTL(bytes, count, sequential);
                fuzz::checkMesh(one, true);
                fuzz::require(fuzz::sameMesh(one, MeshLoader::parseBinarySTL(bytes, count, pieces)),
                              "parallel binary parse equals sequential");
            } catch (const MeshLoaderError&) {
            }
        }
    }
    return 0;
}
