#pragma once
// Finding the entries of a ZIP package by name.

#include <cstdint>
#include <optional>

struct zip; // libzip's archive (zip_t)

namespace vellomar {

// The model entry of a 3MF package: "3D/3dmodel.model", or else the first entry, in archive order,
// whose name ends in ".model" in any letter case. Names are compared as the archive stores them:
// both names are ASCII, which reads the same whatever encoding the archive's names are in.
std::optional<std::uint64_t> findModelEntry(struct zip* archive);

} // namespace vellomar
