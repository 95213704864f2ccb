#pragma once
// The plate package the slicing engine reads: a 3MF archive with one mesh object per loaded object,
// already moved and rotated into bed coordinates (origin at the bed's front-left corner, z up), and
// a per-object configuration part ("Metadata/Slic3r_PE_model.config") carrying each object's layer
// height, infill, supports and feature speeds. Plain C++ and libzip; stateless.

#include "model/Error.h"
#include "model/MeshData.h"
#include "model/Presets.h"
#include "model/SceneObject.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vellomar {

class SceneBuilderError : public Error {
public:
    enum class Kind { writeFailed, archiveFailed, empty };

    // "The build plate could not be prepared: " + reason — a package part could not be produced.
    static SceneBuilderError writeFailed(const std::string& reason);
    // "The build plate could not be packaged: " + reason — the archive could not be written.
    static SceneBuilderError archiveFailed(const std::string& reason);
    // "There are no loaded objects to slice."
    static SceneBuilderError empty();

    Kind kind() const noexcept { return kind_; }

private:
    SceneBuilderError(Kind kind, const std::string& text)
        : Error(text)
        , kind_(kind)
    {
    }
    Kind kind_;
};

namespace SceneBuilder {

// One object that goes into the package, with the id `i + 1` for its position i in the list.
// Both pointers refer into the caller's objects and stay valid while the list is used.
struct Printable {
    const SceneObject* object;
    const MeshData* mesh;
};

// The objects whose mesh is loaded and has at least one index, in plate order.
std::vector<Printable> printable(const std::vector<SceneObject>& objects);

// Writes the package for `objects` on `printer` to `output`, replacing any file there. The archive
// is written to a temporary file in the output's folder and renamed over `output` only once it is
// complete and flushed, so a failure never leaves a partial package at `output` (an older file at
// `output` is removed first, so after a failure nothing is there). Blocking; run it off the GUI
// thread. Throws SceneBuilderError: empty() when no object is printable (nothing is touched on
// disk), writeFailed() when a part cannot be added, archiveFailed() when the archive cannot be
// written or moved into place.
void write(const std::vector<SceneObject>& objects, const PrinterPreset& printer, const std::filesystem::path& output);

// "3D/3dmodel.model": the vertices of every printable object placed on the bed and grounded at
// z = 0, and its triangles. A triangle with a corner index past the object's positions is left out.
std::string makeModelXML(const std::vector<Printable>& printable, const PrinterPreset& printer);

// "Metadata/Slic3r_PE_model.config": per object its name, layer height, infill, supports and the
// eight feature speeds (scaled, capped at printer.maxSpeed), and one volume covering the triangles
// that makeModelXML writes for it.
std::string makeConfigXML(const std::vector<Printable>& printable, const PrinterPreset& printer);

// The fixed "[Content_Types].xml" (321 bytes) and "_rels/.rels" (261 bytes) parts.
std::string_view contentTypesXML();
std::string_view relationshipsXML();

// One configuration line: four spaces, <metadata type="T" key="K" value="V"/> and a line feed,
// with & < > and " in the value escaped as entities and the C0 control characters that XML cannot
// hold (all but tab, line feed and carriage return) replaced by U+FFFD.
std::string metadata(std::string_view type, std::string_view key, std::string_view value);

// printf("%.<decimals>f") in the C locale: point separator, correctly rounded, "-" for negatives
// (including −0), "nan"/"inf" for non-finite values. Negative decimals count as 0.
std::string fmt(double value, int decimals);

// The number of complete index triples of `mesh` whose three indices all lie within its positions:
// the triangles makeModelXML writes.
std::size_t writableTriangleCount(const MeshData& mesh);

} // namespace SceneBuilder
} // namespace vellomar
