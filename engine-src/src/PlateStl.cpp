#include "PlateStl.h"

#include "PlateShape.h"

#include "model/PageAdvice.h"
#include "model/UsableCpus.h"
#include "model/WorkCrew.h"
#include "model/ZipEntry.h"
#include "package/EntryInflater.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <expat.h>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <unistd.h>
#include <zip.h>

namespace quenlo {

namespace {

using namespace shape;

constexpr std::string_view kIdentity = "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1";

// A longer model part (over two million triangles) is welded as it streams rather than held whole
// beside its STL.
constexpr std::uint64_t kLargestPart = std::uint64_t{1} << 29;
// Lists are parsed in stretches of about this much text, a few a thread.
constexpr std::size_t kStretchBytes = std::size_t{1} << 16;
constexpr std::size_t kStretchesPerThread = 4;
constexpr std::size_t kStlHeader = 84;
constexpr std::size_t kFacetBytes = 50;

// A coordinate as the package writer prints it (an optional minus, digits, a point, five digits),
// as the 32-bit float a reader gets by rounding the decimal to a double and that to a float.
bool coordinate(const char*& p, const char* end, float& value) noexcept
{
    const char* const start = p;
    const bool negative = p < end && *p == '-';
    if (negative)
        ++p;
    std::uint64_t scaled = 0;
    int digits = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        scaled = scaled * 10 + static_cast<std::uint64_t>(*p++ - '0');
        ++digits;
    }
    if (digits == 0 || p == end || *p != '.')
        return false;
    ++p;
    const char* const decimals = p;
    while (p < end && *p >= '0' && *p <= '9' && p - decimals < 5)
        scaled = scaled * 10 + static_cast<std::uint64_t>(*p++ - '0');
    if (p - decimals != 5 || (p < end && *p >= '0' && *p <= '9'))
        return false;
    double exact = 0;
    if (digits + 5 <= 15) {
        // Both operands are exact doubles, so the quotient is the decimal correctly rounded.
        exact = static_cast<double>(scaled) / 100000.0;
        if (negative)
            exact = -exact;
    } else if (std::from_chars(start, p, exact).ec != std::errc()) {
        return false;
    }
    value = static_cast<float>(exact);
    return true;
}

bool index(const char*& p, const char* end, std::uint32_t& value) noexcept
{
    const auto [last, error] = std::from_chars(p, end, value);
    if (error != std::errc() || last == p)
        return false;
    p = last;
    return true;
}

// The list [begin, end) cut into stretches at record starts ('<' begins every record and appears
// nowhere inside one).
std::vector<std::pair<const char*, const char*>> stretchesOf(const char* begin, const char* end, unsigned threads)
{
    const auto size = static_cast<std::size_t>(end - begin);
    const std::size_t count = std::max<std::size_t>(
        1, std::min<std::size_t>(size / kStretchBytes, std::size_t{threads} * kStretchesPerThread));
    std::vector<std::pair<const char*, const char*>> stretches;
    const char* from = begin;
    for (std::size_t i = 1; i <= count && from < end; ++i) {
        const char* to = i == count ? end : begin + size / count * i;
        if (to < from)
            to = from;
        to = static_cast<const char*>(std::memchr(to, '<', static_cast<std::size_t>(end - to)));
        if (to == nullptr)
            to = end;
        stretches.emplace_back(from, to);
        from = to;
    }
    return stretches;
}

std::size_t sumOf(const std::vector<std::size_t>& counts, std::vector<std::size_t>& firsts)
{
    firsts.resize(counts.size());
    std::size_t total = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        firsts[i] = total;
        total += counts[i];
    }
    return total;
}

void putFloat(char*& out, float value) noexcept
{
    std::memcpy(out, &value, sizeof value); // little-endian, as x86-64 and the STL format are
    out += sizeof value;
}

// The configuration part, read by expat: one object, one volume, the metadata of each.
class ConfigReader {
public:
    std::optional<PlateObject> read(std::string_view text)
    {
        std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate("UTF-8"), &XML_ParserFree);
        if (!parser || text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
            return std::nullopt;
        XML_SetUserData(parser.get(), this);
        XML_SetElementHandler(parser.get(), &ConfigReader::start, &ConfigReader::finish);
        XML_SetCharacterDataHandler(parser.get(), &ConfigReader::characters);
        if (XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE) != XML_STATUS_OK || !fits_ ||
            objects_ != 1 || volumes_ != 1 || !named_ || !modelPart_ || !identity_)
            return std::nullopt;
        return std::move(object_);
    }

