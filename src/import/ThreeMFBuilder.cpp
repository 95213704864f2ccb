// The content of one 3MF model part, built element by element (ModelBuilder), and the transforms
// of its components and build items.

#include "import/detail/ThreeMFModel.h"

#include <algorithm>
#include <limits>

namespace vellomar::MeshLoader::detail {

bool Transform::isIdentity() const noexcept { return *this == Transform{}; }

// The order matters: this transform acts first and outer second, as in the p · A · B of the
// formula below.
Transform Transform::then(const Transform& outer) const noexcept
{
    // (p · A + a) · B + b = p · (A · B) + (a · B + b), for the 3×3 parts A, B and the translations a, b.
    Transform result;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 3; ++column) {
            // Row 3 holds the translation, whose implied fourth column is 1, so outer's own
            // translation is added there once; the other rows have 0 in that column. With m[9] = 3
            // and an outer that only scales by 2, result.m[9] = 0 + 3 · 2 = 6.
            double sum = row == 3 ? outer.m[9 + column] : 0.0;
            for (int k = 0; k < 3; ++k)
                sum += m[3 * row + k] * outer.m[3 * k + column];
            result.m[3 * row + column] = sum;
        }
    return result;
}

// Covers the 3×3 part only, as the translation in m[9] to m[11] has no effect on volume or
// orientation. A negative result means that the transform mirrors, zero that it flattens.
double Transform::determinant() const noexcept
{
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

Vec3f Transform::apply(Vec3f p) const noexcept
{
    // The sums run in double and are rounded to float once per coordinate. Points are row vectors,
    // so x takes its factors from m[0], m[3] and m[6], a column of the matrix.
    const double x = p.x, y = p.y, z = p.z;
    return {static_cast<float>(x * m[0] + y * m[3] + z * m[6] + m[9]),
            static_cast<float>(x * m[1] + y * m[4] + z * m[7] + m[10]),
            static_cast<float>(x * m[2] + y * m[5] + z * m[8] + m[11])};
}

ModelBuilder::ModelBuilder(std::uint64_t maxVertices, const ModelBudget& budget, BudgetUsed used)
    : maxVertices_(vertexLimit(maxVertices))
    , budget_(budget)
    , used_(used)
{
    content_.objects.emplace_back(); // what comes before the first object
}

// Counts are the distance from where the last object began to the present ends of the arrays. The
// constructor's entry guarantees that back() exists, even when no object was ever read.
void ModelBuilder::closeObject() noexcept
{
    ModelObject& open = content_.objects.back();
    open.vertexCount = content_.positions.size() - open.firstVertex;
    open.indexCount = content_.indices.size() - open.firstIndex;
    open.componentCount = content_.components.size() - open.firstComponent;
}

bool ModelBuilder::countReference()
{
    // Objects, components and items share one limit, and the constructor's placeholder object
    // counts too. The test comes before anything is added, so the error reports references + 1,
    // the number that would have been reached.
    const std::uint64_t references = content_.objects.size() + content_.components.size() + content_.items.size();
    if (references < kMaxModelReferences)
        return true;
    overBudget_ =
        MeshLoaderError::tooLarge(MeshLoaderError::Measure::references, references + 1, false, kMaxModelReferences);
    return false;
}

bool ModelBuilder::object(std::optional<std::uint32_t> id)
{
    if (!countReference())
        return false;
    // Corners are stored as 32-bit indices offset by the object's base, so that base must fit.
    // Refusing here keeps the cast to objectBase_ below exact.
    if (content_.positions.size() > std::numeric_limits<std::uint32_t>::max()) {
        tooManyVertices_ = true;
        return false;
    }
    // Must come before emplace_back(), since closeObject() works on whichever object is last.
    closeObject();
    ModelObject& next = content_.objects.emplace_back();
    next.id = id.value_or(0);
    // A missing id is stored as 0, so hasId is what tells it from a written id of 0.
    next.hasId = id.has_value();
    next.firstVertex = content_.positions.size();
    next.firstIndex = content_.indices.size();
    next.firstComponent = content_.components.size();
    objectBase_ = static_cast<std::uint32_t>(content_.positions.size());
    return true;
}

bool ModelBuilder::vertex(Vec3f written) { return vertices(&written, &written + 1); }

bool ModelBuilder::vertices(const Vec3f* begin, const Vec3f* end)
{
    std::vector<Vec3f>& positions = content_.positions;
    const auto count = static_cast<std::uint64_t>(end - begin);
    // Both limits are tested before the resize, so a refused run leaves the positions as they
    // were. The budget comes first and therefore wins when both are passed. With 90 used, 8 held
    // and a budget of 100, a run of 3 is refused and reported as 101.
    if (used_.vertices + positions.size() + count > budget_.maxVertices) {
        overBudget_ = MeshLoaderError::tooLarge(MeshLoaderError::Measure::vertices,
                                                used_.vertices + positions.size() + count, false, budget_.maxVertices);
        return false;
    }
    if (positions.size() + count > maxVertices_) {
        tooManyVertices_ = true;
        return false;
    }
    // The unit is applied on arrival, so a scale set later does not reach positions already
    // stored.
    const float scale = unitScale_;
    const std::size_t at = positions.size();
    positions.resize(at + count);
    Vec3f* out = positions.data() + at;
    for (const Vec3f* v = begin; v != end; ++v, ++out)
        *out = *v * scale;
    return true;
}

bool ModelBuilder::triangle(const std::uint32_t* corners) { return triangles(corners, corners + 3); }

// The run's length must be a multiple of three: the loop steps by 3 and stops only on meeting end
// exactly.
bool ModelBuilder::triangles(const std::uint32_t* begin, const std::uint32_t* end)
{
    std::vector<std::uint32_t>& indices = content_.indices;
    const std::size_t at = indices.size();
    // Makes room for the whole run. A triangle that offsetCorners() rejects does not advance out,
    // so the next one overwrites it, and the resize after the loop cuts off what is left over.
    indices.resize(at + static_cast<std::size_t>(end - begin));
    std::uint32_t* out = indices.data() + at;
    // A corner below the vertices read so far stays inside its object; only an object with a
    // corner past them (vertices after triangles, or a bad index) is looked at again in finish().
    const std::uint64_t known = content_.positions.size();
    std::uint32_t highest = 0;
    for (const std::uint32_t* corner = begin; corner != end; corner += 3)
        if (offsetCorners(objectBase_, corner, out)) {
            highest = std::max({highest, out[0], out[1], out[2]});
            out += 3;
        }
    indices.resize(static_cast<std::size_t>(out - indices.data()));
    // The first test matters when no triangle was kept: highest is then still 0, and with no
    // vertices read 0 >= 0 would flag an object for nothing.
    if (out != indices.data() + at && highest >= known)
        uncheckedObjects_ = true;
    // Tested after storing, unlike the vertex budget, because rejected triangles do not count and
    // their number is known only now.
    if (used_.triangles + indices.size() / 3 > budget_.maxTriangles) {
        overBudget_ = MeshLoaderError::tooLarge(MeshLoaderError::Measure::triangles,
                                                used_.triangles + indices.size() / 3, false, budget_.maxTriangles);
        return false;
    }
    return true;
}

// Counts as triangles() would, but stores nothing. ChunkMerger::append() asks this when vertices()
// has refused a run, to learn whether the same run's triangles break their budget too. It relies
// on objectBase_ still being that of the run's object.
bool ModelBuilder::trianglesWouldGoPast(const std::uint32_t* begin, const std::uint32_t* end) const noexcept
{
    std::uint64_t added = 0;
    std::uint32_t offset[3];
    for (const std::uint32_t* corner = begin; corner != end; corner += 3)
        added += offsetCorners(objectBase_, corner, offset);
    return used_.triangles + content_.indices.size() / 3 + added > budget_.maxTriangles;
}

ModelReference ModelBuilder::scaled(ModelReference reference, const std::string* path)
{
    // Only the translation is a length; the 3×3 part is made of ratios and stays the same in any
    // unit. In inches, a translation of 2 becomes 50.8 millimetres.
    for (int i = 9; i < 12; ++i)
        reference.transform.m[i] *= unitScale_;
    if (path != nullptr) {
        // pathIndex_ stays sorted by path for the binary search, while content_.paths keeps the
        // order of first appearance. Reading "b" and then "a" gives the paths b, a and the index
        // a→1, b→0. The new number is the size of paths before push_back(), so the insertion has
        // to come first.
        auto at = std::lower_bound(pathIndex_.begin(), pathIndex_.end(), *path,
                                   [](const auto& entry, const std::string& key) { return entry.first < key; });
        if (at == pathIndex_.end() || at->first != *path) {
            at = pathIndex_.insert(at, {*path, static_cast<std::int32_t>(content_.paths.size())});
            content_.paths.push_back(*path);
        }
        reference.path = at->second;
    }
    return reference;
}

bool ModelBuilder::component(ModelReference reference, const std::string* path)
{
    if (!countReference())
        return false;
    content_.components.push_back(scaled(reference, path));
    return true;
}

bool ModelBuilder::item(ModelReference reference, const std::string* path)
{
    if (!countReference())
        return false;
    // An item met while hasBuild is false is ignored, its path included, but the result is still
    // true so that reading goes on.
    if (content_.hasBuild)
        content_.items.push_back(scaled(reference, path));
    return true;
}

// Moves the content out of the builder, so this is the last call to make on it.
ModelContent ModelBuilder::finish()
{
    closeObject();
    // A corner past its object's vertices names a vertex of another object, or none: the
    // triangle is dropped. Objects are in document order, so their index ranges follow each other.
    if (!uncheckedObjects_)
        return std::move(content_);
    std::vector<std::uint32_t>& indices = content_.indices;
    std::uint64_t kept = 0;
    for (ModelObject& object : content_.objects) {
        const std::uint64_t end = object.firstVertex + object.vertexCount;
        // kept is the write position for all objects together and never runs ahead of i, so
        // triangles can be moved down in place without overwriting unread ones.
        const std::uint64_t first = kept;
        for (std::uint64_t i = object.firstIndex; i < object.firstIndex + object.indexCount; i += 3) {
            if (indices[i] >= end || indices[i + 1] >= end || indices[i + 2] >= end) {
                ++content_.trianglesDropped;
                ++object.trianglesDropped;
                continue;
            }
            if (kept != i) {
                indices[kept] = indices[i];
                indices[kept + 1] = indices[i + 1];
                indices[kept + 2] = indices[i + 2];
            }
            kept += 3;
        }
        // Set only after the loop, which still reads the old start and count. If the first of two
        // objects loses one of its two triangles, the second object's firstIndex moves from 6 to
        // 3.
        object.firstIndex = first;
        object.indexCount = kept - first;
    }
    indices.resize(kept);
    return std::move(content_);
}

} // namespace vellomar::MeshLoader::detail
