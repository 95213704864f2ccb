// What the build section of a 3MF package places (placeBuild): items, components, transforms and
// objects in other model parts.

#include "import/detail/ThreeMFBuild.h"

#include "import/MeshLoaderError.h"
#include "import/detail/Parallel.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace vellomar::MeshLoader::detail {

namespace {

const char* const kComponentLoop = "the 3MF model’s components contain themselves";
const char* const kInvalidXML = "invalid 3MF model XML";

constexpr std::size_t kMinVerticesPerPiece = 1 << 18;

// An object of one of the parts: the part's index (0 is the root) and the object's.
struct Node {
    std::uint32_t part = 0;
    std::uint32_t object = 0;
    std::uint64_t key() const noexcept { return std::uint64_t(part) << 32 | object; }
};

// What an object places, itself and its components all the way down.
struct Count {
    std::uint64_t triangles = 0, vertices = 0, dropped = 0;

    void add(const Count& other) noexcept;
};

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) noexcept
{
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

void Count::add(const Count& other) noexcept
{
    triangles = saturatingAdd(triangles, other.triangles);
    vertices = saturatingAdd(vertices, other.vertices);
    dropped = saturatingAdd(dropped, other.dropped);
}

class Build {
public:
    Build(ModelContent root, const ModelPartLoader& loader, const Tuning& tuning)
        : tuning_(tuning)
    {
        root_ = std::move(root);
        parts_.push_back(&root_);
        // The parts the root names, each parsed once; the root may name itself.
        for (const std::string& path : root_.paths) {
            const LoadedPart part = loader(path);
            if (part.isRoot) {
                partOfPath_.push_back(0);
            } else if (part.content == nullptr) {
                partOfPath_.push_back(-1);
            } else {
                partOfPath_.push_back(static_cast<std::int32_t>(parts_.size()));
                parts_.push_back(part.content);
            }
        }
        ids_.resize(parts_.size());
        for (std::size_t p = 0; p < parts_.size(); ++p) {
            const std::vector<ModelObject>& objects = parts_[p]->objects;
            for (std::size_t o = 0; o < objects.size(); ++o)
                if (objects[o].hasId)
                    ids_[p].emplace(objects[o].id, static_cast<std::uint32_t>(o)); // the first keeps its id
        }
    }

    PlacedMesh place()
    {
        std::vector<std::pair<Node, Transform>> items;
        Count total;
        for (const ModelReference& item : root_.items) {
            const std::optional<Node> node = target(0, item);
            if (!node)
                continue;
            total.add(countOf(*node));
            items.emplace_back(*node, item.transform);
        }
        const ModelBudget& budget = tuning_.budget;
        if (total.triangles > budget.maxTriangles)
            throw MeshLoaderError::tooLarge(MeshLoaderError::Measure::triangles, total.triangles, true,
                                            budget.maxTriangles);
        if (total.vertices > budget.maxVertices)
            throw MeshLoaderError::tooLarge(MeshLoaderError::Measure::vertices, total.vertices, true,
                                            budget.maxVertices);
        if (total.vertices > vertexLimit(tuning_.maxVertices))
            throw MeshLoaderError::malformed(kInvalidXML);
        if (placesTheRootAsWritten(items)) {
            PlacedMesh mesh = transformInPlace(items);
            mesh.trianglesDropped = total.dropped;
            return mesh;
        }
        PlacedMesh mesh;
        mesh.trianglesDropped = total.dropped;
        mesh.positions.reserve(total.vertices);
        mesh.indices.reserve(3 * total.triangles);
        for (const auto& [node, transform] : items)
            append(node, transform, mesh);
        return mesh;
    }

private:
    // The object a reference of part `from` names; none when it names no object. Only the root's
    // references may lead into another part.
    std::optional<Node> target(std::uint32_t from, const ModelReference& reference) const
    {
        std::uint32_t part = from;
        if (reference.path >= 0) {
            if (from != 0)
                return std::nullopt;
            const std::int32_t named = partOfPath_[static_cast<std::size_t>(reference.path)];
            if (named < 0)
                return std::nullopt;
            part = static_cast<std::uint32_t>(named);
        }
        const auto found = ids_[part].find(reference.objectId);
        if (found == ids_[part].end())
            return std::nullopt;
        return Node{part, found->second};
    }

    const ModelObject& objectOf(Node node) const { return parts_[node.part]->objects[node.object]; }

    // The counts of everything below an object, each object's once; a component that leads back
    // to an object still open on the way down is a loop. Iterative, since a file can nest deeper
    // than a thread's stack.
    Count countOf(Node start)
    {
        if (const auto known = counts_.find(start.key()); known != counts_.end())
            return known->second;
        struct Step {
            Node node;
            std::uint64_t next; // the next component to look at
            Count count;
        };
        std::vector<Step> stack;
        auto open = [&](Node node) {
            const ModelObject& object = objectOf(node);
            onPath_.insert(node.key());
            stack.push_back({node, 0, {object.indexCount / 3, object.vertexCount, object.trianglesDropped}});
        };
        open(start);
        while (!stack.empty()) {
            Step& step = stack.back();
            const ModelObject& object = objectOf(step.node);
            if (step.next < object.componentCount) {
                const ModelReference& component =
                    parts_[step.node.part]->components[object.firstComponent + step.next++];
                const std::optional<Node> child = target(step.node.part, component);
                if (!child)
                    continue;
                if (onPath_.count(child->key()) != 0)
                    throw MeshLoaderError::malformed(kComponentLoop);
                if (const auto known = counts_.find(child->key()); known != counts_.end()) {
                    step.count.add(known->second);
                } else {
                    open(*child);
                }
                continue;
            }
            const Step done = step;
            stack.pop_back();
            onPath_.erase(done.node.key());
            counts_.emplace(done.node.key(), done.count);
            if (!stack.empty())
                stack.back().count.add(done.count);
        }
        return counts_.at(start.key());
    }

    // True for the common file: the items place root objects without components, each once, in
    // the order they are written, and nothing else holds vertices or triangles. Their vertices
    // then only need their transforms, where they are.
    bool placesTheRootAsWritten(const std::vector<std::pair<Node, Transform>>& items) const
    {
        std::size_t next = 0; // the next item to meet among the objects
        const std::vector<ModelObject>& objects = root_.objects;
        for (std::uint32_t o = 0; o < objects.size(); ++o) {
            const ModelObject& object = objects[o];
            const bool placed = next < items.size() && items[next].first.part == 0 && items[next].first.object == o;
            if (placed) {
                if (object.componentCount != 0)
                    return false;
                ++next;
            } else if (object.vertexCount != 0 || object.indexCount != 0) {
                return false;
            }
        }
        return next == items.size();
    }

    PlacedMesh transformInPlace(const std::vector<std::pair<Node, Transform>>& items)
    {
        PlacedMesh mesh{std::move(root_.positions), std::move(root_.indices)};
        const unsigned threads = threadCount(tuning_.threads);
        for (const auto& placement : items) {
            const ModelObject& object = root_.objects[placement.first.object];
            const Transform& transform = placement.second; // named, so that the lambda below may use it
            if (transform.isIdentity())
                continue;
            Vec3f* const first = mesh.positions.data() + object.firstVertex;
            const std::size_t count = object.vertexCount;
            const std::size_t pieces = pieceCount(count, kMinVerticesPerPiece, threads);
            forEachPiece(pieces, [&](std::size_t piece) {
                const std::size_t end = rangeStart(count, pieces, piece + 1);
                for (std::size_t i = rangeStart(count, pieces, piece); i < end; ++i)
                    first[i] = transform.apply(first[i]);
            });
            if (transform.determinant() < 0)
                for (std::uint64_t i = object.firstIndex; i < object.firstIndex + object.indexCount; i += 3)
                    std::swap(mesh.indices[i + 1], mesh.indices[i + 2]);
        }
        return mesh;
    }

    // Appends what `start` places under `placement`: its own mesh, then its components in order,
    // depth first. Objects that place no triangle are passed by, so that no walk is longer than
    // the triangles it copies.
    void append(Node start, const Transform& placement, PlacedMesh& mesh) const
    {
        std::vector<std::pair<Node, Transform>> stack{{start, placement}};
        while (!stack.empty()) {
            const auto [node, transform] = stack.back();
            stack.pop_back();
            if (counts_.at(node.key()).triangles == 0)
                continue;
            const ModelContent& part = *parts_[node.part];
            const ModelObject& object = part.objects[node.object];
            appendMesh(part, object, transform, mesh);
            for (std::uint64_t c = object.componentCount; c-- > 0;) {
                const ModelReference& component = part.components[object.firstComponent + c];
                if (const std::optional<Node> child = target(node.part, component))
                    stack.emplace_back(*child, component.transform.then(transform));
            }
        }
    }

    static void appendMesh(const ModelContent& part, const ModelObject& object, const Transform& transform,
                           PlacedMesh& mesh)
    {
        const auto base = static_cast<std::uint32_t>(mesh.positions.size());
        const Vec3f* const vertices = part.positions.data() + object.firstVertex;
        for (std::uint64_t i = 0; i < object.vertexCount; ++i)
            mesh.positions.push_back(transform.apply(vertices[i]));
        const bool mirrored = transform.determinant() < 0;
        const std::uint32_t* const corners = part.indices.data() + object.firstIndex;
        const auto shift = [&](std::uint32_t corner) {
            return static_cast<std::uint32_t>(corner - object.firstVertex + base);
        };
        for (std::uint64_t i = 0; i < object.indexCount; i += 3) {
            mesh.indices.push_back(shift(corners[i]));
            mesh.indices.push_back(shift(corners[i + (mirrored ? 2 : 1)]));
            mesh.indices.push_back(shift(corners[i + (mirrored ? 1 : 2)]));
        }
    }

    const Tuning& tuning_;
    ModelContent root_;
    std::vector<const ModelContent*> parts_;
    std::vector<std::int32_t> partOfPath_;
    std::vector<std::unordered_map<std::uint32_t, std::uint32_t>> ids_;
    std::unordered_map<std::uint64_t, Count> counts_;
    std::unordered_set<std::uint64_t> onPath_;
};

} // namespace

PlacedMesh placeBuild(ModelContent root, const ModelPartLoader& parts, const Tuning& tuning)
{
    if (!root.hasBuild)
        return {std::move(root.positions), std::move(root.indices), root.trianglesDropped};
    Build build(std::move(root), parts, tuning);
    return build.place();
}

} // namespace vellomar::MeshLoader::detail
