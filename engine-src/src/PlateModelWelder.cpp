#include "PlateModelWelder.h"

#include <charconv>
#include <cstring>
#include <limits>

namespace quenlo {

namespace {

constexpr std::string_view kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                     "<model unit=\"millimeter\" xml:lang=\"en-US\" "
                                     "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">\n"
                                     "<metadata name=\"Application\">Vellomar Slicer</metadata>\n"
                                     "<resources>\n";
constexpr std::string_view kObject = "<object id=\"";
constexpr std::string_view kObjectRest = "\" type=\"model\"><mesh><vertices>\n";
constexpr std::string_view kVertex = "<vertex x=\"";
constexpr std::string_view kY = "\" y=\"";
constexpr std::string_view kZ = "\" z=\"";
constexpr std::string_view kEmptyEnd = "\"/>";
constexpr std::string_view kVerticesEnd = "</vertices><triangles>\n";
constexpr std::string_view kTriangle = "<triangle v1=\"";
constexpr std::string_view kV2 = "\" v2=\"";
constexpr std::string_view kV3 = "\" v3=\"";
constexpr std::string_view kObjectEnd = "</triangles></mesh></object>\n";
constexpr std::string_view kBuild = "</resources>\n<build>\n";
constexpr std::string_view kItem = "<item objectid=\"";
constexpr std::string_view kItemEnd = "\"/>\n";
constexpr std::string_view kEnd = "</build>\n</model>\n";

// No record of the shape is longer: a vertex of three 316-character coordinates is 980 bytes.
constexpr std::size_t kLongestRecord = 1024;

bool literal(const char*& p, const char* end, std::string_view text) noexcept
{
    if (static_cast<std::size_t>(end - p) < text.size() || std::memcmp(p, text.data(), text.size()) != 0)
        return false;
    p += text.size();
    return true;
}

bool digits(const char*& p, const char* end) noexcept
{
    const char* start = p;
    while (p < end && *p >= '0' && *p <= '9')
        ++p;
    return p != start;
}

// A coordinate as the package writer prints it: an optional minus, digits, a point, five digits.
bool coordinate(const char*& p, const char* end, TextSpan& span, const char* element) noexcept
{
    const char* start = p;
    if (p < end && *p == '-')
        ++p;
    if (!digits(p, end) || p == end || *p != '.')
        return false;
    ++p;
    const char* decimals = p;
    if (!digits(p, end) || p - decimals != 5)
        return false;
    span = {static_cast<std::uint32_t>(start - element), static_cast<std::uint32_t>(p - start)};
    return true;
}

// A triangle corner: its digits as written, and its value when it is a 32-bit number.
bool corner(const char*& p, const char* end, std::string_view& text) noexcept
{
    const char* start = p;
    if (!digits(p, end))
        return false;
    text = std::string_view(start, static_cast<std::size_t>(p - start));
    return true;
}

// The corner remapped onto the welded list, as ModelWelder writes it: an index below the vertices
// read in the mesh becomes its welded index, anything else is kept as it was.
void writeCorner(std::string& out, std::string_view text, const std::vector<std::uint32_t>& remap)
{
    std::uint64_t value = 0;
    bool fits = true;
    for (const char c : text) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) {
            fits = false;
            break;
        }
    }
    if (!fits || value >= remap.size()) {
        out.append(text);
        return;
    }
    char buffer[16];
    const auto [last, error] = std::to_chars(buffer, buffer + sizeof buffer, remap[value]);
    (void)error; // 16 bytes hold every 32-bit number
    out.append(buffer, last);
}

} // namespace

bool PlateModelWelder::parse(std::string_view text, bool last, std::string& output)
{
    if (state_ == State::foreign)
        return false;
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (!carry_.empty()) {
        joined_.assign(carry_);
        joined_.append(text);
        begin = joined_.data();
        end = begin + joined_.size();
    }
    const char* stopped = match(begin, end, last, output);
    if (state_ == State::foreign)
        return false;
    if (last && (stopped != end || state_ != State::done)) {
        state_ = State::foreign;
        return false;
    }
    carry_.assign(stopped, end);
    return true;
}

