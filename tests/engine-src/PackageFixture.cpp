/*
 * Builds plate packages for tests and reads packages back. A soup from cubeSoup or domeSoup goes
 * through unshared, which gives each corner its own vertex; modelPart and configPart then turn the
 * meshes into XML, plateEntries adds the surrounding entries, and writePackage stores them with
 * libzip. Both parts must be given the same meshes in the same order, because objects are matched
 * by their position, counted from 1. The archive functions release the libzip handle before they
 * throw.
 */
#include "PackageFixture.h"

#include <cmath>
#include <cstdio>
#include <numbers>
#include <stdexcept>
#include <zip.h>

namespace quenlo::test {

// Corners are copied from one table, so triangles that meet at a corner hold exactly equal
// doubles.
Soup cubeSoup(double x, double y, double size)
{
    const Point c[8] = {{x, y, 0},    {x + size, y, 0},    {x + size, y + size, 0},    {x, y + size, 0},
                        {x, y, size}, {x + size, y, size}, {x + size, y + size, size}, {x, y + size, size}};
    // Corner order is counterclockwise seen from outside, two triangles for each side.
    const int faces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                              {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    Soup soup;
    for (const auto& face : faces)
        soup.push_back({c[face[0]], c[face[1]], c[face[2]]});
    return soup;
}

// Needs at least one ring, because the last band is taken from ring rings - 1.
Soup domeSoup(double x, double y, double radius, int segments, int rings)
{
    // Ring 0 is the rim on the bed, ring `rings` the pole; every position comes from its ring and
    // segment numbers alone, so a corner shared by triangles is the same double everywhere.
    const auto at = [&](int ring, int segment) -> Point {
        // The pole is returned directly because the cosine of a rounded pi / 2 is not exactly 0,
        // and the segments could otherwise end in slightly different points.
        if (ring == rings)
            return {x, y, radius};
        // The height angle runs from 0 at the rim towards a quarter turn: ring 125 of 250 gives pi
        // / 4. The product starts with a double, so no integer division takes place.
        const double up = std::numbers::pi / 2 * ring / rings;
        // The remainder closes the seam: segment 400 of 400 becomes segment 0 and gives the very
        // same doubles, which a full turn of 2 × pi would not.
        const double around = 2 * std::numbers::pi * (segment % segments) / segments;
        return {x + radius * std::cos(up) * std::cos(around), y + radius * std::cos(up) * std::sin(around),
                radius * std::sin(up)};
    };
    const Point centre{x, y, 0};
    Soup soup;
    // Widening before the multiplication keeps large counts from overflowing int.
    soup.reserve(std::size_t{2} * static_cast<std::size_t>(segments) * static_cast<std::size_t>(rings));
    // Each segment adds one disc triangle, two for each of the rings - 1 lower bands, and one at
    // the pole. With 250 rings that is 1 + 498 + 1 = 500.
    for (int segment = 0; segment < segments; ++segment) {
        // The rim corners are taken in reverse so that the disc faces down, out of the solid.
        soup.push_back({centre, at(0, segment + 1), at(0, segment)});
        for (int ring = 0; ring + 1 < rings; ++ring) {
            soup.push_back({at(ring, segment), at(ring, segment + 1), at(ring + 1, segment + 1)});
            soup.push_back({at(ring, segment), at(ring + 1, segment + 1), at(ring + 1, segment)});
        }
        // The top band narrows to a point, so one triangle fills it where the others need two.
        soup.push_back({at(rings - 1, segment), at(rings - 1, segment + 1), at(rings, segment)});
    }
    return soup;
}

IndexedMesh unshared(const Soup& soup)
{
    IndexedMesh mesh;
    mesh.vertices.reserve(soup.size() * 3);
    for (const Triangle& triangle : soup) {
        // Index of the triangle's first corner, taken before the insertion: the first triangle
        // gets 0, 1, 2 and the second 3, 4, 5.
        const auto first = static_cast<std::uint32_t>(mesh.vertices.size());
        mesh.vertices.insert(mesh.vertices.end(), triangle.begin(), triangle.end());
        mesh.triangles.push_back({first, first + 1, first + 2});
    }
    return mesh;
}

std::string modelPart(const std::vector<IndexedMesh>& objects)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<model unit=\"millimeter\" xml:lang=\"en-US\" "
                       "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">\n"
                       "<metadata name=\"Application\">Vellomar Slicer</metadata>\n<resources>\n";
    char line[160];
    // Object numbers start at 1. The build items below and the blocks of configPart count the same
    // way.
    for (std::size_t i = 0; i < objects.size(); ++i) {
        text += "<object id=\"" + std::to_string(i + 1) + "\" type=\"model\"><mesh><vertices>\n";
        for (const Point& p : objects[i].vertices) {
            // Equal doubles print as equal text, so corners that met in the soup still have
            // matching coordinates after rounding to five decimals.
            std::snprintf(line, sizeof line, "<vertex x=\"%.5f\" y=\"%.5f\" z=\"%.5f\"/>", p[0], p[1], p[2]);
            text += line;
        }
        text += "</vertices><triangles>\n";
        for (const auto& t : objects[i].triangles) {
            std::snprintf(line, sizeof line, "<triangle v1=\"%u\" v2=\"%u\" v3=\"%u\"/>", t[0], t[1], t[2]);
            text += line;
        }
        text += "</triangles></mesh></object>\n";
    }
    text += "</resources>\n<build>\n";
    // In 3MF an object is placed on the plate through a build item, so each one is listed here.
    for (std::size_t i = 0; i < objects.size(); ++i)
        text += "<item objectid=\"" + std::to_string(i + 1) + "\"/>\n";
    return text + "</build>\n</model>\n";
}

std::string configPart(const std::vector<IndexedMesh>& objects, const std::string& name)
{
    // Working through the name character by character means an inserted & is not escaped again:
    // "Dome & Co" becomes "Dome &amp; Co".
    std::string escaped;
    for (char c : name) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        default:
            escaped += c;
        }
    }
    // Values are inserted as they are, so any text with special characters must be escaped
    // beforehand.
    const auto line = [](const std::string& type, const std::string& key, const std::string& value) {
        return "    <metadata type=\"" + type + "\" key=\"" + key + "\" value=\"" + value + "\"/>\n";
    };
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n";
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const std::size_t triangles = objects[i].triangles.size();
        text += "<object id=\"" + std::to_string(i + 1) + "\" instances_count=\"1\">\n";
        text += line("object", "name", escaped) + line("object", "layer_height", "0.200") +
                line("object", "fill_density", "15%") + line("object", "support_material", "0") +
                line("object", "support_material_auto", "0");
        // The range includes its last triangle: 12 triangles give 0 to 11. For an empty mesh,
        // subtracting 1 from the unsigned count would wrap round, so 0 is written.
        text += "<volume firstid=\"0\" lastid=\"" + std::to_string(triangles > 0 ? triangles - 1 : 0) + "\">\n";
        text += line("volume", "name", escaped) + line("volume", "volume_type", "ModelPart") +
                line("volume", "matrix", "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1");
        text += "</volume>\n</object>\n";
    }
    return text + "</config>\n";
}

