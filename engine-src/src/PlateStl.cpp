#include "PlateStl.h"

#include "PlateShape.h"

#include "model/ReadAhead.h"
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
#include <system_error>
#include <unistd.h>
#include <zip.h>

namespace quenlo {

namespace {

using namespace shape;

constexpr std::string_view kIdentity = "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1";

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
std::optional<std::string> entryText(zip_t* archive, zip_uint64_t index, std::uint64_t limit)
{
    zip_stat_t stat;
    if (zip_stat_index(archive, index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0 || stat.size > limit)
        return std::nullopt;
    const std::unique_ptr<vellomar::EntryInflater> entry = vellomar::EntryInflater::open(archive, index);
    if (!entry)
        return std::nullopt;
    std::string text(static_cast<std::size_t>(stat.size), '\0');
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

// Pieces of the model part come through a window of this size; a record cut by a piece's end is
// put in front of the next, in room kept for it.
constexpr std::size_t kPieceBytes = std::size_t{4} << 20;
constexpr std::size_t kCarryRoom = 4096;

constexpr std::string_view kVerticesClose = kVerticesEnd.substr(0, 11);
constexpr std::string_view kTrianglesOpen = kVerticesEnd.substr(11);
constexpr std::string_view kTrianglesClose = kObjectEnd.substr(0, 12);
static_assert(kVerticesClose == "</vertices>" && kTrianglesClose == "</triangles>");

// The model part matched as it streams in, a piece at a time, with the facets handed on in order
// as their triangles come: only the vertex table is held whole. A piece's lists are parsed in
// stretches on the crew; a stretch stops at its first record that is not of the list, and the
// first stop in a piece is where the list ends (at its closing tag) or the part leaves the shape.
class StlStream {
public:
    using Sink = std::function<bool(std::string_view)>; // false when the facets cannot be kept

    StlStream(unsigned threads, std::size_t partBytes, Sink sink)
        : crew_(std::max(1u, threads))
        , sink_(std::move(sink))
    {
        std::string tail(kObjectEnd.substr(kTrianglesClose.size()));
        tail.append(kBuild).append(kItem).append("1").append(kItemEnd).append(kEnd);
        tail_ = std::move(tail);
        // At most one vertex in every 40 bytes; the reservation is only touched as it fills. The size
        // is the archive's word for it, so a larger claim only reserves as much as 1 GiB of text.
        positions_.reserve(std::min<std::size_t>(partBytes, std::size_t{1} << 30) / 40 * 3);
    }

    // Matches what it can of [begin, end) and returns how much of it was used; the rest (a record
    // cut by the end) is to be given again in front of the next piece. `last`: nothing follows.
    std::size_t take(const char* begin, const char* end, bool last)
    {
        const char* p = begin;
        while (state_ != State::done && state_ != State::foreign) {
            switch (state_) {
            case State::header:
                if (static_cast<std::size_t>(end - p) < kHeader.size() + kObject.size() + 1 + kObjectRest.size()) {
                    if (last)
                        state_ = State::foreign;
                    return static_cast<std::size_t>(p - begin);
                }
                state_ = literal(p, end, kHeader) && literal(p, end, kObject) && literal(p, end, "1") &&
                                 literal(p, end, kObjectRest)
                             ? State::vertices
                             : State::foreign;
                break;
            case State::vertices:
            case State::triangles: {
                const bool vertices = state_ == State::vertices;
                // Whole records only: up to the last record start, unless the part ends here.
                const char* limit = end;
                if (!last) {
                    const void* start = memrchr(p, '<', static_cast<std::size_t>(end - p));
                    limit = start == nullptr ? p : static_cast<const char*>(start);
                    if (limit == p)
                        return static_cast<std::size_t>(p - begin);
                }
                const char* stop = list(p, limit, vertices);
                if (stop == nullptr || (stop == limit && last)) {
                    state_ = State::foreign; // not of the list, or a list that never closes
                } else if (stop == limit) {
                    return static_cast<std::size_t>(limit - begin);
                } else {
                    p = stop;
                    state_ = !literal(p, end, vertices ? kVerticesClose : kTrianglesClose) ? State::foreign
                             : vertices                                                    ? State::trianglesOpen
                                                                                           : State::tail;
                }
                break;
            }
            case State::trianglesOpen:
                if (static_cast<std::size_t>(end - p) < kTrianglesOpen.size()) {
                    if (last)
                        state_ = State::foreign;
                    return static_cast<std::size_t>(p - begin);
                }
                state_ = literal(p, end, kTrianglesOpen) ? State::triangles : State::foreign;
                break;
            case State::tail:
                if (static_cast<std::size_t>(end - p) > tail_.size()) {
                    state_ = State::foreign;
                } else if (!last) {
                    return static_cast<std::size_t>(p - begin);
                } else {
                    state_ =
                        std::string_view(p, static_cast<std::size_t>(end - p)) == tail_ ? State::done : State::foreign;
                    p = end;
                }
                break;
            case State::done:
            case State::foreign:
                break;
            }
        }
        return static_cast<std::size_t>(p - begin);
    }

    // The whole part matched, with at least one triangle and every facet kept.
    bool complete() const noexcept { return state_ == State::done && triangles_ > 0 && !sinkFailed_; }
    bool sinkFailed() const noexcept { return sinkFailed_; }
    std::uint64_t triangles() const noexcept { return triangles_; }

private:
    enum class State { header, vertices, trianglesOpen, triangles, tail, done, foreign };

    struct Stretch {
        const char* begin = nullptr;
        const char* end = nullptr;
        const char* stop = nullptr; // the first record not of the list, or `end`
        bool badCorner = false;     // stopped at a triangle whose corner names no vertex
        std::vector<float> coordinates;
        std::string facets;
    };

    // Parses the records of [p, limit), all whole, on the crew and takes them in order: vertices
    // into the table, triangles as facets to the sink. Returns where the list stopped (`limit`
    // when every record was of it), or null when the part leaves the shape or a facet is lost.
    const char* list(const char* p, const char* limit, bool vertices)
    {
        const auto cuts = stretchesOf(p, limit, crew_.threads());
        if (stretches_.size() < cuts.size())
            stretches_.resize(cuts.size());
        const std::size_t vertexCount = positions_.size() / 3;
        crew_.run(cuts.size(), [&](std::size_t i) {
            Stretch& stretch = stretches_[i];
            stretch.begin = cuts[i].first;
            stretch.end = cuts[i].second;
            stretch.badCorner = false;
            if (vertices)
                parseVertices(stretch);
            else
                parseTriangles(stretch, vertexCount);
        });
        for (std::size_t i = 0; i < cuts.size(); ++i) {
            const Stretch& stretch = stretches_[i];
            if (vertices) {
                positions_.insert(positions_.end(), stretch.coordinates.begin(), stretch.coordinates.end());
            } else if (stretch.badCorner) {
                return nullptr;
            } else if (!stretch.facets.empty()) {
                if (!sink_(stretch.facets)) {
                    sinkFailed_ = true;
                    return nullptr;
                }
                triangles_ += stretch.facets.size() / kFacetBytes;
            }
            if (stretch.stop != stretch.end)
                return stretch.stop;
        }
        return limit;
    }

    static void parseVertices(Stretch& stretch)
    {
        stretch.coordinates.clear();
        const char* q = stretch.begin;
        float x = 0, y = 0, z = 0;
        while (q < stretch.end) {
            const char* const record = q;
            if (!(literal(q, stretch.end, kVertex) && coordinate(q, stretch.end, x) && literal(q, stretch.end, kY) &&
                  coordinate(q, stretch.end, y) && literal(q, stretch.end, kZ) && coordinate(q, stretch.end, z) &&
                  literal(q, stretch.end, kEmptyEnd))) {
                stretch.stop = record;
                return;
            }
            stretch.coordinates.insert(stretch.coordinates.end(), {x, y, z});
        }
        stretch.stop = stretch.end;
    }

    void parseTriangles(Stretch& stretch, std::size_t vertexCount) const
    {
        stretch.facets.clear();
        const char* q = stretch.begin;
        std::uint32_t corners[3] = {0, 0, 0};
        while (q < stretch.end) {
            const char* const record = q;
            if (!(literal(q, stretch.end, kTriangle) && index(q, stretch.end, corners[0]) &&
                  literal(q, stretch.end, kV2) && index(q, stretch.end, corners[1]) && literal(q, stretch.end, kV3) &&
                  index(q, stretch.end, corners[2]) && literal(q, stretch.end, kEmptyEnd))) {
                stretch.stop = record;
                return;
            }
            if (corners[0] >= vertexCount || corners[1] >= vertexCount || corners[2] >= vertexCount) {
                stretch.stop = record;
                stretch.badCorner = true;
                return;
            }
            appendFacet(stretch.facets, corners);
        }
        stretch.stop = stretch.end;
    }

    // The facet of the triangle with these corners: its unit normal, its corners, a zero
    // attribute count.
    void appendFacet(std::string& out, const std::uint32_t (&corners)[3]) const
    {
        const float* a = &positions_[std::size_t{corners[0]} * 3];
        const float* b = &positions_[std::size_t{corners[1]} * 3];
        const float* c = &positions_[std::size_t{corners[2]} * 3];
        const float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const float v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (float& component : n)
            component = length > 0 ? component / length : 0.0f;
        const std::size_t at = out.size();
        out.resize(at + kFacetBytes);
        char* to = out.data() + at;
        for (const float component : n)
            putFloat(to, component);
        for (const float* corner : {a, b, c})
            for (int k = 0; k < 3; ++k)
                putFloat(to, corner[k]);
        std::memset(to, 0, 2);
    }

    vellomar::WorkCrew crew_;
    Sink sink_;
    std::string tail_; // what follows the triangles' closing tag
    std::vector<float> positions_;
    std::vector<Stretch> stretches_;
    std::uint64_t triangles_ = 0;
    State state_ = State::header;
    bool sinkFailed_ = false;
};

// The binary STL header: a title, and the facet count.
std::string stlHeader(std::uint32_t facets)
{
    std::string header(kStlHeader, '\0');
    const std::string_view title = "Vellomar Slicer plate";
    std::memcpy(header.data(), title.data(), title.size());
    std::memcpy(header.data() + 80, &facets, sizeof facets);
    return header;
}

bool writeAll(int descriptor, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t count = write(descriptor, bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

} // namespace

std::optional<PlateObject> singleObjectOf(std::string_view configPart) { return ConfigReader().read(configPart); }

std::optional<std::string> stlOfModelPart(std::string_view modelPart, unsigned threads, std::size_t pieceBytes)
{
    std::string facets;
    StlStream stream(threads, modelPart.size(), [&facets](std::string_view more) {
        facets.append(more);
        return true;
    });
    // The part in pieces, each with what the last one left over in front of it.
    const std::size_t piece = pieceBytes == 0 ? std::max<std::size_t>(modelPart.size(), 1) : pieceBytes;
    std::string window;
    for (std::size_t at = 0;;) {
        const std::size_t size = std::min(piece, modelPart.size() - at);
        window.append(modelPart.substr(at, size));
        at += size;
        const bool last = at == modelPart.size();
        const std::size_t used = stream.take(window.data(), window.data() + window.size(), last);
        window.erase(0, used);
        if (last || window.size() > kCarryRoom)
            break;
    }
    if (!stream.complete() || stream.triangles() > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return stlHeader(static_cast<std::uint32_t>(stream.triangles())) + facets;
}

PlateStl writePlateStl(const std::filesystem::path& input, const std::filesystem::path& folder,
                       const std::function<bool()>& stopRequested)
{
    PlateStl result;
    const auto stopped = [&] { return stopRequested && stopRequested(); };
    int openError = 0;
    const Archive archive(zip_open(input.c_str(), ZIP_RDONLY, &openError));
    if (!archive || !onlyPlateEntries(archive.get()))
        return result;
    const zip_int64_t model = zip_name_locate(archive.get(), "3D/3dmodel.model", ZIP_FL_ENC_RAW);
    const zip_int64_t config = zip_name_locate(archive.get(), "Metadata/Slic3r_PE_model.config", ZIP_FL_ENC_RAW);
    zip_stat_t modelStat;
    if (model < 0 || config < 0 ||
        zip_stat_index(archive.get(), static_cast<zip_uint64_t>(model), 0, &modelStat) != 0 ||
        (modelStat.valid & ZIP_STAT_SIZE) == 0)
        return result;
    const std::optional<std::string> configText = entryText(archive.get(), static_cast<zip_uint64_t>(config), 1u << 20);
    if (!configText)
        return result;
    std::optional<PlateObject> object = singleObjectOf(*configText);
    if (!object || !usableFileName(object->name) || object->triangles > std::numeric_limits<std::uint32_t>::max())
        return result;
    if (stopped()) {
        result.status = PlateStl::Status::stopped;
        return result;
    }
    const std::unique_ptr<vellomar::EntryInflater> entry =
        vellomar::EntryInflater::open(archive.get(), static_cast<zip_uint64_t>(model));
    if (!entry)
        return result;

    // The STL is written as its facets come, the count in its header once they are all there.
    const std::filesystem::path path = folder / (object->name + ".stl");
    const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        result.status = PlateStl::Status::failed;
        return result;
    }
    bool readFailed = false;
    bool written = writeAll(descriptor, stlHeader(0));
    StlStream stream(vellomar::usableCpuCount(), static_cast<std::size_t>(modelStat.size),
                     [descriptor](std::string_view facets) { return writeAll(descriptor, facets); });
    try {
        vellomar::ReadAhead pieces(
            [&entry](char* into, std::size_t size) { return entry->read(into, size); },
            vellomar::ReadAhead::Shape{
                .pieceBytes = kPieceBytes, .pieces = 3, .roomBefore = kCarryRoom, .fillPieces = true});
        std::string carry;
        while (written) {
            const std::optional<vellomar::ReadAhead::Piece> piece = pieces.next();
            if (!piece || piece->failed) {
                readFailed = true;
                break;
            }
            char* const begin = piece->data - carry.size();
            std::copy(carry.begin(), carry.end(), begin);
            const char* const end = piece->data + piece->size;
            const std::size_t used = stream.take(begin, end, piece->last);
            carry.assign(begin + used, static_cast<std::size_t>(end - (begin + used)));
            pieces.release(piece->slot);
            if (piece->last || carry.size() > kCarryRoom || stopped())
                break;
        }
    } catch (const std::system_error&) {
        readFailed = true; // no thread to read on
    }
    // The volume spans every triangle, as the application writes it; a part of the mesh left out
    // of it is not the application's.
    const bool whole = written && !readFailed && stream.complete() && stream.triangles() == object->triangles;
    const bool kept = whole && pwrite(descriptor, stlHeader(static_cast<std::uint32_t>(stream.triangles())).data(),
                                      kStlHeader, 0) == static_cast<ssize_t>(kStlHeader);
    if (close(descriptor) != 0 || !kept) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        result.status = stopped()                                    ? PlateStl::Status::stopped
                        : readFailed || stream.sinkFailed() || whole ? PlateStl::Status::failed
                                                                     : PlateStl::Status::unsuitable;
        return result;
    }
    result.status = PlateStl::Status::written;
    result.path = path;
    result.object = std::move(*object);
    return result;
}

} // namespace quenlo
