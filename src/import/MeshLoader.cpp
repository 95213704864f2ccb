/*
 * Turns the bytes of a model file into a finished triangle mesh. load() picks a reader by
 * extension; STL goes through a mapping to readMapped(), which parses and then asks whether the
 * file changed meanwhile, while OBJ and 3MF go to loaders of their own. Finishing refuses too
 * little geometry, then sets bounds and normals. It has two forms: a threaded one for triangles
 * that share no vertex, and a sequential one for indexed meshes, where triangle order decides the
 * normals. Threaded steps give each piece its own range to write, so no locking is needed here.
 */
#include "import/MeshLoader.h"
#include "import/detail/Readers.h"

#include "import/MeshLoaderError.h"
#include "import/detail/MeshFinish.h"
#include "import/detail/Parallel.h"
#include "model/MappedFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string>
#include <utility>

namespace vellomar::MeshLoader {

namespace {

constexpr std::size_t kMinBinaryFacets = 16384; // smallest piece worth a thread
constexpr std::size_t kMinVerticesPerPiece = 65536;

// A NaN component never wins against a number: it is replaced by the first number that follows.
inline void takeMin(float& bound, float value) noexcept
{
    // A comparison with NaN is false, so a NaN value fails both tests and a NaN bound needs the
    // second one to be replaced. Equal values keep the earlier bound.
    if (value < bound || (std::isnan(bound) && !std::isnan(value)))
        bound = value;
}
inline void takeMax(float& bound, float value) noexcept
{
    if (value > bound || (std::isnan(bound) && !std::isnan(value)))
        bound = value;
}
inline void include(Vec3f& minBound, Vec3f& maxBound, Vec3f p) noexcept
{
    takeMin(minBound.x, p.x);
    takeMin(minBound.y, p.y);
    takeMin(minBound.z, p.z);
    takeMax(maxBound.x, p.x);
    takeMax(maxBound.y, p.y);
    takeMax(maxBound.z, p.z);
}

// Sets the normals of one triangle's corners unless it is degenerate.
inline void setFaceNormal(const Vec3f* positions, Vec3f* normals, std::uint32_t i0, std::uint32_t i1,
                          std::uint32_t i2) noexcept
{
    Vec3f p0 = positions[i0];
    Vec3f n = cross(positions[i1] - p0, positions[i2] - p0);
    float len = length(n);
    // The cross product's length is twice the triangle's area. Corners at right angles with legs
    // of 1e-5 give 1e-10, so their normals stay as they were. A NaN length also fails this test,
    // which keeps NaN out of the normals.
    if (len > 1e-9f) {
        Vec3f unit = n / len;
        normals[i0] = unit;
        normals[i1] = unit;
        normals[i2] = unit;
    }
}

void requireEnough(const std::vector<Vec3f>& positions, const std::vector<std::uint32_t>& indices)
{
    if (positions.size() < 3 || indices.size() < 3)
        throw MeshLoaderError::empty();
}

} // namespace

namespace detail {

void computeBounds(const std::vector<Vec3f>& positions, unsigned threads, Vec3f& minBound, Vec3f& maxBound)
{
    // Bounds are a reduction whose combine step (keep the earlier value unless the later one is
    // strictly beyond it or the earlier is NaN) is associative, so pieces combined in order give
    // exactly the sequential result.
    const std::size_t pieces = pieceCount(positions.size(), kMinVerticesPerPiece * 4, threads);
    std::vector<Vec3f> mins(pieces), maxs(pieces);
    forEachPiece(pieces, [&](std::size_t piece) {
        const std::size_t begin = rangeStart(positions.size(), pieces, piece);
        const std::size_t end = rangeStart(positions.size(), pieces, piece + 1);
        // Seeding from the range's first vertex needs every range to be non-empty, so positions
        // must hold at least one vertex; both finishing functions check the size first.
        Vec3f lo = positions[begin], hi = positions[begin];
        for (std::size_t i = begin + 1; i < end; ++i)
            include(lo, hi, positions[i]);
        mins[piece] = lo;
        maxs[piece] = hi;
    });
    minBound = mins[0];
    maxBound = maxs[0];
    for (std::size_t piece = 1; piece < pieces; ++piece) {
        takeMin(minBound.x, mins[piece].x);
        takeMin(minBound.y, mins[piece].y);
        takeMin(minBound.z, mins[piece].z);
        takeMax(maxBound.x, maxs[piece].x);
        takeMax(maxBound.y, maxs[piece].y);
        takeMax(maxBound.z, maxs[piece].z);
    }
}

std::vector<std::uint32_t> identityIndices(std::size_t count, unsigned threads)
{
    std::vector<std::uint32_t> indices = largeList<std::uint32_t>(count, 0);
    const std::size_t pieces = pieceCount(count, kMinVerticesPerPiece * 4, threads);
    forEachPiece(pieces, [&](std::size_t piece) {
        const std::size_t begin = rangeStart(count, pieces, piece);
        const std::size_t end = rangeStart(count, pieces, piece + 1);
        // Each piece starts counting at its own offset: with 10 indices cut at 5, the second piece
        // writes 5 to 9.
        std::iota(indices.data() + begin, indices.data() + end, static_cast<std::uint32_t>(begin));
    });
    return indices;
}

// Needs triangle t to own vertices 3t to 3t+2, as identityIndices() numbers them. The indices'
// values are not read here, and since no two triangles share a normal, the pieces can write at
// once.
MeshData finishUnshared(std::vector<Vec3f> positions, std::vector<std::uint32_t> indices, unsigned threads)
{
    requireEnough(positions, indices);
    MeshData mesh;
    computeBounds(positions, threads, mesh.minBound, mesh.maxBound);
    std::vector<Vec3f> normals = largeList(positions.size(), Vec3f{0, 0, 1});
    // Taking the smaller size keeps the last corner inside both lists: 7 positions with 9 indices
    // give 2 triangles, and the seventh vertex keeps (0, 0, 1).
    const std::size_t triangles = std::min(indices.size(), positions.size()) / 3;
    const std::size_t pieces = pieceCount(triangles, kMinBinaryFacets, threads);
    forEachPiece(pieces, [&](std::size_t piece) {
        const std::size_t end = rangeStart(triangles, pieces, piece + 1);
        for (std::size_t t = rangeStart(triangles, pieces, piece); t < end; ++t) {
            auto i = static_cast<std::uint32_t>(3 * t);
            setFaceNormal(positions.data(), normals.data(), i, i + 1, i + 2);
        }
    });
    mesh.positions = std::move(positions);
    mesh.indices = std::move(indices);
    mesh.normals = std::move(normals);
    return mesh;
}

} // namespace detail

MeshData finish(std::vector<Vec3f> positions, std::vector<std::uint32_t> indices)
{
    requireEnough(positions, indices);
    MeshData mesh;
    detail::computeBounds(positions, detail::threadCount(0), mesh.minBound, mesh.maxBound);
    // Shared vertices take the normal of the last triangle that touches them, so this stays
    // sequential; it is a single linear pass.
    std::vector<Vec3f> normals = detail::largeList(positions.size(), Vec3f{0, 0, 1});
    const std::size_t vertexCount = positions.size();
    const std::uint32_t* index = indices.data();
    // Rounds down to whole triangles, so 8 indices stop after 6. Without this, stepping by 3 would
    // jump over the end and never equal it.
    const std::uint32_t* const last = index + indices.size() / 3 * 3;
    for (; index != last; index += 3) {
        // Only the normals skip such a triangle; its indices stay in the mesh.
        if (index[0] >= vertexCount || index[1] >= vertexCount || index[2] >= vertexCount)
            continue;
        setFaceNormal(positions.data(), normals.data(), index[0], index[1], index[2]);
    }
    mesh.positions = std::move(positions);
    mesh.indices = std::move(indices);
    mesh.normals = std::move(normals);
    return mesh;
}

MeshData parseSTL(std::string_view data, const Tuning& tuning)
{
    const std::uint64_t size = data.size();
    if (size < 15)
        throw MeshLoaderError::empty();
    std::uint32_t count = 0;
    std::uint64_t expected = 0;
    if (size >= 84) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(data.data()) + 80;
        // Assembled byte by byte, lowest first, so neither alignment nor the machine's byte order
        // matters: 2C 01 00 00 gives 300.
        count = std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
                std::uint32_t(bytes[3]) << 24;
        if (count != 0) {
            // Worked out in 64 bits because 50 times a large count overflows 32. A count of 300
            // expects 15084 bytes.
            expected = 84 + 50 * std::uint64_t(count);
            // The size alone decides, so a binary file whose header begins with "solid" is still
            // read as binary. Up to 4096 trailing bytes are accepted: 300 facets fit sizes from
            // 15084 to 19180. The first test also keeps the unsigned subtraction from wrapping.
            if (size >= expected && size - expected <= 4096)
                return parseBinarySTL(data, count, tuning);
        }
    }
    try {
        return parseASCIISTL(data, tuning);
    } catch (const MeshLoaderError& error) {
        // Binary facets cut short (text holds no NUL byte, a count field and facets nearly always
        // do): say so instead of "no triangles".
        if (error.kind() != MeshLoaderError::Kind::empty || count == 0 || size >= expected ||
            data.find('\0') == std::string_view::npos)
            throw;
        // A nonzero count implies at least 84 bytes, so the subtraction cannot wrap. A file of
        // 1084 bytes that declares 300 facets reports 20 of 300.
        throw MeshLoaderError::malformed("the binary STL file is truncated (it holds " +
                                         std::to_string((size - 84) / 50) + " of its " + std::to_string(count) +
                                         " triangles)");
    }
}