std::vector<Entry> plateEntries(const std::string& model, const std::string& config)
{
    // The order here becomes the order in the archive. The relationship target must name the model
    // entry, or a reader following it would not find the model.
    return {
        {"[Content_Types].xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
                                "<Default Extension=\"rels\" "
                                "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
                                "<Default Extension=\"model\" "
                                "ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/>\n"
                                "</Types>"},
        {"3D/", ""},
        {"3D/3dmodel.model", model},
        {"_rels/", ""},
        {"_rels/.rels", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
                        "<Relationship Target=\"/3D/3dmodel.model\" Id=\"rel0\" "
                        "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/>\n"
                        "</Relationships>"},
        {"zip-stderr.log", ""},
        {"Metadata/", ""},
        {"Metadata/Slic3r_PE_model.config", config},
    };
}

void writePackage(const std::filesystem::path& path, const std::vector<Entry>& entries)
{
    int error = 0;
    // Truncating discards the content of an existing file, so no old entries remain in the
    // package.
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr)
        throw std::runtime_error("cannot create " + path.string());
    for (const Entry& entry : entries) {
        zip_int64_t index = -1;
        if (!entry.name.empty() && entry.name.back() == '/') {
            index = zip_dir_add(archive, entry.name.c_str(), 0);
        } else {
            // libzip does not copy this buffer and reads it only in zip_close, so the entries must
            // stay alive and unchanged until then.
            zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
            // On success the archive takes over the source. It is freed here only when adding
            // failed; freeing it after success would release it twice.
            index = source != nullptr ? zip_file_add(archive, entry.name.c_str(), source, 0) : -1;
            if (index < 0)
                zip_source_free(source);
            else if (entry.data.empty())
                zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        }
        if (index < 0) {
            // Discarding drops the pending changes and frees the handle, which throwing alone
            // would leak.
            zip_discard(archive);
            throw std::runtime_error("cannot add " + entry.name);
        }
    }
    // Compression and writing happen in this call. If it fails the archive stays open, so it still
    // has to be discarded.
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::vector<Entry> readPackage(const std::filesystem::path& path)
{
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (archive == nullptr)
        throw std::runtime_error("not a readable archive: " + path.string());
    std::vector<Entry> entries;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, i, 0, &stat);
        // The name is copied into the entry because libzip owns the original, and the data buffer
        // is given the uncompressed size before reading.
        Entry entry{stat.name, std::string(stat.size, '\0'), stat.comp_method};
        zip_file_t* file = zip_fopen_index(archive, i, 0);
        // Only a read of the full size counts, so a short or damaged entry is an error. An empty
        // entry passes with 0 bytes.
        const bool read =
            file != nullptr && zip_fread(file, entry.data.data(), stat.size) == static_cast<zip_int64_t>(stat.size);
        // The entry is closed before the result is judged, so the error path does not leave it
        // open.
        if (file != nullptr)
            zip_fclose(file);
        if (!read) {
            zip_discard(archive);
            throw std::runtime_error("cannot read " + entry.name + " in " + path.string());
        }
        entries.push_back(std::move(entry));
    }
    // Nothing was changed, so the archive is released without writing.
    zip_discard(archive);
    return entries;
}

} // namespace quenlo::test
