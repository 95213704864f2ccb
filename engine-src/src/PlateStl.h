#pragma once
// A plate package of one object as a binary STL, with the object's settings to fold into the
// core's configuration.
//
// The core reads a binary STL several times faster than the XML of a 3MF model part (a third of a
// second for a 36 MB welded part), and welds an STL's vertices itself. Per-object settings are the
// only thing an STL cannot carry, and with one object on the plate they are the same as the print
// settings. So a package in the application's own shape (see PlateModelWelder) that holds one
// object, placed once, with one model part and an identity matrix, is handed to the core as the
// STL of that object, named after it, and its settings go into the configuration. Any other
// package is welded and handed over as a 3MF.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenlo {

// The one object of a configuration part ("Metadata/Slic3r_PE_model.config").
struct PlateObject {
    std::string name;
    std::vector<std::pair<std::string, std::string>> settings; // its keys other than the name, in order
    std::uint64_t triangles = 0;                               // the triangles its one volume spans
};

// The object when the part describes exactly one object with one instance and one volume: a model
// part over triangles 0 … lastid with the identity matrix and no settings of its own. Otherwise,
// or when the part is not well-formed, nothing.
std::optional<PlateObject> singleObjectOf(std::string_view configPart);

// The binary STL of a model part in the application's shape with one object, object 1, and one
// build item; its facets in the order of the triangles, each with its computed normal. Nothing
// when the part departs from that shape, has no triangles, or a corner names no vertex. `threads`
// counts the calling thread. The part is matched as it would stream in, in pieces of `pieceBytes`
// (0: in one piece); writePlateStl() streams it from the package in pieces of 4 MiB.
std::optional<std::string> stlOfModelPart(std::string_view modelPart, unsigned threads, std::size_t pieceBytes = 0);

struct PlateStl {
    enum class Status {
        written,    // `path` holds the STL
        unsuitable, // not a package of one object in the application's shape: weld it instead
        failed,     // the package could not be read or the STL not written
        stopped,    // stopRequested() answered true
    };
    Status status = Status::unsuitable;
    std::filesystem::path path;
    PlateObject object;
};

// Writes the STL of the package `input` into `folder` (which must exist) as the object's name
// followed by ".stl", when the name is a file name. The model part is inflated a few pieces ahead
// of the matching, and the facets are written as they come: of the mesh only its vertex table is
// held whole. `stopRequested` is asked between the pieces.
// Unless the status is `written`, nothing is left in `folder`. Throws nothing but std::bad_alloc.
PlateStl writePlateStl(const std::filesystem::path& input, const std::filesystem::path& folder,
                       const std::function<bool()>& stopRequested = {});

} // namespace quenlo
