/*
 * Generates model files for import benchmarks and keeps them in a cache folder, where a file that
 * exists is reused as it is. One wavy height field is written as binary STL, ASCII STL, OBJ and
 * 3MF, and further 3MF files carry one very long XML comment. The format functions build the whole
 * content in memory as a string; writeFile or write3MF then puts it under a partial name and
 * renames it. All four height field formats take their triangles from forEachTriangle, so they
 * hold the same mesh in the same order.
 */
#include "ImportBenchFiles.h"

#include "model/Vector.h"

#include <zip.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vellomar::bench {

namespace {

// 1001 vertices make 1000 cells a side, hence 2,000,000 triangles. The cached names don't depend
// on this number, so files made with another value have to be deleted by hand.
constexpr int kSide = 1001; // vertices per side

// Vertices lie 0.2 apart in x and y, from 0 to 200, and z stays between 5 and 15. The surface is
// an open sheet, not a closed body.
Vec3f gridVertex(int i, int j)
{
    float x = 200.0f * static_cast<float>(i) / (kSide - 1);
    float y = 200.0f * static_cast<float>(j) / (kSide - 1);
    float z = 10.0f + 5.0f * std::sin(x * 0.05f) * std::cos(y * 0.07f);
    return {x, y, z};
}

// Calls emit(a, b, c) with vertex numbers (row-major) for every triangle of the grid.
template <class Emit> void forEachTriangle(Emit&& emit)
{
    for (int j = 0; j + 1 < kSide; ++j)
        for (int i = 0; i + 1 < kSide; ++i) {
            // The numbers must match the order in which gridVertices fills its vector. The first
            // cell has a = 0, b = 1, c = 1001, d = 1002 and emits (0, 1, 1002) and (0, 1002,
            // 1001), both counter-clockwise seen from above.
            std::uint32_t a = static_cast<std::uint32_t>(j * kSide + i), b = a + 1, c = a + kSide, d = c + 1;
            emit(a, b, d);
            emit(a, d, c);
        }
}

void appendNumber(std::string& out, float value)
{
    char buffer[32];
    // Seven significant digits, independent of the locale, without trailing zeros: 200 is written
    // as "200". A float can need nine digits to survive the trip, so text files may differ from
    // the binary one in the last bits. Equal corners still get equal text.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 7);
    out.append(buffer, result.ptr);
}
void appendNumber(std::string& out, std::uint32_t value)
{
    // The largest 32-bit value has 10 digits, so 16 characters suffice.
    char buffer[16];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    // The partial file lies beside the target, so the rename stays within one folder. The stream
    // is closed by the end of the block before that, which writes out what it still buffers.
    std::filesystem::path partial = path;
    partial += ".partial";
    {
        std::ofstream out(partial, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            throw std::runtime_error("cannot write " + partial.string());
    }
    std::filesystem::rename(partial, path);
}

std::vector<Vec3f> gridVertices()
{
    std::vector<Vec3f> vertices;
    vertices.reserve(std::size_t(kSide) * kSide);
    for (int j = 0; j < kSide; ++j)
        for (int i = 0; i < kSide; ++i)
            vertices.push_back(gridVertex(i, j));
    return vertices;
}

std::string binarySTL(const std::vector<Vec3f>& v)
{
    std::string out(80, ' ');
    // 31 is the length of the text without its terminator; the rest of the 80 bytes stays blank.
    // The header must not begin with "solid", which many readers take as the sign of an ASCII
    // file.
    std::memcpy(out.data(), "vellomar benchmark height field", 31);
    std::uint32_t count = 2u * (kSide - 1) * (kSide - 1);
    out.append(reinterpret_cast<const char*>(&count), 4);
    forEachTriangle([&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        // The corner order makes this normal point upwards. No triangle of the grid is without
        // area, so the length divided by isn't zero.
        Vec3f n = cross(v[b] - v[a], v[c] - v[a]);
        n = n / length(n);
        // Copies each vector as 12 raw bytes, which relies on Vec3f being three packed floats.
        // With the two zero bytes a triangle takes 50 bytes, and the file 84 + 50 × 2,000,000 =
        // 100,000,084.
        for (Vec3f p : {n, v[a], v[b], v[c]})
            out.append(reinterpret_cast<const char*>(&p), 12);
        out.append(2, '\0');
    });
    return out;
}

std::string asciiSTL(const std::vector<Vec3f>& v)
{
    std::string out = "solid heightfield\n";
    forEachTriangle([&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        Vec3f n = cross(v[b] - v[a], v[c] - v[a]);
        n = n / length(n);
        out += "  facet normal ";
        appendNumber(out, n.x), out += ' ', appendNumber(out, n.y), out += ' ', appendNumber(out, n.z);
        out += "\n    outer loop\n";
        // STL has no shared vertices, so a corner's coordinates are written out again for each
        // triangle that uses it.
        for (std::uint32_t k : {a, b, c}) {
            out += "      vertex ";
            appendNumber(out, v[k].x), out += ' ', appendNumber(out, v[k].y), out += ' ', appendNumber(out, v[k].z);
            out += '\n';
        }
        out += "    endloop\n  endfacet\n";
    });
    return out + "endsolid heightfield\n";
}

std::string obj(const std::vector<Vec3f>& v)
{
    std::string out = "# vellomar benchmark height field\no heightfield\n";
    for (Vec3f p : v) {
        out += "v ";
        appendNumber(out, p.x), out += ' ', appendNumber(out, p.y), out += ' ', appendNumber(out, p.z);
        out += '\n';
    }
    forEachTriangle([&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        out += "f ";
        // OBJ counts vertices from 1, so the first triangle (0, 1, 1002) becomes "f 1 2 1003".
        appendNumber(out, a + 1), out += ' ', appendNumber(out, b + 1), out += ' ', appendNumber(out, c + 1);
        out += '\n';
    });
    return out;
}

std::string modelXML(const std::vector<Vec3f>& v)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"millimeter\" xml:lang=\"en-US\" "
                      "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">\n <resources>\n"
                      "  <object id=\"1\" type=\"model\">\n   <mesh>\n    <vertices>\n";
    for (Vec3f p : v) {
        out += "     <vertex x=\"";
        appendNumber(out, p.x), out += "\" y=\"", appendNumber(out, p.y), out += "\" z=\"", appendNumber(out, p.z);
        out += "\" />\n";
    }
    out += "    </vertices>\n    <triangles>\n";
    // Unlike in OBJ, vertex numbers here start at 0 and go out unchanged.
    forEachTriangle([&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        out += "     <triangle v1=\"";
        appendNumber(out, a), out += "\" v2=\"", appendNumber(out, b), out += "\" v3=\"", appendNumber(out, c);
        out += "\" />\n";
    });
    out += "    </triangles>\n   </mesh>\n  </object>\n </resources>\n <build>\n  <item objectid=\"1\" />\n"
           " </build>\n</model>\n";
    return out;
}

void write3MF(const std::filesystem::path& path, const std::string& model)
{
    static const std::string contentTypes =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/"
        "content-types\"><Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package."
        "relationships+xml\"/><Default Extension=\"model\" ContentType=\"application/vnd.ms-package.3dmanufacturing-"
        "3dmodel+xml\"/></Types>";
    static const std::string rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships xmlns=\"http://schemas.openxmlformats.org/package/"
        "2006/relationships\"><Relationship Target=\"/3D/3dmodel.model\" Id=\"rel0\" Type=\"http://schemas."
        "microsoft.com/3dmanufacturing/2013/01/3dmodel\"/></Relationships>";
    std::filesystem::path partial = path;
    partial += ".partial";
    int error = 0;
    zip_t* archive = zip_open(partial.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        throw std::runtime_error("cannot create " + partial.string());
    for (const auto& [name, data] : {std::pair<const char*, const std::string*>{"[Content_Types].xml", &contentTypes},
                                     {"_rels/.rels", &rels},
                                     {"3D/3dmodel.model", &model}}) {
        // The last argument, 0, leaves the buffer with the caller. libzip reads it only in
        // zip_close, so model has to stay alive until then; the two fixed parts are static.
        zip_source_t* source = zip_source_buffer(archive, data->data(), data->size(), 0);
        if (zip_file_add(archive, name, source, 0) < 0)
            throw std::runtime_error("cannot add to " + partial.string());
    }
    // Compressing and writing happen here, so a full disk shows up at this call rather than when
    // the entries are added.
    if (zip_close(archive) != 0)
        throw std::runtime_error("cannot write " + partial.string());
    std::filesystem::rename(partial, path);
}

std::filesystem::path cacheFolder()
{
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg)
        return std::filesystem::path(xdg) / "vellomar-bench";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "/tmp") / ".cache" / "vellomar-bench";
}

} // namespace