private:
    static void start(void* self, const XML_Char* name, const XML_Char** attributes)
    {
        static_cast<ConfigReader*>(self)->open(name, attributes);
    }
    static void finish(void* self, const XML_Char*) { --static_cast<ConfigReader*>(self)->depth_; }
    static void characters(void* self, const XML_Char* text, int length)
    {
        // Only the line breaks and indents between elements.
        for (int i = 0; i < length; ++i)
            if (text[i] != ' ' && text[i] != '\n' && text[i] != '\r' && text[i] != '\t')
                static_cast<ConfigReader*>(self)->fits_ = false;
    }

    // The attributes of an element, which must be exactly `names`, each once, in any order.
    template <std::size_t N>
    static bool attributesOf(const XML_Char** attributes, const std::array<std::string_view, N>& names,
                             std::array<std::string_view, N>& values)
    {
        std::array<bool, N> seen{};
        std::size_t found = 0;
        for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
            const auto at = std::find(names.begin(), names.end(), std::string_view(a[0]));
            if (at == names.end())
                return false;
            const auto place = static_cast<std::size_t>(at - names.begin());
            if (seen[place])
                return false;
            seen[place] = true;
            values[place] = a[1];
            ++found;
        }
        return found == N;
    }

    void open(std::string_view element, const XML_Char** attributes)
    {
        ++depth_;
        if (!fits_)
            return;
        if (depth_ == 1) {
            fits_ = element == "config" && attributes[0] == nullptr;
        } else if (depth_ == 2) {
            std::array<std::string_view, 2> values;
            fits_ = element == "object" && ++objects_ == 1 &&
                    attributesOf(attributes, std::array<std::string_view, 2>{"id", "instances_count"}, values) &&
                    values[0] == "1" && values[1] == "1";
        } else if (depth_ == 3 && element == "metadata") {
            std::array<std::string_view, 3> values;
            if (attributesOf(attributes, std::array<std::string_view, 3>{"type", "key", "value"}, values))
                objectSetting(values[0], values[1], values[2]);
            else
                fits_ = false;
        } else if (depth_ == 3 && element == "volume") {
            std::array<std::string_view, 2> values;
            std::uint64_t first = 1, last = 0;
            fits_ = ++volumes_ == 1 &&
                    attributesOf(attributes, std::array<std::string_view, 2>{"firstid", "lastid"}, values) &&
                    whole(values[0], first) && whole(values[1], last) && first == 0;
            object_.triangles = last + 1;
        } else if (depth_ == 4 && element == "metadata") {
            std::array<std::string_view, 3> values;
            fits_ = attributesOf(attributes, std::array<std::string_view, 3>{"type", "key", "value"}, values) &&
                    values[0] == "volume";
            if (!fits_)
                return;
            if (values[1] == "volume_type" && values[2] == "ModelPart" && !modelPart_)
                modelPart_ = true;
            else if (values[1] == "matrix" && values[2] == kIdentity && !identity_)
                identity_ = true;
            else if (values[1] != "name") // the volume's own settings or another kind of part
                fits_ = false;
        } else {
            fits_ = false;
        }
    }

    void objectSetting(std::string_view type, std::string_view key, std::string_view value)
    {
        const bool repeated = key == "name" ? named_
                                            : std::any_of(object_.settings.begin(), object_.settings.end(),
                                                          [key](const auto& setting) { return setting.first == key; });
        if (type != "object" || repeated) {
            fits_ = false;
        } else if (key == "name") {
            named_ = true;
            object_.name = value;
        } else {
            object_.settings.emplace_back(key, value);
        }
    }

    static bool whole(std::string_view text, std::uint64_t& value)
    {
        const auto [last, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        return error == std::errc() && last == text.data() + text.size();
    }

    PlateObject object_;
    int depth_ = 0;
    int objects_ = 0;
    int volumes_ = 0;
    bool fits_ = true;
    bool named_ = false;
    bool modelPart_ = false;
    bool identity_ = false;
};

// A name the core can be given as the STL's file name, which it takes as the object's name.
bool usableFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos && name.size() + 4 <= 255;
}

