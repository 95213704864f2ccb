// The binary and ASCII STL readers (MeshLoader::parseBinarySTL, MeshLoader::parseASCIISTL).

#include "import/MeshLoaderError.h"
#include "import/detail/Budget.h"
#include "import/detail/LineTokens.h"
#include "import/detail/MeshFinish.h"
#include "import/detail/Parallel.h"
#include "import/detail/Readers.h"
#include "model/TextScan.h"

#include <bit>
#include <cstring>

namespace vellomar::MeshLoader {

namespace {

constexpr std::size_t kHeaderBytes = 84;
constexpr std::size_t kFacetBytes = 50;
// The corners of facet i start at 84 + 50 * i + 12, so those of facet 2 are at byte 196.
constexpr std::size_t kFirstVertexOffset = 12; // after the facet normal
constexpr std::size_t kMinFacetsPerPiece = 32768;

static_assert(sizeof(Vec3f) == 12, "Vec3f must be three packed floats to copy STL vertices directly");
static_assert(std::endian::native == std::endian::little, "the binary STL reader copies little-endian floats");

const char* const kNotSTL = "not a valid STL file";

// Every accepted "vertex" line of one piece of text, in order; stops once the pieces together are
// past the budget.
void readVertexLines(std::string_view text, text::Encoding encoding, std::vector<Vec3f>& out,
                     detail::BudgetCount& budget)
{
    // How many entries of `out` the shared budget already knows of. Vertices are reported in
    // batches, so the threads do not touch the shared total for every line.
    std::size_t counted = 0;
    text::forEachLine(text, encoding, [&](std::string_view rawLine) {
        if (out.size() - counted >= detail::kBudgetStride) {
            if (!budget.add(out.size() - counted, 0))
                throw budget.error();
            counted = out.size();
        }
        std::string_view line = text::trimSpaces(rawLine, encoding);
        // The keyword must be lower case and followed by a space. Other lines, such as normals and
        // loop markers, are passed over, so the facet structure is not checked.
        if (line.size() < 7 || std::memcmp(line.data(), "vertex ", 7) != 0)
            return;
        const char* p = line.data() + 7;
        const char* const end = line.data() + line.size();
        Vec3f v;
        if (!text::parseFloat(detail::nextPiece(p, end), v.x) || !text::parseFloat(detail::nextPiece(p, end), v.y) ||
            !text::parseFloat(detail::nextPiece(p, end), v.z))
            return; // fewer than four pieces (an empty piece never parses) or a bad number
        out.push_back(v);
    });
    // Reports the last, incomplete batch; without it up to a stride of vertices per piece would
    // escape the budget.
    if (!budget.add(out.size() - counted, 0))
        throw budget.error();
}

} // namespace

// Reads `count` facets from fixed offsets, so the ranges can be copied in parallel without looking
// at one another. The stored normals are skipped, and bytes after the last facet are ignored.
MeshData parseBinarySTL(std::string_view data, std::uint32_t count, const Tuning& tuning)
{
    const std::uint64_t facets = count;
    // The size is tested first because the unsigned subtraction would wrap for data shorter than
    // the header. Dividing what remains counts whole facets only: 184 bytes hold two, so a count
    // of 3 is refused.
    if (data.size() < kHeaderBytes || (data.size() - kHeaderBytes) / kFacetBytes < facets)
        throw MeshLoaderError::malformed(kNotSTL);
    if (facets > tuning.budget.maxTriangles)
        throw MeshLoaderError::tooLarge(MeshLoaderError::Measure::triangles, facets, true, tuning.budget.maxTriangles);
    // `facets` is 64 bits wide but comes from a 32-bit count, so tripling it cannot overflow.
    if (3 * facets > tuning.budget.maxVertices)
        throw MeshLoaderError::tooLarge(MeshLoaderError::Measure::vertices, 3 * facets, true,
                                        tuning.budget.maxVertices);
    if (3 * facets > tuning.maxVertices)
        throw MeshLoaderError::malformed(kNotSTL);

    const unsigned threads = detail::threadCount(tuning.threads);
    std::vector<Vec3f> positions = detail::largeList(3 * facets, Vec3f{});
    const std::size_t pieces = detail::pieceCount(facets, kMinFacetsPerPiece, threads);
    detail::forEachPiece(pieces, [&](std::size_t piece) {
        const std::size_t end = detail::rangeStart(facets, pieces, piece + 1);
        const char* source = data.data() + kHeaderBytes + kFirstVertexOffset;
        // Facets are 50 bytes apart, so their floats may be unaligned, and memcpy reads them
        // regardless. Each copy moves 36 bytes, three corners, into slots that no other facet
        // uses.
        for (std::size_t i = detail::rangeStart(facets, pieces, piece); i < end; ++i)
            std::memcpy(&positions[3 * i], source + kFacetBytes * i, 3 * sizeof(Vec3f));
    });
    std::vector<std::uint32_t> indices = detail::identityIndices(positions.size(), threads);
    return detail::finishUnshared(std::move(positions), std::move(indices), threads);
}

// Collects the vertices of each piece on its own, then joins them in text order. Three consecutive
// vertices make a triangle, so that order must survive the join.
MeshData parseASCIISTL(std::string_view data, const Tuning& tuning)
{
    if (data.size() > tuning.budget.maxTextBytes)
        throw MeshLoaderError::tooLarge(MeshLoaderError::Measure::bytes, data.size(), true, tuning.budget.maxTextBytes);
    const unsigned threads = detail::threadCount(tuning.threads);
    const std::vector<std::string_view> pieces = detail::splitAtLineFeeds(data, threads, tuning.minChunkBytes);

    // Settled for the whole text before any piece is parsed, so that all pieces trim their lines
    // by the same rule.
    const text::Encoding encoding = detail::encodingOfPieces(pieces);

    std::vector<std::vector<Vec3f>> parts(pieces.size());
    detail::BudgetCount budget(tuning.budget, true);
    detail::forEachPiece(pieces.size(), [&](std::size_t i) {
        // Each piece fills a list of its own and hands it over at the end: lists side by side in
        // `parts` would share cache lines, and every vertex would move them between the threads.
        // One vertex takes 55–85 bytes in common exporters' output; the room reserved beyond that
        // is address space only, never touched.
        std::vector<Vec3f> vertices;
        vertices.reserve(pieces[i].size() / 40);
        PageAdvice::hugePages(vertices.data(), vertices.capacity() * sizeof(Vec3f));
        readVertexLines(pieces[i], encoding, vertices, budget);
        parts[i] = std::move(vertices);
    });

    std::uint64_t total = 0;
    for (const auto& part : parts)
        total += part.size();
    // Checked on the sum, since one piece alone cannot tell, and before the joined list is
    // allocated.
    if (total > tuning.maxVertices)
        throw MeshLoaderError::malformed(kNotSTL);

    std::vector<Vec3f> positions;
    if (parts.size() == 1) {
        positions = std::move(parts[0]);
    } else {
        positions = detail::largeList(total, Vec3f{});
        // Running sums give each part its place: parts of 4, 0 and 5 vertices start at 0, 4 and 4,
        // with 9 in all. A cut may fall inside a facet, so here the second triangle takes its
        // first corner from one part and the other two from the next.
        std::vector<std::size_t> starts(parts.size() + 1, 0);
        for (std::size_t i = 0; i < parts.size(); ++i)
            starts[i + 1] = starts[i] + parts[i].size();
        detail::forEachPiece(parts.size(), [&](std::size_t i) {
            if (!parts[i].empty())
                std::memcpy(positions.data() + starts[i], parts[i].data(), parts[i].size() * sizeof(Vec3f));
            // Frees the part as soon as it is copied, rather than holding every part until the
            // join ends.
            std::vector<Vec3f>().swap(parts[i]);
        });
    }
    // Fewer than three vertices cannot make a triangle; text without any accepted vertex line ends
    // here too.
    if (positions.size() < 3)
        throw MeshLoaderError::empty();
    std::vector<std::uint32_t> indices = detail::identityIndices(positions.size(), threads);
    return detail::finishUnshared(std::move(positions), std::move(indices), threads);
}

} // namespace vellomar::MeshLoader
