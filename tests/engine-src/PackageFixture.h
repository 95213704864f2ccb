#pragma once
// Test helper: plate packages laid out like the application's, built with libzip from triangle
// soups (every triangle with three vertices of its own, as the application's STL reader gives
// them), and read back entry by entry.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quenlo::test {

using Point = std::array<double, 3>;
using Triangle = std::array<Point, 3>;
using Soup = std::vector<Triangle>;

// A closed cube of 12 triangles with its minimum corner at (x, y, 0).
Soup cubeSoup(double x, double y, double size);
// A closed dome (upper half sphere on a flat disc) centred on (x, y, 0): 2 × segments × rings
// triangles, segments × rings + 2 distinct positions.
Soup domeSoup(double x, double y, double radius, int segments, int rings);

// A mesh with shared vertices: positions and index triples.
struct IndexedMesh {
    std::vector<Point> vertices;
    std::vector<std::array<std::uint32_t, 3>> triangles;
};
// Every corner as its own vertex.
IndexedMesh unshared(const Soup& soup);

// The model part "3D/3dmodel.model" in the application's layout (5-decimal coordinates).
std::string modelPart(const std::vector<IndexedMesh>& objects);
// The configuration part with one object block per mesh, each named `name` (escaped).
std::string configPart(const std::vector<IndexedMesh>& objects, const std::string& name);

struct Entry {
    std::string name; // a name ending in "/" is a directory entry
    std::string data;
    std::uint16_t method = 0; // compression method as stored (0 store, 8 deflate)
};
// The application's entries: content types, relationships, model, configuration, the archiver's
// empty log, and the three directory entries, in the order its archiver writes them.
std::vector<Entry> plateEntries(const std::string& model, const std::string& config);
// Writes the entries in order, deflated (directories and empty files stored).
void writePackage(const std::filesystem::path& path, const std::vector<Entry>& entries);
// Every entry in archive order, inflated; throws std::runtime_error for a file libzip cannot open.
std::vector<Entry> readPackage(const std::filesystem::path& path);

} // namespace quenlo::test
