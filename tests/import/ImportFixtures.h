#pragma once
// Small model files generated inside the tests.

#include "import/detail/Readers.h"
#include "model/Vector.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace vellomar::fixtures {

// A fresh folder for files a test writes (write(name, bytes) returns the path).
using TempDir = testing::ScratchFolder;

using Facet = std::array<Vec3f, 3>;

// A binary STL: 80-byte header (header text padded with spaces), the facet count, the facets
// (normal left zero, attribute count zero), then `trailing` appended.
std::string binarySTL(const std::vector<Facet>& facets, const std::string& header = "binary",
                      const std::string& trailing = "");

// A ZIP archive in memory holding the entries in order; `stored` keeps them uncompressed.
std::string zipArchive(const std::vector<std::pair<std::string, std::string>>& entries, bool stored = false);

// A 3MF model part: one <object> per body (its mesh's content), ids from 1, each placed once by
// the build in that order.
std::string modelXML(const std::string& unitAttribute, const std::vector<std::string>& objectBodies);

// Expects parse(text, tuning) split into pieces of each size, on 2, 3 and 16 threads, to give exactly
// `expected`, the one-thread parse.
template <class Parse>
void expectPiecesMatch(const std::string& text, const MeshData& expected, Parse parse,
                       std::initializer_list<std::size_t> pieceSizes)
{
    for (std::size_t chunk : pieceSizes) {
        for (unsigned threads : {2u, 3u, 16u}) {
            MeshLoader::Tuning tuning;
            tuning.threads = threads;
            tuning.minChunkBytes = chunk;
            EXPECT_EQ(parse(text, tuning), expected) << chunk << " bytes, " << threads << " threads";
        }
    }
}

} // namespace vellomar::fixtures
