#include "package/SceneBuilder.h"

#include "model/Fmt.h"
#include "model/ObjectMath.h"
#include "model/ShareOut.h"
#include "model/UsableCpus.h"
#include "package/FixedFormat.h"
#include "package/PackageArchive.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace vellomar {

SceneBuilderError SceneBuilderError::writeFailed(const std::string& reason)
{
    return SceneBuilderError(Kind::writeFailed, "The build plate could not be prepared: " + reason);
}

SceneBuilderError SceneBuilderError::archiveFailed(const std::string& reason)
{
    return SceneBuilderError(Kind::archiveFailed, "The build plate could not be packaged: " + reason);
}

SceneBuilderError SceneBuilderError::empty()
{
    return SceneBuilderError(Kind::empty, "There are no loaded objects to slice.");
}

namespace SceneBuilder {
namespace {

constexpr std::string_view xmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

constexpr std::string_view contentTypes =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
    "<Default Extension=\"model\" ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/>\n"
    "</Types>";

constexpr std::string_view relationships =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
    "<Relationship Target=\"/3D/3dmodel.model\" Id=\"rel0\" "
    "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/>\n"
    "</Relationships>";

using FixedFormat::maxFixed5Length;

// Appends into one growing std::string through a raw cursor, so the per-vertex and per-triangle
// work is formatting only: no temporary strings, no per-append capacity checks beyond one per record.
class TextWriter {
public:
    explicit TextWriter(std::size_t expectedSize) { text_.resize(expectedSize); }

