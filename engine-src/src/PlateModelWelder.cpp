#include "PlateModelWelder.h"

#include "PlateShape.h"

#include "model/UsableCpus.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

namespace quenlo {

namespace {

using namespace shape;

// No record of the shape is longer: a vertex of three 316-character coordinates is 980 bytes.
constexpr std::size_t kLongestRecord = 1024;
// A run of records is shared out when it is at least this long, in stretches of at least the
// second length, a few stretches a thread so that a slow one evens out.
constexpr std::size_t kSharedRun = 1u << 16;
constexpr std::size_t kStretchBytes = 1u << 14;
constexpr std::size_t kStretchesPerThread = 4;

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

// A vertex record at `p`, with the places of its coordinates inside it.
bool vertexRecord(const char*& p, const char* end, TextSpan& x, TextSpan& y, TextSpan& z) noexcept
{
    const char* const record = p;
    return literal(p, end, kVertex) && coordinate(p, end, x, record) && literal(p, end, kY) &&
           coordinate(p, end, y, record) && literal(p, end, kZ) && coordinate(p, end, z, record) &&
           literal(p, end, kEmptyEnd);
}

// A triangle record at `p`, written to `out` with its corners remapped once all of it matched.
bool triangle(const char*& p, const char* end, const std::vector<std::uint32_t>& remap, std::string& out)
{
    std::string_view a, b, c;
    if (!literal(p, end, kTriangle) || !corner(p, end, a) || !literal(p, end, kV2) || !corner(p, end, b) ||
        !literal(p, end, kV3) || !corner(p, end, c) || !literal(p, end, kEmptyEnd))
        return false;
    out.append(kTriangle);
    writeCorner(out, a, remap);
    out.append(kV2);
    writeCorner(out, b, remap);
    out.append(kV3);
    writeCorner(out, c, remap);
    out.append(kEmptyEnd);
    return true;
}

} // namespace

PlateModelWelder::PlateModelWelder()
    : PlateModelWelder(vellomar::usableCpuCount())
{
}

PlateModelWelder::PlateModelWelder(unsigned threads)
    : crew_(threads)
    , tables_(crew_.threads())
    , weldedOf_(crew_.threads())
{
}

bool PlateModelWelder::parse(std::string_view text, bool last, std::string& output)
{
    if (state_ == State::foreign)
        return false;
    const char* begin = text.data();
    const char* const end = begin + text.size();
    if (!carry_.empty()) {
        // The record cut by the previous piece's end is matched on a copy of it and the start of
        // this piece; the rest of the piece is matched where it lies.
        const std::size_t head = std::min(text.size(), 2 * kLongestRecord);
        joined_.assign(carry_);
        joined_.append(text.data(), head);
        if (head == text.size()) {
            const char* const joinedEnd = joined_.data() + joined_.size();
            const char* const stopped = match(joined_.data(), joinedEnd, last, output);
            return finish(stopped, joinedEnd, last);
        }
        const char* const stopped = match(joined_.data(), joined_.data() + joined_.size(), false, output);
        if (state_ == State::foreign)
            return false;
        // At least the longest record's length from the copy's end, so past the carry.
        begin += (stopped - joined_.data()) - static_cast<std::ptrdiff_t>(carry_.size());
    }
    return finish(match(begin, end, last, output), end, last);
}

bool PlateModelWelder::finish(const char* stopped, const char* end, bool last)
{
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
    const char* plainUntil = p; // records before this are matched one by one
    while (p < end && (last || static_cast<std::size_t>(end - p) >= kLongestRecord)) {
        if ((state_ == State::vertices || state_ == State::triangles) && p >= plainUntil && crew_.threads() > 1) {
            const char* const run = matchRun(p, end, last, plainUntil, out);
            if (run != p) {
                p = run;
                continue;
            }
        }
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
                for (std::size_t table = 0; table < tables_.size(); ++table) {
                    tables_[table].clear();
                    weldedOf_[table].clear();
                }
                welded_ = 0;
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
            if (TextSpan x, y, z; vertexRecord(p, end, x, y, z)) {
                const std::string_view element(record, static_cast<std::size_t>(p - record));
                const std::uint64_t hash = VertexWelder::hash(element, x, y, z);
                const auto table = static_cast<std::uint32_t>(tableOf(hash));
                tables_[table].prefetch(hash);
                if (pendingCount_ == kLookAhead)
                    fileAll(out);
                pending_[pendingCount_++] = {record, static_cast<std::uint32_t>(element.size()), x, y, z, table, hash};
                continue;
            }
            p = record;
            if (!literal(p, end, kVerticesEnd))
                break;
            fileAll(out);
            verticesWritten_ += welded_;
            out.append(kVerticesEnd);
            state_ = State::triangles;
            continue;
        case State::triangles:
            if (triangle(p, end, remap_, out))
                continue;
            p = record;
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
        state_ = State::foreign;
        return record;
    }
    fileAll(out);
    return p;
}

std::uint32_t PlateModelWelder::weldedIndex(const Pending& vertex, std::uint32_t number, std::string& out)
{
    std::vector<std::uint32_t>& welded = weldedOf_[vertex.table];
    if (number == welded.size()) {
        welded.push_back(welded_++);
        out.append(vertex.element, vertex.length);
    }
    return welded[number];
}

void PlateModelWelder::fileAll(std::string& out)
{
    for (std::size_t i = 0; i < pendingCount_; ++i) {
        // By now the table has had time to bring in the place of the vertex a few ahead.
        if (i + kLookAhead / 4 < pendingCount_) {
            const Pending& ahead = pending_[i + kLookAhead / 4];
            tables_[ahead.table].prefetchMatch(ahead.hash);
        }
        const Pending& vertex = pending_[i];
        const std::uint32_t number = tables_[vertex.table].add(std::string_view(vertex.element, vertex.length),
                                                               vertex.x, vertex.y, vertex.z, vertex.hash);
        remap_.push_back(weldedIndex(vertex, number, out));
    }
    verticesRead_ += pendingCount_;
    pendingCount_ = 0;
}

const char* PlateModelWelder::matchRun(const char* p, const char* end, bool last, const char*& plainUntil,
                                       std::string& out)
{
    // The run takes the records that start before the first one that may not be all in hand. Where
    // the list ends is found by matching: each stretch stops at its first record that is not of the
    // list, and the run ends at the first stop.
    const bool vertices = state_ == State::vertices;
    const std::string_view record = vertices ? kVertex : kTriangle;
    const char* const limit = last ? end : end - kLongestRecord;
    const char* const runEnd =
        last ? end : static_cast<const char*>(std::memchr(limit, '<', static_cast<std::size_t>(end - limit)));
    // Not worth sharing out unless the list runs on for a while: the record a shared run's length
    // on is of the list (a guess that keeps a small mesh's list from waking the crew).
    const char* const probe =
        runEnd != nullptr && static_cast<std::size_t>(runEnd - p) >= kSharedRun
            ? static_cast<const char*>(std::memchr(p + kSharedRun - kLongestRecord, '<', kLongestRecord))
            : nullptr;
    if (probe == nullptr || probe >= runEnd || static_cast<std::size_t>(runEnd - probe) < record.size() ||
        std::memcmp(probe, record.data(), record.size()) != 0) {
        plainUntil = probe != nullptr && probe > p ? probe : end;
        return p;
    }

    const std::size_t length = static_cast<std::size_t>(runEnd - p);
    const std::size_t count =
        std::clamp<std::size_t>(length / kStretchBytes, 1, std::size_t(crew_.threads()) * kStretchesPerThread);
    stretches_.resize(count);
    const char* begin = p;
    for (std::size_t i = 0; i < count; ++i) {
        const char* const nominal = std::max(begin, p + length * (i + 1) / count);
        const char* const next =
            i + 1 == count
                ? runEnd
                : static_cast<const char*>(std::memchr(nominal, '<', static_cast<std::size_t>(runEnd - nominal)));
        stretches_[i].begin = begin;
        stretches_[i].end = next != nullptr ? next : runEnd;
        begin = stretches_[i].end;
    }

    if (vertices) {
        const std::size_t tables = tables_.size();
        crew_.run(count, [this, tables](std::size_t i) {
            Stretch& stretch = stretches_[i];
            stretch.vertices.clear();
            stretch.byTable.resize(tables);
            for (TableShare& share : stretch.byTable)
                share.vertices.clear();
            const char* q = stretch.begin;
            while (q < stretch.end) {
                const char* const record = q;
                Pending vertex;
                if (!vertexRecord(q, stretch.end, vertex.x, vertex.y, vertex.z)) {
                    q = record;
                    break;
                }
                vertex.element = record;
                vertex.length = static_cast<std::uint32_t>(q - record);
                vertex.hash = VertexWelder::hash(std::string_view(record, vertex.length), vertex.x, vertex.y, vertex.z);
                vertex.table = static_cast<std::uint32_t>(tableOf(vertex.hash));
                stretch.byTable[vertex.table].vertices.push_back(static_cast<std::uint32_t>(stretch.vertices.size()));
                stretch.vertices.push_back(vertex);
            }
            stretch.stop = q;
        });
    } else {
        crew_.run(count, [this](std::size_t i) {
            Stretch& stretch = stretches_[i];
            stretch.text.clear();
            const char* q = stretch.begin;
            while (q < stretch.end) {
                const char* const record = q;
                if (!triangle(q, stretch.end, remap_, stretch.text)) {
                    q = record;
                    break;
                }
            }
            stretch.stop = q;
        });
    }
    // The stretches up to the first that stopped short; the records from its stop on are matched
    // one by one (and are the list's end, or foreign).
    std::size_t taken = 0;
    while (taken < count && stretches_[taken].stop == stretches_[taken].end)
        ++taken;
    const char* const stop = taken < count ? stretches_[taken].stop : runEnd;
    if (taken < count && stretches_[taken].stop != stretches_[taken].begin)
        ++taken; // its records before the stop are the run's last
    if (vertices) {
        // The vertices matched one by one before the run come first.
        fileAll(out);
        fileRun(taken, out);
    } else {
        for (std::size_t i = 0; i < taken; ++i)
            out.append(stretches_[i].text);
    }
    if (stop == p)
        plainUntil = p + 1;
    return stop;
}

void PlateModelWelder::fileRun(std::size_t stretches, std::string& out)
{
    // Each table files its vertices of the run in their order, all tables at once.
    crew_.run(tables_.size(), [this, stretches](std::size_t table) {
        VertexWelder& welder = tables_[table];
        for (std::size_t s = 0; s < stretches; ++s) {
            Stretch& stretch = stretches_[s];
            TableShare& share = stretch.byTable[table];
            share.firstNew = welder.size();
            share.numbers.resize(share.vertices.size());
            const std::vector<std::uint32_t>& mine = share.vertices;
            for (std::size_t i = 0; i < mine.size(); ++i) {
                if (i + kLookAhead < mine.size())
                    welder.prefetch(stretch.vertices[mine[i + kLookAhead]].hash);
                if (i + kLookAhead / 4 < mine.size())
                    welder.prefetchMatch(stretch.vertices[mine[i + kLookAhead / 4]].hash);
                const Pending& vertex = stretch.vertices[mine[i]];
                share.numbers[i] = welder.add(std::string_view(vertex.element, vertex.length), vertex.x, vertex.y,
                                              vertex.z, vertex.hash);
            }
        }
    });

    // Where each stretch's new vertices go in the welded list, and its vertices in remap_.
    std::uint32_t welded = welded_;
    std::size_t read = remap_.size();
    for (std::size_t s = 0; s < stretches; ++s) {
        Stretch& stretch = stretches_[s];
        stretch.firstWelded = welded;
        stretch.firstRemap = read;
        for (std::size_t table = 0; table < tables_.size(); ++table) {
            const std::uint32_t next =
                s + 1 < stretches ? stretches_[s + 1].byTable[table].firstNew : tables_[table].size();
            welded += next - stretch.byTable[table].firstNew;
        }
        read += stretch.vertices.size();
    }
    for (std::size_t table = 0; table < tables_.size(); ++table)
        weldedOf_[table].resize(tables_[table].size());
    remap_.resize(read);

    // A table's numbers for a stretch's vertices come in the order of the stretch: the first time
    // a number from firstNew on comes, its vertex is new.
    const auto walk = [this](Stretch& stretch, const auto& visit) {
        stretch.cursors.assign(tables_.size(), 0);
        for (std::size_t i = 0; i < stretch.vertices.size(); ++i) {
            const Pending& vertex = stretch.vertices[i];
            const std::uint32_t number = stretch.byTable[vertex.table].numbers[stretch.cursors[vertex.table]++];
            visit(i, vertex, number);
        }
    };
    crew_.run(stretches, [&](std::size_t s) {
        Stretch& stretch = stretches_[s];
        stretch.text.clear();
        std::uint32_t next = stretch.firstWelded;
        std::vector<std::uint32_t> newSeen(tables_.size(), 0);
        walk(stretch, [&](std::size_t, const Pending& vertex, std::uint32_t number) {
            if (number != stretch.byTable[vertex.table].firstNew + newSeen[vertex.table])
                return;
            ++newSeen[vertex.table];
            weldedOf_[vertex.table][number] = next++;
            stretch.text.append(vertex.element, vertex.length);
        });
    });
    crew_.run(stretches, [&](std::size_t s) {
        Stretch& stretch = stretches_[s];
        walk(stretch, [&](std::size_t i, const Pending& vertex, std::uint32_t number) {
            remap_[stretch.firstRemap + i] = weldedOf_[vertex.table][number];
        });
    });
    for (std::size_t s = 0; s < stretches; ++s) {
        out.append(stretches_[s].text);
        verticesRead_ += stretches_[s].vertices.size();
    }
    welded_ = welded;
}

} // namespace quenlo
