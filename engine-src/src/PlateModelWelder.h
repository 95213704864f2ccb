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

#include "VertexWelder.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quenlo {

class PlateModelWelder {
public:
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

    // Vertices matched but not yet filed: the welder looks a few ahead so that the table's memory
    // is on its way while the vertices before them are filed. They point into the text in hand,
    // so they are filed before match() returns.
    struct Pending {
        const char* element;
        std::uint32_t length;
        TextSpan x, y, z;
        std::uint64_t hash;
    };
    static constexpr std::size_t kLookAhead = 16;
    void fileAll();

    Pending pending_[kLookAhead];
    std::size_t pendingCount_ = 0;
    State state_ = State::header;
    std::string carry_;  // the start of a record cut by the end of the previous piece
    std::string joined_; // carry_ and the new piece, when there is a carry
    VertexWelder welder_;
    std::vector<std::uint32_t> remap_; // per vertex read in the mesh, its welded index
    std::uint64_t verticesRead_ = 0;
    std::uint64_t verticesWritten_ = 0;
};

} // namespace quenlo