std::vector<std::filesystem::path> longTokenFiles(const std::vector<int>& mebibytes)
{
    const std::filesystem::path folder = cacheFolder();
    std::filesystem::create_directories(folder);
    std::vector<std::filesystem::path> files;
    for (int size : mebibytes) {
        const std::filesystem::path path = folder / ("comment-" + std::to_string(size) + "mib.3mf");
        if (!std::filesystem::exists(path)) {
            std::fprintf(stderr, "generating %s\n", path.c_str());
            // The shift turns mebibytes into bytes, 2 into 2,097,152, and the cast before it keeps
            // large sizes from overflowing int. The filler has no hyphens, so it can't end the
            // comment early. After it comes a single triangle, which leaves the comment as nearly
            // all of the model's text.
            write3MF(path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"millimeter\"><resources><!--" +
                               std::string(std::size_t(size) << 20, 'c') +
                               "--><object id=\"1\"><mesh><vertices><vertex x=\"0\" y=\"0\" z=\"0\"/><vertex "
                               "x=\"1\" y=\"0\" z=\"0\"/><vertex x=\"0\" y=\"1\" z=\"0\"/></vertices><triangles>"
                               "<triangle v1=\"0\" v2=\"1\" v3=\"2\"/></triangles></mesh></object></resources><build>"
                               "<item objectid=\"1\"/></build></model>\n");
        }
        files.push_back(path);
    }
    return files;
}

BenchFiles benchFiles()
{
    const std::filesystem::path folder = cacheFolder();
    std::filesystem::create_directories(folder);
    BenchFiles files{folder / "heightfield-2m.stl", folder / "heightfield-2m-ascii.stl", folder / "heightfield-2m.obj",
                     folder / "heightfield-2m.3mf"};
    std::vector<Vec3f> vertices;
    // Tells whether a file has to be made and, the first time one does, fills vertices. It must
    // run before the format function that reads them; when all four files exist, the grid isn't
    // computed at all.
    auto needed = [&](const std::filesystem::path& path) {
        if (std::filesystem::exists(path))
            return false;
        std::fprintf(stderr, "generating %s\n", path.c_str());
        if (vertices.empty())
            vertices = gridVertices();
        return true;
    };
    // Each content string is a temporary that is freed at the end of its statement, so only one
    // format's text is in memory at a time.
    if (needed(files.binarySTL))
        writeFile(files.binarySTL, binarySTL(vertices));
    if (needed(files.asciiSTL))
        writeFile(files.asciiSTL, asciiSTL(vertices));
    if (needed(files.obj))
        writeFile(files.obj, obj(vertices));
    if (needed(files.threeMF))
        write3MF(files.threeMF, modelXML(vertices));
    return files;
}

} // namespace vellomar::bench