struct ArchiveDiscard {
    void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveDiscard>;

// The entry's content, or nothing when it cannot be read or is larger than `limit`.
std::optional<Bytes> entryText(zip_t* archive, zip_uint64_t index, std::uint64_t limit)
{
    zip_stat_t stat;
    if (zip_stat_index(archive, index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0 || stat.size > limit)
        return std::nullopt;
    const std::unique_ptr<vellomar::EntryInflater> entry = vellomar::EntryInflater::open(archive, index);
    if (!entry)
        return std::nullopt;
    Bytes text(static_cast<std::size_t>(stat.size));
    std::size_t filled = 0;
    for (;;) {
        char spare = 0;
        const bool full = filled == text.size();
        const std::int64_t read =
            full ? entry->read(&spare, 1) : entry->read(text.data() + filled, text.size() - filled);
        if (read < 0 || (full && read > 0))
            return std::nullopt; // the inflater checks the size at the end; more than recorded is broken
        if (read == 0)
            break;
        filled += static_cast<std::size_t>(read);
    }
    if (filled != text.size())
        return std::nullopt;
    return text;
}

// The entries a package of the application's holds; anything else (a layer-height profile, the
// full configuration of another program) would be lost in an STL.
bool onlyPlateEntries(zip_t* archive)
{
    static constexpr std::array<std::string_view, 5> kKnown = {"[Content_Types].xml", "_rels/.rels", "3D/3dmodel.model",
                                                               "Metadata/Slic3r_PE_model.config", "zip-stderr.log"};
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (name == nullptr)
            return false;
        const std::string_view entry = name;
        if (!entry.empty() && entry.back() == '/')
            continue;
        if (std::find(kKnown.begin(), kKnown.end(), entry) == kKnown.end())
            return false;
    }
    return true;
}

bool writeAll(const std::filesystem::path& path, std::string_view bytes)
{
    const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return false;
    bool written = true;
    while (written && !bytes.empty()) {
        const ssize_t count = write(descriptor, bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR)
            continue;
        written = count > 0;
        if (written)
            bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    written = close(descriptor) == 0 && written;
    if (!written) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    return written;
}

} // namespace

Bytes::Bytes(std::size_t size)
    : data_(new char[std::max<std::size_t>(size, 1)])
    , size_(size)
{
    vellomar::PageAdvice::hugePages(data_.get(), size);
}

std::optional<PlateObject> singleObjectOf(std::string_view configPart) { return ConfigReader().read(configPart); }

std::optional<Bytes> stlOfModelPart(std::string_view modelPart, unsigned threads)
{
    // The part around the lists, for object 1 and its build item alone.
    const char* p = modelPart.data();
    const char* const end = p + modelPart.size();
    if (!(literal(p, end, kHeader) && literal(p, end, kObject) && literal(p, end, "1") && literal(p, end, kObjectRest)))
        return std::nullopt;
    const std::size_t tail = kObjectEnd.size() + kBuild.size() + kItem.size() + 1 + kItemEnd.size() + kEnd.size();
    if (static_cast<std::size_t>(end - p) < tail)
        return std::nullopt;
    const char* const trianglesEnd = end - tail;
    const char* q = trianglesEnd;
    if (!(literal(q, end, kObjectEnd) && literal(q, end, kBuild) && literal(q, end, kItem) && literal(q, end, "1") &&
          literal(q, end, kItemEnd) && literal(q, end, kEnd)))
        return std::nullopt;
    const char* const verticesBegin = p;
    const std::string_view body(verticesBegin, static_cast<std::size_t>(trianglesEnd - verticesBegin));
    const std::size_t split = body.find(kVerticesEnd);
    if (split == std::string_view::npos)
        return std::nullopt;
    const char* const verticesEnd = verticesBegin + split;
    const char* const trianglesBegin = verticesEnd + kVerticesEnd.size();

    vellomar::WorkCrew crew(std::max(1u, threads));
    // The vertices, stretch by stretch, then gathered in order.
    const auto vertexStretches = stretchesOf(verticesBegin, verticesEnd, crew.threads());
    std::vector<std::vector<float>> parsed(vertexStretches.size());
    std::vector<char> vertexFits(vertexStretches.size(), 0);
    crew.run(vertexStretches.size(), [&](std::size_t i) {
        auto [q, stop] = vertexStretches[i];
        std::vector<float>& out = parsed[i];
        out.reserve(static_cast<std::size_t>(stop - q) / 40 * 3 + 3);
        float x = 0, y = 0, z = 0;
        while (q < stop) {
            if (!(literal(q, stop, kVertex) && coordinate(q, stop, x) && literal(q, stop, kY) &&
                  coordinate(q, stop, y) && literal(q, stop, kZ) && coordinate(q, stop, z) &&
                  literal(q, stop, kEmptyEnd)))
                return;
            out.insert(out.end(), {x, y, z});
        }
        vertexFits[i] = 1;
    });
    if (std::find(vertexFits.begin(), vertexFits.end(), 0) != vertexFits.end())
        return std::nullopt;
    std::vector<std::size_t> counts(parsed.size()), firsts;
    for (std::size_t i = 0; i < parsed.size(); ++i)
        counts[i] = parsed[i].size();
    const std::size_t coordinates = sumOf(counts, firsts);
    // Left uninitialised: every coordinate is copied in.
    const std::unique_ptr<float[]> positions(new float[std::max<std::size_t>(coordinates, 1)]);
    vellomar::PageAdvice::hugePages(positions.get(), coordinates * sizeof(float));
    crew.run(parsed.size(), [&](std::size_t i) {
        std::copy(parsed[i].begin(), parsed[i].end(), positions.get() + firsts[i]);
        std::vector<float>().swap(parsed[i]);
    });
    const std::size_t vertexCount = coordinates / 3;

    // The triangles, stretch by stretch; then each stretch's facets at their place in the STL.
    const auto triangleStretches = stretchesOf(trianglesBegin, trianglesEnd, crew.threads());
    std::vector<std::vector<std::uint32_t>> corners(triangleStretches.size());
    std::vector<char> triangleFits(triangleStretches.size(), 0);
    crew.run(triangleStretches.size(), [&](std::size_t i) {
        auto [q, stop] = triangleStretches[i];
        std::vector<std::uint32_t>& out = corners[i];
        out.reserve(static_cast<std::size_t>(stop - q) / 30 * 3 + 3);
        std::uint32_t a = 0, b = 0, c = 0;
        while (q < stop) {
            if (!(literal(q, stop, kTriangle) && index(q, stop, a) && literal(q, stop, kV2) && index(q, stop, b) &&
                  literal(q, stop, kV3) && index(q, stop, c) && literal(q, stop, kEmptyEnd)) ||
                a >= vertexCount || b >= vertexCount || c >= vertexCount)
                return;
            out.insert(out.end(), {a, b, c});
        }
        triangleFits[i] = 1;
    });
    if (std::find(triangleFits.begin(), triangleFits.end(), 0) != triangleFits.end())
        return std::nullopt;
    counts.resize(corners.size());
    for (std::size_t i = 0; i < corners.size(); ++i)
        counts[i] = corners[i].size() / 3;
    const std::size_t triangleCount = sumOf(counts, firsts);
    if (triangleCount == 0 || triangleCount > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;

    Bytes stl(kStlHeader + kFacetBytes * triangleCount);
    const char title[80] = "Vellomar Slicer plate"; // the rest of the header is zeros
    std::memcpy(stl.data(), title, sizeof title);
    const auto count = static_cast<std::uint32_t>(triangleCount);
    std::memcpy(stl.data() + 80, &count, sizeof count);
    crew.run(corners.size(), [&](std::size_t i) {
        char* out = stl.data() + kStlHeader + kFacetBytes * firsts[i];
        const std::vector<std::uint32_t>& list = corners[i];
        for (std::size_t t = 0; t < list.size(); t += 3) {
            const float* a = &positions[std::size_t{list[t]} * 3];
            const float* b = &positions[std::size_t{list[t + 1]} * 3];
            const float* c = &positions[std::size_t{list[t + 2]} * 3];
            const float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
            const float v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
            float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
            const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            for (float& component : n)
                component = length > 0 ? component / length : 0.0f;
            for (const float component : n)
                putFloat(out, component);
            for (const float* corner : {a, b, c})
                for (int k = 0; k < 3; ++k)
                    putFloat(out, corner[k]);
            std::memset(out, 0, 2); // the attribute byte count
            out += 2;
        }
    });
    return stl;
}

PlateStl writePlateStl(const std::filesystem::path& input, const std::filesystem::path& folder,
                       const std::function<bool()>& stopRequested)
{
    PlateStl result;
    const auto stopped = [&] {
        if (!stopRequested || !stopRequested())
            return false;
        result.status = PlateStl::Status::stopped;
        return true;
    };
    int openError = 0;
    const Archive archive(zip_open(input.c_str(), ZIP_RDONLY, &openError));
    if (!archive || !onlyPlateEntries(archive.get()))
        return result;
    const zip_int64_t model = zip_name_locate(archive.get(), "3D/3dmodel.model", ZIP_FL_ENC_RAW);
    const zip_int64_t config = zip_name_locate(archive.get(), "Metadata/Slic3r_PE_model.config", ZIP_FL_ENC_RAW);
    if (model < 0 || config < 0)
        return result;
    const std::optional<Bytes> configText = entryText(archive.get(), static_cast<zip_uint64_t>(config), 1u << 20);
    if (!configText)
        return result;
    std::optional<PlateObject> object = singleObjectOf(configText->view());
    if (!object || !usableFileName(object->name) || stopped())
        return result;

    const std::optional<Bytes> modelText = entryText(archive.get(), static_cast<zip_uint64_t>(model), kLargestPart);
    if (!modelText || stopped())
        return result;
    const std::optional<Bytes> stl = stlOfModelPart(modelText->view(), vellomar::usableCpuCount());
    // The volume spans every triangle, as the application writes it; a part of the mesh left out
    // of it is not the application's.
    if (!stl || (stl->size() - kStlHeader) / kFacetBytes != object->triangles || stopped())
        return result;

    result.path = folder / (object->name + ".stl");
    if (!writeAll(result.path, stl->view())) {
        result.status = PlateStl::Status::failed;
        result.path.clear();
        return result;
    }
    result.status = PlateStl::Status::written;
    result.object = std::move(*object);
    return result;
}

} // namespace quenlo
