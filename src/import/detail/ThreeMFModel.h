#pragma once
// Internal: parsing a 3MF model part (the XML inside the package) into its content: the vertices
// and triangles of its objects, the objects' components, and the build items.
//
// Two ways lead to the same result. The sequential one streams the XML through one expat parser and
// the delegate; it is the reference. The parallel one cuts the XML into chunks at element starts
// and parses them on several threads (see ThreeMFParallel.cpp); whenever it meets anything it does
// not handle, or the XML is not well-formed, it gives up and the sequential parse runs from the
// start, so that results and error texts are always the sequential ones. Both hand every element
// to one ModelBuilder, in document order.

#include "import/MeshLoaderError.h"
#include "import/detail/Readers.h"
#include "model/MemoryBudget.h"
#include "model/Vector.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellomar::MeshLoader::detail {

// The inflated bytes of a model part, read front to back.
class ModelSource {
public:
    virtual ~ModelSource() = default;
    // Fills up to size bytes; returns how many (0 at the end), or −1 when the part is damaged or
    // larger than allowed. Called from one thread at a time, not necessarily the creating one.
    virtual std::int64_t read(char* buffer, std::size_t size) noexcept = 0;
};

// Opens the model part from its beginning; called a second time when the parallel parse gives up.
using ModelSourceOpener = std::function<std::unique_ptr<ModelSource>()>;

// A 3MF transform: the 3×4 affine matrix of the 3MF Core Specification in its row-vector convention,
// p′ = p · M with the translation in the last row (m[9], m[10], m[11]), in millimetres.
struct Transform {
    std::array<double, 12> m{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

    bool isIdentity() const noexcept;
    // This transform first, then `outer`.
    Transform then(const Transform& outer) const noexcept;
    // Below 0 for a mirroring transform, whose triangles must turn the other way round.
    double determinant() const noexcept;
    Vec3f apply(Vec3f p) const noexcept;
    friend bool operator==(const Transform&, const Transform&) = default;
};

// A <component> of an object or an <item> of the build: the object it places and how.
struct ModelReference {
    std::uint32_t objectId = 0;
    Transform transform;
    std::int32_t path = -1; // index into ModelContent::paths (its p:path attribute), or none
    friend bool operator==(const ModelReference&, const ModelReference&) = default;
};

// One <object> of the part. Its vertices and triangles are ranges of the part's lists; its
// triangles' corners index the part's whole vertex list, inside the object's own range.
struct ModelObject {
    std::uint32_t id = 0;
    bool hasId = false; // the content before the first object has none, nor an object without a valid id
    std::uint64_t firstVertex = 0, vertexCount = 0;
    std::uint64_t firstIndex = 0, indexCount = 0;
    std::uint64_t firstComponent = 0, componentCount = 0;
    std::uint64_t trianglesDropped = 0; // its triangles with a corner outside it
    friend bool operator==(const ModelObject&, const ModelObject&) = default;
};

struct ModelContent {
    std::vector<Vec3f> positions;       // every object's vertices, in millimetres
    std::vector<std::uint32_t> indices; // triangle corners, offset by their object's first vertex
    std::vector<ModelObject> objects;   // in document order; the first holds what comes before any object
    std::vector<ModelReference> components;
    std::vector<ModelReference> items;
    std::vector<std::string> paths;
    bool hasBuild = false;
    // Triangles dropped because a corner names no vertex of their object.
    std::uint64_t trianglesDropped = 0;
    friend bool operator==(const ModelContent&, const ModelContent&) = default;
};

// The most vertices a mesh may hold under a requested limit.
inline std::uint64_t vertexLimit(std::uint64_t requested) noexcept
{
    return requested < (std::uint64_t(1) << 32) ? requested : std::uint64_t(1) << 32;
}

// objectBase + corner for every corner, or false when one of the sums leaves 32 bits.
inline bool offsetCorners(std::uint32_t objectBase, const std::uint32_t* corners, std::uint32_t* out) noexcept
{
    constexpr std::uint64_t kMax = 0xFFFFFFFFu;
    if (std::uint64_t(objectBase) + corners[0] > kMax || std::uint64_t(objectBase) + corners[1] > kMax ||
        std::uint64_t(objectBase) + corners[2] > kMax)
        return false;
    out[0] = objectBase + corners[0];
    out[1] = objectBase + corners[1];
    out[2] = objectBase + corners[2];
    return true;
}

// What earlier parts of the package already used of the budget.
struct BudgetUsed {
    std::uint64_t vertices = 0, triangles = 0;
};

// Takes the elements of a part in document order and builds its content, enforcing the vertex
// limit, the budget and the 32-bit offset rule as it goes.
class ModelBuilder {
public:
    ModelBuilder(std::uint64_t maxVertices, const ModelBudget& budget, BudgetUsed used = {});

