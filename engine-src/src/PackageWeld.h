#pragma once
// A copy of a 3MF package whose meshes share their coincident vertices.
//
// The application's STL reader gives every triangle three vertices of its own, and the package
// keeps them so; the core does not weld the vertices of a 3MF mesh, so such a mesh has only open
// edges and slices to nothing (or crashes the core). The copy has every entry of the package in
// the same order, with the same name, data, compression, time, attributes and comment, except
// the model part, which is re-serialised with its vertices welded (ModelWelder) and deflated at
// the fastest level.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace quenlo {

struct PackageWeld {
    enum class Status {
        welded,         // the copy is written
        notAPackage,    // the input is not a readable ZIP archive
        noModelPart,    // no "3D/3dmodel.model" and no other entry ending in ".model"
        malformedModel, // the model part is not well-formed XML
        failed,         // the copy could not be made (reading the input, writing the copy)
        diskFull,       // the copy did not fit: its file system has no space left
        stopped,        // stopRequested() answered true
    };
    Status status = Status::notAPackage;
    std::uint64_t verticesRead = 0;
    std::uint64_t verticesWritten = 0;
    std::string detail; // why, for malformedModel and failed
};

// Writes the welded copy of the package `input` to `output` (which must not exist; its folder
// must). The model entry is "3D/3dmodel.model", or else the first entry in archive order whose
// name ends in ".model" in any letter case. `stopRequested` is asked between pieces of the model
// part. Unless the status is `welded`, nothing is left at `output`. Throws nothing.
PackageWeld weldPackage(const std::filesystem::path& input, const std::filesystem::path& output,
                        const std::function<bool()>& stopRequested = {});

} // namespace quenlo