MeshData readMapped(const MappedFile& file, ModelFormat format, const Tuning& tuning)
{
    static const char* const kChanged = "the file changed while it was being read";
    try {
        MeshData mesh;
        switch (format) {
        case ModelFormat::stl:
            mesh = parseSTL(file.view(), tuning);
            break;
        case ModelFormat::obj:
            mesh = parseOBJ(file.view(), tuning);
            break;
        case ModelFormat::threeMF:
            mesh = parse3MF(file.view(), tuning);
            break;
        }
        // Asked only after the parse, since the bytes may change at any point during it. This
        // throw lands in the catch below, which ends in the same error.
        if (file.changed())
            throw MeshLoaderError::malformed(kChanged);
        return mesh;
    } catch (const MeshLoaderError&) {
        // What the parse made of changed bytes says nothing about the file.
        if (file.changed())
            throw MeshLoaderError::malformed(kChanged);
        throw;
    }
}

std::string lowerCasedExtension(const std::filesystem::path& url)
{
    std::string extension = url.extension().string();
    // The path's extension keeps its dot, so "part.STL" arrives as ".STL". A file named just
    // ".stl" has no extension by the library's rules and gives "".
    if (!extension.empty() && extension.front() == '.')
        extension.erase(0, 1);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

bool isSupported(const std::filesystem::path& url)
{
    const std::string extension = lowerCasedExtension(url);
    return std::find(supportedExtensions.begin(), supportedExtensions.end(), extension) != supportedExtensions.end();
}

MeshData load(const std::filesystem::path& url)
{
    const std::string extension = lowerCasedExtension(url);
    try {
        if (extension == "stl") {
            MappedFile file(url);
            file.adviseSequential();
            return readMapped(file, ModelFormat::stl);
        }
        if (extension == "obj")
            return loadOBJ(url);
        if (extension == "3mf")
            return load3MF(url);
    } catch (const MeshLoaderError& error) {
        // parseSTL() sees only bytes, so the file's name is added here, for this kind alone; other
        // errors pass through unchanged.
        if (error.kind() == MeshLoaderError::Kind::tooLarge)
            throw error.named(url.filename().string());
        throw;
    }
    throw MeshLoaderError::unsupported(extension);
}

} // namespace vellomar::MeshLoader