    // Makes room for at least `bytes` more bytes; call once before each record.
    void reserve(std::size_t bytes)
    {
        if (text_.size() - used_ < bytes)
            text_.resize(std::max(text_.size() * 2, used_ + bytes));
    }
    void put(std::string_view piece)
    {
        reserve(piece.size());
        putUnchecked(piece);
    }
    void putUnchecked(std::string_view piece)
    {
        std::memcpy(text_.data() + used_, piece.data(), piece.size());
        used_ += piece.size();
    }
    template <class Number> void putNumberUnchecked(Number value)
    {
        char* first = text_.data() + used_;
        used_ = static_cast<std::size_t>(std::to_chars(first, text_.data() + text_.size(), value).ptr - text_.data());
    }
    void putFixed5Unchecked(double value)
    {
        used_ = static_cast<std::size_t>(FixedFormat::writeFixed5(text_.data() + used_, value) - text_.data());
    }
    std::string take() &&
    {
        text_.resize(used_);
        return std::move(text_);
    }

private:
    std::string text_;
    std::size_t used_ = 0;
};

bool triangleFits(const std::uint32_t* corners, std::size_t positionCount)
{
    return corners[0] < positionCount && corners[1] < positionCount && corners[2] < positionCount;
}

// Where one object's vertices go: rotated about its bounding-box centre, moved to the bed centre
// plus its offsets, and lifted so that its lowest point is at z = 0.
struct Placement {
    Mat3f rotation;
    Vec3f centre;
    float lift = 0;
    double baseX = 0, baseY = 0, halfWidth = 0, halfDepth = 0;
};

// A stretch of the model text that one thread writes: vertices or triangles [begin, end) of one
// object, with the markup that opens or closes the lists around them.
struct Stretch {
    std::size_t object;
    bool triangles;
    std::size_t begin, end;
    bool first, last; // the first or last stretch of its list
};

// About a megabyte and a half of text each: enough to share the work out, few enough that the
// deflater's blocks stay large.
constexpr std::size_t kVerticesPerStretch = std::size_t(1) << 15;
constexpr std::size_t kTrianglesPerStretch = std::size_t(1) << 15;

constexpr std::string_view kModelHeader = "<model unit=\"millimeter\" xml:lang=\"en-US\" "
                                          "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">\n"
                                          "<metadata name=\"Application\">Vellomar Slicer</metadata>\n"
                                          "<resources>\n";

// Runs body(i) for every i in [0, count) on up to `threads` threads (this one included).
template <class Body> void forEachOnThreads(std::size_t count, unsigned threads, const Body& body)
{
    shareOut(count, threads, [&body] { return [&body](std::size_t i) { body(i); }; });
}

// The placement of each object. The lowest rotated z decides the lift; it is found in stretches
// on all threads, with the same 32-bit expression that writes the vertices, so the written z of
// the lowest vertex is exactly 0.
std::vector<Placement> placements(const std::vector<Printable>& printable, const PrinterPreset& printer,
                                  unsigned threads)
{
    std::vector<Placement> result(printable.size());
    std::vector<std::pair<std::size_t, std::size_t>> ranges; // object, first vertex
    for (std::size_t i = 0; i < printable.size(); ++i) {
        const ObjectSettings& settings = printable[i].object->settings;
        const MeshData& mesh = *printable[i].mesh;
        result[i].rotation = ObjectMath::rotationMatrix(settings.rotationX, settings.rotationY, settings.rotationZ);
        result[i].centre = (mesh.minBound + mesh.maxBound) / 2.0f;
        result[i].baseX = settings.offsetX;
        result[i].baseY = settings.offsetY;
        result[i].halfWidth = printer.buildWidth * 0.5;
        result[i].halfDepth = printer.buildDepth * 0.5;
        for (std::size_t first = 0; first < mesh.positions.size(); first += kVerticesPerStretch)
            ranges.emplace_back(i, first);
    }
    std::vector<float> lowest(ranges.size(), std::numeric_limits<float>::infinity());
    forEachOnThreads(ranges.size(), threads, [&](std::size_t r) {
        const auto [object, first] = ranges[r];
        const Placement& placement = result[object];
        const std::vector<Vec3f>& positions = printable[object].mesh->positions;
        const std::size_t count = std::min(positions.size() - first, kVerticesPerStretch);
        lowest[r] = ObjectMath::lowestRotatedZ(std::span(positions).subspan(first, count), placement.centre,
                                               placement.rotation);
    });
    std::vector<float> objectLowest(printable.size(), std::numeric_limits<float>::infinity());
    for (std::size_t r = 0; r < ranges.size(); ++r)
        if (lowest[r] < objectLowest[ranges[r].first])
            objectLowest[ranges[r].first] = lowest[r];
    for (std::size_t i = 0; i < printable.size(); ++i)
        result[i].lift = std::isfinite(objectLowest[i]) ? -objectLowest[i] : 0.0f;
    return result;
}

void appendVertices(TextWriter& out, const MeshData& mesh, const Placement& placement, std::size_t begin,
                    std::size_t end)
{
    constexpr std::size_t vertexRecord = 3 * maxFixed5Length + 32;
    for (std::size_t v = begin; v < end; ++v) {
        const Vec3f p = placement.rotation * (mesh.positions[v] - placement.centre);
        const float z = placement.lift + p.z;
        out.reserve(vertexRecord);
        out.putUnchecked("<vertex x=\"");
        out.putFixed5Unchecked(placement.baseX + (placement.halfWidth + static_cast<double>(p.x)));
        out.putUnchecked("\" y=\"");
        out.putFixed5Unchecked(placement.baseY + (placement.halfDepth + static_cast<double>(p.y)));
        out.putUnchecked("\" z=\"");
        out.putFixed5Unchecked(static_cast<double>(z));
        out.putUnchecked("\"/>");
    }
}

void appendTriangles(TextWriter& out, const MeshData& mesh, std::size_t begin, std::size_t end)
{
    const std::size_t positionCount = mesh.positions.size();
    const std::uint32_t* corners = mesh.indices.data() + 3 * begin;
    const std::uint32_t* const cornersEnd = mesh.indices.data() + 3 * end;
    constexpr std::size_t triangleRecord = 3 * 10 + 32;
    for (; corners != cornersEnd; corners += 3) {
        if (!triangleFits(corners, positionCount))
            continue;
        out.reserve(triangleRecord);
        out.putUnchecked("<triangle v1=\"");
        out.putNumberUnchecked(corners[0]);
        out.putUnchecked("\" v2=\"");
        out.putNumberUnchecked(corners[1]);
        out.putUnchecked("\" v3=\"");
        out.putNumberUnchecked(corners[2]);
        out.putUnchecked("\"/>");
    }
}

// The stretches of the model text in order: per object its vertices, then its triangles, each list
// in one stretch at least (an empty list too, for its markup).
std::vector<Stretch> stretches(const std::vector<Printable>& printable)
{
    std::vector<Stretch> result;
    for (std::size_t i = 0; i < printable.size(); ++i) {
        const std::size_t vertices = printable[i].mesh->positions.size();
        const std::size_t triangles = printable[i].mesh->indices.size() / 3;
        for (std::size_t begin = 0; begin == 0 || begin < vertices; begin += kVerticesPerStretch) {
            const std::size_t end = std::min(vertices, begin + kVerticesPerStretch);
            result.push_back({i, false, begin, end, begin == 0, end == vertices});
        }
        for (std::size_t begin = 0; begin == 0 || begin < triangles; begin += kTrianglesPerStretch) {
            const std::size_t end = std::min(triangles, begin + kTrianglesPerStretch);
            result.push_back({i, true, begin, end, begin == 0, end == triangles});
        }
    }
    return result;
}

// The model part as consecutive blocks of text, written on up to `threads` threads; laid end to
// end they are makeModelXML's text.
std::vector<std::string> modelBlocks(const std::vector<Printable>& printable, const PrinterPreset& printer,
                                     unsigned threads)
{
    const std::vector<Placement> placed = placements(printable, printer, threads);
    const std::vector<Stretch> parts = stretches(printable);
    std::vector<std::string> blocks(std::max<std::size_t>(parts.size(), 1));
    forEachOnThreads(parts.size(), threads, [&](std::size_t k) {
        const Stretch& part = parts[k];
        const MeshData& mesh = *printable[part.object].mesh;
        TextWriter out((part.end - part.begin) * (part.triangles ? 48 : 64) + 256);
        if (k == 0) {
            out.put(xmlDeclaration);
            out.put(kModelHeader);
        }
        if (!part.triangles) {
            if (part.first) {
                out.put("<object id=\"");
                out.reserve(32);
                out.putNumberUnchecked(part.object + 1);
                out.putUnchecked("\" type=\"model\"><mesh><vertices>\n");
            }
            appendVertices(out, mesh, placed[part.object], part.begin, part.end);
            if (part.last)
                out.put("</vertices><triangles>\n");
        } else {
            appendTriangles(out, mesh, part.begin, part.end);
            if (part.last)
                out.put("</triangles></mesh></object>\n");
        }
        blocks[k] = std::move(out).take();
    });
    std::string& tail = blocks.back();
    if (parts.empty()) {
        tail += xmlDeclaration;
        tail += kModelHeader;
    }
    tail += "</resources>\n<build>\n";
    for (std::size_t i = 0; i < printable.size(); ++i)
        tail += "<item objectid=\"" + std::to_string(i + 1) + "\"/>\n";
    tail += "</build>\n</model>\n";
    return blocks;
}

std::string fillDensity(double infill)
{
    // Rounded half away from zero to a whole percent; the store keeps infill within 0–100, the
    // guard only keeps a non-finite or huge value from becoming undefined behaviour.
    const double rounded = std::round(infill);
    std::int64_t percent = 0;
    if (std::isfinite(rounded))
        percent = static_cast<std::int64_t>(std::clamp(rounded, -9.0e18, 9.0e18));
    return std::to_string(percent) + "%";
}

std::string cappedSpeed(double maxSpeed, double speedScale, double base)
{
    const double scaled = speedScale * base;
    return fmt(maxSpeed < scaled ? maxSpeed : scaled, 1);
}

} // namespace

std::vector<Printable> printable(const std::vector<SceneObject>& objects)
{
    std::vector<Printable> result;
    for (const SceneObject& object : objects) {
        if (object.mesh && !object.mesh->indices.empty())
            result.push_back({&object, object.mesh.get()});
    }
    return result;
}

std::size_t writableTriangleCount(const MeshData& mesh)
{
    const std::size_t positionCount = mesh.positions.size();
    const std::uint32_t* corners = mesh.indices.data();
    const std::uint32_t* const cornersEnd = corners + mesh.indices.size() / 3 * 3;
    std::size_t count = 0;
    for (; corners != cornersEnd; corners += 3)
        count += triangleFits(corners, positionCount) ? 1 : 0;
    return count;
}

std::string makeModelXML(const std::vector<Printable>& printable, const PrinterPreset& printer)
{
    const std::vector<std::string> blocks = modelBlocks(printable, printer, threadsFor(0));
    std::size_t size = 0;
    for (const std::string& block : blocks)
        size += block.size();
    std::string text;
    text.reserve(size);
    for (const std::string& block : blocks)
        text += block;
    return text;
}

std::string makeConfigXML(const std::vector<Printable>& printable, const PrinterPreset& printer)
{
    std::string text(xmlDeclaration);
    text += "<config>\n";
    for (std::size_t i = 0; i < printable.size(); ++i) {
        const SceneObject& object = *printable[i].object;
        const ObjectSettings& settings = object.settings;
        const PrintSpeedBase speeds = PrintSpeedBase::lookup(printer, settings.layerHeight).sanitized();
        const double maxSpeed = printer.maxSpeed;
        const double scale = settings.speedScale;
        const char* const onOff = settings.supports ? "1" : "0";

        text += "<object id=\"" + std::to_string(i + 1) + "\" instances_count=\"1\">\n";
        text += metadata("object", "name", object.name);
        text += metadata("object", "layer_height", fmt(settings.layerHeight, 3));
        text += metadata("object", "fill_density", fillDensity(settings.infill));
        text += metadata("object", "support_material", onOff);
        text += metadata("object", "support_material_auto", onOff);
        text += metadata("object", "perimeter_speed", cappedSpeed(maxSpeed, scale, speeds.perimeter));
        text += metadata("object", "external_perimeter_speed", cappedSpeed(maxSpeed, scale, speeds.externalPerimeter));
        text += metadata("object", "infill_speed", cappedSpeed(maxSpeed, scale, speeds.infill));
        text += metadata("object", "solid_infill_speed", cappedSpeed(maxSpeed, scale, speeds.solidInfill));
        text += metadata("object", "top_solid_infill_speed", cappedSpeed(maxSpeed, scale, speeds.topSolidInfill));
        text += metadata("object", "small_perimeter_speed", cappedSpeed(maxSpeed, scale, speeds.smallPerimeter));
        text += metadata("object", "gap_fill_speed", cappedSpeed(maxSpeed, scale, speeds.gapFill));
        text += metadata("object", "bridge_speed", cappedSpeed(maxSpeed, scale, speeds.bridge));

        // The volume spans the triangles the model part really holds, so a mesh whose corner
        // indices run past its positions still gets a range the engine accepts.
        const std::size_t triangles = writableTriangleCount(*printable[i].mesh);
        const std::size_t lastId = triangles == 0 ? 0 : triangles - 1;
        text += "<volume firstid=\"0\" lastid=\"" + std::to_string(lastId) + "\">\n";
        text += metadata("volume", "name", object.name);
        text += metadata("volume", "volume_type", "ModelPart");
        text += metadata("volume", "matrix", "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1");
        text += "</volume>\n</object>\n";
    }
    text += "</config>\n";
    return text;
}

std::string_view contentTypesXML() { return contentTypes; }

std::string_view relationshipsXML() { return relationships; }

std::string metadata(std::string_view type, std::string_view key, std::string_view value)
{
    std::string line;
    line.reserve(48 + type.size() + key.size() + value.size());
    line += "    <metadata type=\"";
    line += type;
    line += "\" key=\"";
    line += key;
    line += "\" value=\"";
    // One pass is the same as replacing &, <, >, " in turn: each replacement only adds characters
    // that a later one does not touch.
    for (char c : value) {
        switch (c) {
        case '&':
            line += "&amp;";
            break;
        case '<':
            line += "&lt;";
            break;
        case '>':
            line += "&gt;";
            break;
        case '"':
            line += "&quot;";
            break;
        case '\t':
        case '\n':
        case '\r':
            line += c;
            break;
        default:
            // XML has no way to carry the other C0 control characters, not even as references;
            // one would make the part ill-formed and the engine refuse the package.
            if (static_cast<unsigned char>(c) < 0x20)
                line += "\xEF\xBF\xBD";
            else
                line += c;
            break;
        }
    }
    line += "\"/>\n";
    return line;
}

std::string fmt(double value, int decimals) { return Fmt::fixed(value, decimals); }

void write(const std::vector<SceneObject>& objects, const PrinterPreset& printer, const std::filesystem::path& output)
{
    const std::vector<Printable> items = printable(objects);
    if (items.empty())
        throw SceneBuilderError::empty();

    // The model text is written in blocks on every usable CPU and deflated block by block, never
    // joined into one string.
    const std::vector<std::string> model = modelBlocks(items, printer, threadsFor(0));
    const std::string config = makeConfigXML(items, printer);

    const PackageArchive::Entry entries[] = {
        {"[Content_Types].xml", contentTypes, PackageArchive::Compression::standard},
        {"_rels/", {}, PackageArchive::Compression::standard},
        {"_rels/.rels", relationships, PackageArchive::Compression::standard},
        {"3D/", {}, PackageArchive::Compression::standard},
        {"3D/3dmodel.model", {}, PackageArchive::Compression::fast, model},
        {"Metadata/", {}, PackageArchive::Compression::standard},
        {"Metadata/Slic3r_PE_model.config", config, PackageArchive::Compression::standard},
    };
    PackageArchive::write(output, entries);
}

} // namespace SceneBuilder
} // namespace vellomar
