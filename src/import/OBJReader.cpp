// The Wavefront OBJ reader (MeshLoader::loadOBJ): "v" and "f" lines only, every face fanned into
// triangles, all groups and objects merged into one mesh.
//
// Large files are parsed in pieces on several threads. A face corner refers to vertices counted
// from the start of the file (or back from the latest vertex), so a piece cannot resolve its
// corners before it knows how many vertices the pieces before it hold. The first piece resolves
// as it goes; the others keep each face's raw corner numbers with the piece-local vertex count,
// and resolve them once the counts are summed. The result equals a sequential parse.

#include "import/MeshLoaderError.h"
#include "import/detail/Budget.h"
#include "import/detail/LineTokens.h"
#include "import/detail/Parallel.h"
#include "import/detail/Readers.h"
#include "model/MappedFile.h"
#include "model/TextScan.h"

#include <algorithm>
#include <cstring>

namespace vellomar::MeshLoader {

namespace {

const char* const kNotOBJ = "not a valid OBJ file";

// Builds the fan (k0, k1, k2), (k0, k2, k3), … from the corners fed to it one by one.
class Fan {
public:
    explicit Fan(std::vector<std::uint32_t>& out)
        : out_(out)
    {
    }
    // True when the corner made a triangle.
    bool add(std::uint32_t corner)
    {
        const bool triangle = kept_ >= 2;
        if (triangle) {
            out_.push_back(first_);
            out_.push_back(previous_);
            out_.push_back(corner);
        } else if (kept_ == 0) {
            first_ = corner;
        }
        previous_ = corner;
        ++kept_;
        return triangle;
    }

private:
    std::vector<std::uint32_t>& out_;
    std::uint32_t first_ = 0;
    std::uint32_t previous_ = 0;
    std::uint64_t kept_ = 0;
};

// A corner number as written (never 0), turned into a vertex index when it names one of the
// `available` vertices read so far.
inline bool resolveCorner(std::int64_t value, std::int64_t available, std::uint32_t& index) noexcept
{
    const std::int64_t resolved = value < 0 ? available + value : value - 1;
    if (resolved < 0 || resolved >= available)
        return false;
    index = static_cast<std::uint32_t>(resolved);
    return true;
}

// The corner number of one face piece ("7", "7/2/3", "7//3", "//3"): the first non-empty segment
// between slashes, as a signed 64-bit decimal. 0 when the corner is dropped whatever the vertex
// count (no segment, not a number, or 0).
inline std::int64_t cornerNumber(std::string_view piece) noexcept
{
    std::size_t start = 0;
    while (start < piece.size() && piece[start] == '/')
        ++start;
    std::size_t stop = start;
    while (stop < piece.size() && piece[stop] != '/')
        ++stop;
    if (stop == start)
        return 0;
    // Plain decimals of up to 18 digits, as face corners are written, are read here; anything else
    // (more digits, stray characters) by the general rule, which gives the same for these.
    const std::string_view number = piece.substr(start, stop - start);
    std::size_t at = number[0] == '-' || number[0] == '+' ? 1 : 0;
    if (number.size() > at && number.size() - at <= 18) {
        std::int64_t value = 0;
        for (; at < number.size() && number[at] >= '0' && number[at] <= '9'; ++at)
            value = value * 10 + (number[at] - '0');
        if (at == number.size())
            return number[0] == '-' ? -value : value;
    }
    std::int64_t value;
    if (!text::parseInt64(number, value))
        return 0;
    return value;
}

struct Piece {
    std::vector<Vec3f> positions;
    std::vector<std::uint32_t> indices;
    // Faces waiting for the vertex count before the piece: [local vertex count, corner count,
    // corner numbers...] per face.
    std::vector<std::int64_t> pending;
    bool overBudget = false; // the piece stopped: the pieces together went past the budget
};

struct StopReading {};

// What one piece adds to the shared budget totals, handed over every kBudgetStride vertices or
// triangles; throws StopReading once the totals are past the budget. A waiting face counts as the
// triangles it would make with every corner kept, an upper bound.
class PieceBudget {
public:
    explicit PieceBudget(detail::BudgetCount& shared)
        : shared_(shared)
    {
    }
    void vertex()
    {
        if (++vertices_ >= detail::kBudgetStride)
            handOver();
    }
    void triangle()
    {
        if (++triangles_ >= detail::kBudgetStride)
            handOver();
    }
    void handOver()
    {
        if (!shared_.add(vertices_, triangles_))
            throw StopReading{};
        vertices_ = triangles_ = 0;
    }

private:
    detail::BudgetCount& shared_;
    std::uint64_t vertices_ = 0, triangles_ = 0;
};

void readLines(std::string_view text, text::Encoding encoding, bool resolveNow, Piece& piece, PieceBudget& budget)
{
    text::forEachLine(text, encoding, [&](std::string_view rawLine) {
        std::string_view line = text::trimSpaces(rawLine, encoding);
        if (line.size() < 2 || line[1] != ' ')
            return;
        const char* p = line.data() + 2;
        const char* const end = line.data() + line.size();
        if (line[0] == 'v') {
            Vec3f v;
            if (text::parseFloat(detail::nextPiece(p, end), v.x) && text::parseFloat(detail::nextPiece(p, end), v.y) &&
                text::parseFloat(detail::nextPiece(p, end), v.z)) {
                piece.positions.push_back(v);
                budget.vertex();
            }
        } else if (line[0] == 'f') {
            const auto available = static_cast<std::int64_t>(piece.positions.size());
            if (resolveNow) {
                Fan fan(piece.indices);
                for (std::string_view corner = detail::nextPiece(p, end); !corner.empty();
                     corner = detail::nextPiece(p, end)) {
                    std::uint32_t index;
                    std::int64_t number = cornerNumber(corner);
                    if (number != 0 && resolveCorner(number, available, index) && fan.add(index))
                        budget.triangle();
                }
                return;
            }
            const std::size_t header = piece.pending.size();
            piece.pending.push_back(available);
            piece.pending.push_back(0);
            for (std::string_view corner = detail::nextPiece(p, end); !corner.empty();
                 corner = detail::nextPiece(p, end))
                if (std::int64_t number = cornerNumber(corner); number != 0) {
                    piece.pending.push_back(number);
                    if (piece.pending.size() - header > 4)
                        budget.triangle(); // the third corner on makes a triangle each
                }
            const std::size_t corners = piece.pending.size() - header - 2;
            if (corners < 3)
                piece.pending.resize(header); // can never make a triangle
            else
                piece.pending[header + 1] = static_cast<std::int64_t>(corners);
        }
    });
}

void readPiece(std::string_view text, text::Encoding encoding, bool resolveNow, Piece& piece,
               detail::BudgetCount& shared)
{
    PieceBudget budget(shared);
    try {
        readLines(text, encoding, resolveNow, piece, budget);
        budget.handOver();
    } catch (const StopReading&) {
        piece.overBudget = true;
    }
}

void resolvePending(Piece& piece, std::int64_t base)
{
    const std::int64_t* p = piece.pending.data();
    const std::int64_t* const end = p + piece.pending.size();
    while (p < end) {
        const std::int64_t available = base + p[0];
        const std::int64_t corners = p[1];
        p += 2;
        Fan fan(piece.indices);
        for (std::int64_t k = 0; k < corners; ++k, ++p) {
            std::uint32_t index;
            if (resolveCorner(*p, available, index))
                fan.add(index);
        }
    }
    std::vector<std::int64_t>().swap(piece.pending);
}

template <class T> std::vector<T> concatenate(std::vector<Piece>& pieces, std::vector<T> Piece::*member)
{
    if (pieces.size() == 1)
        return std::move(pieces[0].*member);
    std::vector<std::size_t> starts(pieces.size() + 1, 0);
    for (std::size_t i = 0; i < pieces.size(); ++i)
        starts[i + 1] = starts[i] + (pieces[i].*member).size();
    std::vector<T> all = detail::largeList(starts.back(), T{});
    detail::forEachPiece(pieces.size(), [&](std::size_t i) {
        auto& part = pieces[i].*member;
        if (!part.empty())
            std::memcpy(all.data() + starts[i], part.data(), part.size() * sizeof(T));
        std::vector<T>().swap(part);
    });
    return all;
}

} // namespace

MeshData parseOBJ(std::string_view data, const Tuning& tuning)
{
    if (data.size() > tuning.budget.maxTextBytes)
        throw MeshLoaderError::tooLarge(MeshLoaderError::Measure::bytes, data.size(), true, tuning.budget.maxTextBytes);
    const unsigned threads = detail::threadCount(tuning.threads);
    // Pieces after the first keep their faces waiting, eight bytes a corner, and the pieces are
    // joined at the end; with two pieces that costs more than the second thread saves, so the text
    // is cut only for three threads or more.
    const std::vector<std::string_view> texts =
        detail::splitAtLineFeeds(data, threads >= 3 ? threads : 1, tuning.minChunkBytes);

    const text::Encoding encoding = detail::encodingOfPieces(texts);

    std::vector<Piece> pieces(texts.size());
    detail::BudgetCount budget(tuning.budget, false);
    // Each piece is read into storage of its own and handed over at the end (pieces side by side in
    // `pieces` would share cache lines between the threads).
    detail::forEachPiece(texts.size(), [&](std::size_t i) {
        // Room for what the piece's text commonly holds (about a vertex per 40 bytes and a corner per
        // 6, about a byte of room per byte of text, within the budget), in huge pages where the
        // system gives them: the lists mostly grow without being copied and fault in 2 MiB at a
        // time. Room that stays unused is address space only.
        Piece piece;
        piece.positions.reserve(std::min<std::uint64_t>(texts[i].size() / 40, tuning.budget.maxVertices));
        piece.indices.reserve(std::min<std::uint64_t>(texts[i].size() / 6, 3 * tuning.budget.maxTriangles));
        PageAdvice::hugePages(piece.positions.data(), piece.positions.capacity() * sizeof(Vec3f));
        PageAdvice::hugePages(piece.indices.data(), piece.indices.capacity() * sizeof(std::uint32_t));
        readPiece(texts[i], encoding, i == 0, piece, budget);
        pieces[i] = std::move(piece);
    });
    if (budget.exceeded()) {
        // One piece counts exactly. Pieces count their waiting faces by an upper bound, so only a
        // parse in one piece can tell whether the model is really too large, and by what.
        if (pieces.size() == 1)
            throw budget.error();
        Tuning one = tuning;
        one.threads = 1;
        return parseOBJ(data, one);
    }

    std::vector<std::int64_t> bases(pieces.size(), 0);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        bases[i] = static_cast<std::int64_t>(total);
        total += pieces[i].positions.size();
    }
    // Indices are 32-bit, so at most 2^32 vertices can be addressed.
    if (total > std::min<std::uint64_t>(tuning.maxVertices, std::uint64_t(1) << 32))
        throw MeshLoaderError::malformed(kNotOBJ);
    detail::forEachPiece(pieces.size(), [&](std::size_t i) {
        if (i != 0)
            resolvePending(pieces[i], bases[i]);
    });

    std::vector<Vec3f> positions = concatenate(pieces, &Piece::positions);
    std::vector<std::uint32_t> indices = concatenate(pieces, &Piece::indices);
    return finish(std::move(positions), std::move(indices));
}

MeshData loadOBJ(const std::filesystem::path& url)
{
    MappedFile file(url);
    file.adviseSequential();
    return readMapped(file, ModelFormat::obj);
}

} // namespace vellomar::MeshLoader