    void model(float unitScale) noexcept { unitScale_ = unitScale; }
    // False when the part has more vertices than 32-bit indices address.
    bool object(std::optional<std::uint32_t> id);
    // Past kMaxModelReferences objects, components and items the parse stops (`tooLarge`) too.
    // Vertices as written, scaled here. False when a limit stops the parse.
    bool vertex(Vec3f written);
    bool vertices(const Vec3f* begin, const Vec3f* end);
    // Corners local to the object. False when the budget stops the parse.
    bool triangle(const std::uint32_t* corners);
    bool triangles(const std::uint32_t* begin, const std::uint32_t* end);
    // True when triangles(begin, end) would go past the triangle budget.
    bool trianglesWouldGoPast(const std::uint32_t* begin, const std::uint32_t* end) const noexcept;
    // References with their translation as written, scaled here; path: the p:path value, or none.
    bool component(ModelReference reference, const std::string* path);
    void build() noexcept { content_.hasBuild = true; }
    bool item(ModelReference reference, const std::string* path);

    // Why the parse stopped, if a limit stopped it: past Tuning::maxVertices (`malformed`), or
    // past the budget (`tooLarge`).
    bool tooManyVertices() const noexcept { return tooManyVertices_; }
    const std::optional<MeshLoaderError>& overBudget() const noexcept { return overBudget_; }

    // Closes the last object and drops the triangles whose corners leave their object.
    ModelContent finish();

private:
    void closeObject() noexcept;
    bool countReference();
    ModelReference scaled(ModelReference reference, const std::string* path);

    ModelContent content_;
    std::uint64_t maxVertices_;
    ModelBudget budget_;
    BudgetUsed used_;
    std::uint32_t objectBase_ = 0;
    float unitScale_ = 1.0f;
    bool tooManyVertices_ = false;
    bool uncheckedObjects_ = false; // some triangle's corner was past the vertices read before it
    std::optional<MeshLoaderError> overBudget_;
    std::vector<std::pair<std::string, std::int32_t>> pathIndex_; // sorted by path
};

// The most objects, components and build items one package may hold together.
inline constexpr std::uint64_t kMaxModelReferences = 1'000'000;

// The sequential reference. Throws MeshLoaderError: "could not unpack the 3MF archive" when the
// source fails (even after an XML error, since the source is read to its end unless a limit
// stopped the parse), "invalid 3MF model XML" past Tuning::maxVertices or Tuning::maxTokenBytes,
// `tooLarge` past the budget, or expat's message for XML that is not well-formed.
ModelContent parseModelSequentially(ModelSource& source, const Tuning& tuning, BudgetUsed used = {});

// Why the parallel parse stopped short of a result.
enum class ParallelOutcome : std::uint8_t {
    parsed,       // content holds the result
    sourceFailed, // the source failed; the sequential parse tells whether a limit came first
    unsupported,  // the pre-scan met something it does not handle (DOCTYPE, another encoding, …)
    chunkFailed,  // expat rejected a chunk: the XML is not well-formed, or was cut badly
    vertexLimit,  // the vertex limit, or two limits at once, were reached; the sequential parse tells how
    tooLarge,     // the budget was passed where the sequential parse would stop too: `error` says so
};

struct ParallelParse {
    ParallelOutcome outcome = ParallelOutcome::unsupported;
    ModelContent content;
    std::optional<MeshLoaderError> error; // for tooLarge
    std::size_t chunks = 0;               // how many chunks were parsed
};

// The parallel parse with `workers` parser threads (at least 1), chunks of about
// Tuning::minChunkBytes, inflating Tuning::threeMFWindowBytes at a time. Throws only
// std::bad_alloc; a thread that cannot be started gives `unsupported`.
ParallelParse parseModelInParallel(ModelSource& source, const Tuning& tuning, unsigned workers, BudgetUsed used = {});

// Parallel when Tuning::threads allows more than one thread, falling back to the sequential parse
// (on a freshly opened source) when the parallel one gives up. Throws as parseModelSequentially.
// A model past the budget fails without the second parse when the parallel one can tell it as the
// sequential one would.
ModelContent parseModel(const ModelSourceOpener& open, const Tuning& tuning, BudgetUsed used = {});

} // namespace vellomar::MeshLoader::detail
