#pragma once
// Welds the model part of a plate package the application wrote, an order of magnitude faster
// than ModelWelder.
//
// The application's package writer gives its model part one fixed shape: a fixed header, then per
// object `<object id="N" type="model"><mesh><vertices>` and a line feed, its vertices as
// `<vertex x="X" y="Y" z="Z"/>` with every coordinate a plain decimal of five places, a line of
// `</vertices><triangles>`, its triangles as `<triangle v1="A" v2="B" v3="C"/>`, a line of
// `</triangles></mesh></object>`; then the build items and a fixed end. That shape is a small
// subset of well-formed XML, and ModelWelder writes such a part back as it was, with only the
// vertex lists welded and the triangle indices remapped. This welder matches the shape byte by
// byte instead of parsing XML, and writes exactly the bytes ModelWelder would. A part that departs
// from the shape anywhere is foreign: parse() returns false, and the caller welds it with
// ModelWelder from its start.
//
// Long runs of vertices or triangles in hand are matched on several threads: the run is cut into
// stretches at record starts ('<' begins every record and appears nowhere inside one), each
// stretch matched (and its vertices hashed, its triangles written) on its own, and the vertices
// then filed in order on the calling thread, so the output is the same bytes whatever the threads.

#include "VertexWelder.h"
#include "model/WorkCrew.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quenlo {

class PlateModelWelder {
public:
    // `threads` counts the calling thread; the default is the CPUs the process may use.
    PlateModelWelder();
    explicit PlateModelWelder(unsigned threads);

    // Matches the next piece of the part and appends its welded text to `output`; `last` marks the
    // end of the part. False once the part is foreign (then for every later call).
    bool parse(std::string_view text, bool last, std::string& output);

    std::uint64_t verticesRead() const noexcept { return verticesRead_; }
    std::uint64_t verticesWritten() const noexcept { return verticesWritten_; }

private:
    enum class State { header, objects, vertices, triangles, items, done, foreign };

    // Matches records from `p`; returns where matching stopped (at a record that may continue in
    // the next piece, unless `last`). Sets state_ to foreign on a mismatch.
    const char* match(const char* p, const char* end, bool last, std::string& out);
    // The end of parse(): the state after matching stopped at `stopped`, and what is carried.
    bool finish(const char* stopped, const char* end, bool last);

    // Vertices matched but not yet filed: the welder looks a few ahead so that the table's memory
    // is on its way while the vertices before them are filed. They point into the text in hand,
    // so they are filed before match() returns.
    struct Pending {
        const char* element;
        std::uint32_t length;
        TextSpan x, y, z;
        std::uint32_t table; // tableOf(hash)
        std::uint64_t hash;
    };
    static constexpr std::size_t kLookAhead = 16;

    // The vertices are filed in as many tables as the welder has threads, each vertex by its hash,
    // so that a run's vertices can be filed on all threads at once. A table numbers its vertices in
    // the order they first came; weldedOf_ gives each its index in the welded list, handed out in
    // the order the vertices first came in the mesh.
    std::size_t tableOf(std::uint64_t hash) const noexcept
    {
        return static_cast<std::size_t>(((hash >> 32) * tables_.size()) >> 32);
    }
    // The vertex's index in the welded list, from its number in its table; a vertex new to the
    // mesh is appended to `out`.
    std::uint32_t weldedIndex(const Pending& vertex, std::uint32_t number, std::string& out);
    void fileAll(std::string& out);

    // A run of whole records of the current list from `p`, matched on the crew and written to
    // `out`, when the list looks long enough to share out: returns where the run ends (at the
    // first record that is not of the list, or that may not be all in hand). Otherwise returns `p`
    // and sets `plainUntil` past the records to match one by one before trying again.
    const char* matchRun(const char* p, const char* end, bool last, const char*& plainUntil, std::string& out);

    // What a stretch of a run gave one table: the stretch's vertices that went to the table, in
    // order, their numbers in it, and the first number the table gave in this stretch (the
    // numbers from it on are of vertices that came first in this stretch).
    struct TableShare {
        std::vector<std::uint32_t> vertices;
        std::vector<std::uint32_t> numbers;
        std::uint32_t firstNew = 0;
    };
    // One stretch of a run: its text and what matching it gave.
    struct Stretch {
        const char* begin = nullptr;
        const char* end = nullptr;
        const char* stop = nullptr; // the first record not of the list, or `end`
        std::vector<Pending> vertices;
        std::vector<TableShare> byTable;
        std::vector<std::uint32_t> cursors; // per table, the next of its numbers to read
        std::uint32_t firstWelded = 0;      // the welded index of its first new vertex
        std::size_t firstRemap = 0;         // the place of its first vertex in remap_
        std::string text;                   // its triangles with the corners remapped, or its new vertices
    };
    // A run's vertices filed on the crew: the tables file theirs, the stretches hand out the welded
    // indices of the vertices new in them, and then remap all of theirs.
    void fileRun(std::size_t stretches, std::string& out);

    Pending pending_[kLookAhead];
    std::size_t pendingCount_ = 0;
    State state_ = State::header;
    std::string carry_;  // the start of a record cut by the end of the previous piece
    std::string joined_; // carry_ and the new piece, when there is a carry
    vellomar::WorkCrew crew_;
    std::vector<Stretch> stretches_;
    std::vector<VertexWelder> tables_;
    std::vector<std::vector<std::uint32_t>> weldedOf_; // per table, per number, the welded index
    std::uint32_t welded_ = 0;                         // vertices in the mesh's welded list
    std::vector<std::uint32_t> remap_;                 // per vertex read in the mesh, its welded index
    std::uint64_t verticesRead_ = 0;
    std::uint64_t verticesWritten_ = 0;
};

} // namespace quenlo
