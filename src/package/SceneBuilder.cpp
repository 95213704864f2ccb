#include "package/SceneBuilder.h"

#include "model/Fmt.h"
#include "model/ObjectMath.h"
#include "package/FixedFormat.h"
#include "package/PackageArchive.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace vellomar {

SceneBuilderError SceneBuilderError::writeFailed(std::string reason)
{
    return SceneBuilderError(Kind::writeFailed, "The build plate could not be prepared: " + reason);
}

SceneBuilderError SceneBuilderError::archiveFailed(std::string reason)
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

void appendObject(TextWriter& out, std::size_t id, const SceneObject& object, const MeshData& mesh,
                  const PrinterPreset& printer)
{
    const ObjectSettings& settings = object.settings;
    const Mat3f rotation = ObjectMath::rotationMatrix(settings.rotationX, settings.rotationY, settings.rotationZ);
    const Vec3f centre = (mesh.minBound + mesh.maxBound) / 2.0f;

    // The lowest rotated z decides the lift that puts the object on the bed; it is computed with the
    // same 32-bit expression as the vertices below, so the written z of the lowest vertex is exactly 0.
    const std::optional<float> lowest = ObjectMath::lowestRotatedZ(mesh, rotation);
    const float lift = lowest ? -*lowest : 0.0f;
    const double baseX = settings.offsetX;
    const double baseY = settings.offsetY;
    const double halfWidth = printer.buildWidth * 0.5;
    const double halfDepth = printer.buildDepth * 0.5;

    out.put("<object id=\"");
    out.reserve(32);
    out.putNumberUnchecked(id);
    out.putUnchecked("\" type=\"model\"><mesh><vertices>\n");

    constexpr std::size_t vertexRecord = 3 * maxFixed5Length + 32;
    for (const Vec3f& vertex : mesh.positions) {
        const Vec3f p = rotation * (vertex - centre);
        const float z = lift + p.z;
        out.reserve(vertexRecord);
        out.putUnchecked("<vertex x=\"");
        out.putFixed5Unchecked(baseX + (halfWidth + static_cast<double>(p.x)));
        out.putUnchecked("\" y=\"");
        out.putFixed5Unchecked(baseY + (halfDepth + static_cast<double>(p.y)));
        out.putUnchecked("\" z=\"");
        out.putFixed5Unchecked(static_cast<double>(z));
        out.putUnchecked("\"/>");
    }
    out.put("</vertices><triangles>\n");

    const std::size_t positionCount = mesh.positions.size();
    const std::uint32_t* corners = mesh.indices.data();
    const std::uint32_t* const cornersEnd = corners + mesh.indices.size() / 3 * 3;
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
    out.put("</triangles></mesh></object>\n");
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
    std::size_t expected = 512;
    for (const Printable& item : printable)
        expected += item.mesh->positions.size() * 64 + item.mesh->indices.size() / 3 * 48 + 128;

    TextWriter out(expected);
    out.put(xmlDeclaration);
    out.put("<model unit=\"millimeter\" xml:lang=\"en-US\" "
            "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">\n");
    out.put("<metadata name=\"Application\">Vellomar Slicer</metadata>\n");
    out.put("<resources>\n");
    for (std::size_t i = 0; i < printable.size(); ++i)
        appendObject(out, i + 1, *printable[i].object, *printable[i].mesh, printer);
    out.put("</resources>\n<build>\n");
    for (std::size_t i = 0; i < printable.size(); ++i) {
        out.put("<item objectid=\"");
        out.reserve(32);
        out.putNumberUnchecked(i + 1);
        out.putUnchecked("\"/>\n");
    }
    out.put("</build>\n</model>\n");
    return std::move(out).take();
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

    const std::string model = makeModelXML(items, printer);
    const std::string config = makeConfigXML(items, printer);

    const PackageArchive::Entry entries[] = {
        {"[Content_Types].xml", contentTypes, PackageArchive::Compression::standard},
        {"_rels/", {}, PackageArchive::Compression::standard},
        {"_rels/.rels", relationships, PackageArchive::Compression::standard},
        {"3D/", {}, PackageArchive::Compression::standard},
        {"3D/3dmodel.model", model, PackageArchive::Compression::fast},
        {"Metadata/", {}, PackageArchive::Compression::standard},
        {"Metadata/Slic3r_PE_model.config", config, PackageArchive::Compression::standard},
    };
    PackageArchive::write(output, entries);
}

} // namespace SceneBuilder
} // namespace vellomar