const char* PlateModelWelder::match(const char* p, const char* end, bool last, std::string& out)
{
    // A record is matched only with all of it in hand: at least the longest record's length, or
    // the rest of the part.
    while (p < end && (last || static_cast<std::size_t>(end - p) >= kLongestRecord)) {
        const char* const record = p;
        switch (state_) {
        case State::header:
            if (!literal(p, end, kHeader))
                break;
            out.append(kHeader);
            state_ = State::objects;
            continue;
        case State::objects:
            if (literal(p, end, kObject)) {
                if (!digits(p, end) || !literal(p, end, kObjectRest))
                    break;
                out.append(record, p);
                welder_.clear();
                remap_.clear();
                state_ = State::vertices;
                continue;
            }
            if (!literal(p, end, kBuild))
                break;
            out.append(kBuild);
            state_ = State::items;
            continue;
        case State::vertices:
            if (literal(p, end, kVertex)) {
                TextSpan x, y, z;
                if (!coordinate(p, end, x, record) || !literal(p, end, kY) || !coordinate(p, end, y, record) ||
                    !literal(p, end, kZ) || !coordinate(p, end, z, record) || !literal(p, end, kEmptyEnd))
                    break;
                const std::string_view element(record, static_cast<std::size_t>(p - record));
                const std::uint64_t hash = welder_.hash(element, x, y, z);
                welder_.prefetch(hash);
                if (pendingCount_ == kLookAhead)
                    fileAll();
                pending_[pendingCount_++] = {record, static_cast<std::uint32_t>(element.size()), x, y, z, hash};
                continue;
            }
            if (!literal(p, end, kVerticesEnd))
                break;
            fileAll();
            out.append(welder_.elementsFrom(0));
            verticesWritten_ += welder_.size();
            out.append(kVerticesEnd);
            state_ = State::triangles;
            continue;
        case State::triangles:
            if (literal(p, end, kTriangle)) {
                std::string_view a, b, c;
                if (!corner(p, end, a) || !literal(p, end, kV2) || !corner(p, end, b) || !literal(p, end, kV3) ||
                    !corner(p, end, c) || !literal(p, end, kEmptyEnd))
                    break;
                out.append(kTriangle);
                writeCorner(out, a, remap_);
                out.append(kV2);
                writeCorner(out, b, remap_);
                out.append(kV3);
                writeCorner(out, c, remap_);
                out.append(kEmptyEnd);
                continue;
            }
            if (!literal(p, end, kObjectEnd))
                break;
            out.append(kObjectEnd);
            state_ = State::objects;
            continue;
        case State::items:
            if (literal(p, end, kItem)) {
                if (!digits(p, end) || !literal(p, end, kItemEnd))
                    break;
                out.append(record, p);
                continue;
            }
            if (!literal(p, end, kEnd))
                break;
            out.append(kEnd);
            state_ = State::done;
            continue;
        case State::done:
        case State::foreign:
            break;
        }
        fileAll();
        state_ = State::foreign;
        return record;
    }
    fileAll();
    return p;
}

void PlateModelWelder::fileAll()
{
    for (std::size_t i = 0; i < pendingCount_; ++i) {
        // By now the table has had time to bring in the place of the vertex a few ahead.
        if (i + kLookAhead / 4 < pendingCount_)
            welder_.prefetchMatch(pending_[i + kLookAhead / 4].hash);
        const Pending& vertex = pending_[i];
        remap_.push_back(
            welder_.add(std::string_view(vertex.element, vertex.length), vertex.x, vertex.y, vertex.z, vertex.hash));
        ++verticesRead_;
    }
    pendingCount_ = 0;
}

} // namespace quenlo
