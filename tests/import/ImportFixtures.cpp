/*
 * Builds STL, ZIP and 3MF test data as byte strings. Binary STL is assembled number by number
 * through two small helpers, while libzip writes archives into a memory buffer that is then read
 * back. The model XML is plain text, which a test passes to the archive builder as the data of one
 * entry.
 */
#include "ImportFixtures.h"

#include <zip.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace vellomar::fixtures {

namespace {
// Shifting picks the low byte first whatever the machine's own byte order: 0x12345678 is appended
// as 78 56 34 12.
void appendUInt32(std::string& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
void appendFloat(std::string& out, float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    appendUInt32(out, bits);
}
} // namespace

std::string binarySTL(const std::vector<Facet>& facets, const std::string& header, const std::string& trailing)
{
    std::string out = header;
    // Also cuts a longer header to 80 bytes, so the count is always at offset 80 and the facets
    // start at 84.
    out.resize(80, ' ');
    appendUInt32(out, static_cast<std::uint32_t>(facets.size()));
    for (const Facet& facet : facets) {
        for (int i = 0; i < 3; ++i)
            appendFloat(out, 0.0f);
        for (const Vec3f& v : facet) {
            appendFloat(out, v.x);
            appendFloat(out, v.y);
            appendFloat(out, v.z);
        }
        // Twelve floats and these two bytes make 50 per facet, so n facets end at 84 + 50n.
        out.append(2, '\0');
    }
    return out + trailing;
}

std::string zipArchive(const std::vector<std::pair<std::string, std::string>>& entries, bool stored)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
    if (!archive)
        throw std::runtime_error("zip_open_from_source failed");
    // zip_close drops the archive's reference to the target; this extra one keeps the finished
    // bytes readable until the zip_source_free below.
    zip_source_keep(target);
    for (const auto& [name, data] : entries) {
        // The last 0 tells libzip not to take over the data, so the entries must stay alive until
        // zip_close has written them.
        zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
        zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0)
            throw std::runtime_error("zip_file_add failed");
        if (stored)
            zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    if (zip_close(archive) != 0)
        throw std::runtime_error("zip_close failed");
    std::string bytes;
    zip_source_open(target);
    zip_source_seek(target, 0, SEEK_END);
    bytes.resize(static_cast<std::size_t>(zip_source_tell(target)));
    zip_source_seek(target, 0, SEEK_SET);
    zip_source_read(target, bytes.data(), bytes.size());
    zip_source_close(target);
    zip_source_free(target);
    zip_error_fini(&error);
    return bytes;
}

std::string modelXML(const std::string& unitAttribute, const std::vector<std::string>& objectBodies)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model " + unitAttribute +
                      " xml:lang=\"en-US\" xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">\n"
                      "<resources>\n";
    std::string build = "<build>";
    int id = 1;
    for (const std::string& body : objectBodies) {
        // The item and its object need the same id, so the increment waits for the next line.
        build += "<item objectid=\"" + std::to_string(id) + "\"/>";
        xml += "<object id=\"" + std::to_string(id++) + "\" type=\"model\"><mesh>" + body + "</mesh></object>\n";
    }
    xml += "</resources>\n" + build + "</build>\n</model>\n";
    return xml;
}

} // namespace vellomar::fixtures
