/*
 * Computes a sphere and a threaded bolt from formulas and saves them as binary STL. Each shape has
 * a point function of ring and angle step, joins neighbouring rings with triangles and hands the
 * list to writeSTL. Corners run counter-clockwise seen from outside, and the step wraps, so the
 * last column ends on the first one's exact coordinates.
 */
#include "BenchModels.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace vellomar::bench {

namespace {

using Point = std::array<float, 3>;
using Triangle = std::array<Point, 3>;

void writeSTL(const std::filesystem::path& path, const std::vector<Triangle>& triangles)
{
    // The inner block closes the stream before the rename, and a throw inside it leaves path as it
    // was.
    const std::filesystem::path partial = path.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary);
        char header[80] = "vellomar bench model";
        out.write(header, sizeof header);
        const auto count = static_cast<std::uint32_t>(triangles.size());
        out.write(reinterpret_cast<const char*>(&count), 4);
        for (const Triangle& t : triangles) {
            // A zero normal leaves the facing to the corner order.
            const float normal[3] = {0, 0, 0};
            out.write(reinterpret_cast<const char*>(normal), sizeof normal);
            for (const Point& v : t)
                out.write(reinterpret_cast<const char*>(v.data()), 12);
            out.write("\0\0", 2);
        }
        if (!out)
            throw std::runtime_error("cannot write " + partial.string());
    }
    std::filesystem::rename(partial, path);
}

} // namespace

std::filesystem::path cacheDirectory()
{
    // A relative XDG_CACHE_HOME is passed over like an empty one. The folder is only named here,
    // not created.
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/')
        return std::filesystem::path(xdg) / "vellomar-bench";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "/tmp") / ".cache" / "vellomar-bench";
}

void writeSphere(const std::filesystem::path& path, int segments, int rings)
{
    const double radius = 70;
    auto point = [&](int i, int j) {
        double theta = M_PI * j / rings, phi = 2 * M_PI * (i % segments) / segments;
        return Point{static_cast<float>(radius * std::sin(theta) * std::cos(phi)),
                     static_cast<float>(radius * std::sin(theta) * std::sin(phi)),
                     static_cast<float>(radius * std::cos(theta) + radius)};
    };
    std::vector<Triangle> triangles;
    for (int j = 0; j < rings; ++j)
        for (int i = 0; i < segments; ++i) {
            auto a = point(i, j), b = point(i + 1, j), c = point(i + 1, j + 1), d = point(i, j + 1);
            // On the top row a and b meet at the pole, on the bottom row c and d do, so each drops
            // the triangle without area: 720 segments and 360 rings give 2 × 720 × 359 = 516,960.
            if (j > 0)
                triangles.push_back({a, c, b});
            if (j < rings - 1)
                triangles.push_back({a, d, c});
        }
    writeSTL(path, triangles);
}

void writeScrew(const std::filesystem::path& path)
{
    constexpr int segments = 96;
    constexpr double head = 5.3, acrossFlats = 13, length = 16, pitch = 1.25, major = 4, minor = 3.2;
    constexpr int stepsPerPitch = 16;
    // Rings of the surface from the bottom up, each a radius function of the angle at one height.
    // The head is a hexagonal prism; the shaft's radius follows a triangle wave along the helix.
    struct Ring {
        double z;
        bool thread;
    };
    // Two rings share the head's height, one hexagonal and one threaded; the strip between them is
    // the flat shoulder.
    std::vector<Ring> rings{{0, false}, {head, false}, {head, true}};
    const int shaftSteps = static_cast<int>(std::lround(length / pitch * stepsPerPitch));
    for (int k = 1; k <= shaftSteps; ++k)
        rings.push_back({head + length * k / shaftSteps, true});
    auto point = [&](const Ring& ring, int i) {
        const double angle = 2 * M_PI * (i % segments) / segments;
        double radius;
        if (!ring.thread) {
            // The angle from the middle of a flat, -30° to 30°: the radius is 6.5 there and about
            // 7.51 at the corners.
            const double sector = std::fmod(angle, M_PI / 3) - M_PI / 6;
            radius = acrossFlats / 2 / std::cos(sector);
        } else {
            // One turn round cancels one pitch up, which makes the helix. floor also handles
            // negative turns: at the shaft's foot, half a turn round, turns is -0.5, the fraction
            // 0.5, wave 1 and the radius 4.
            const double turns = (ring.z - head) / pitch - angle / (2 * M_PI);
            const double wave = 1 - std::fabs(2 * (turns - std::floor(turns)) - 1);
            radius = minor + (major - minor) * wave;
        }
        return Point{static_cast<float>(radius * std::cos(angle)), static_cast<float>(radius * std::sin(angle)),
                     static_cast<float>(ring.z)};
    };
    std::vector<Triangle> triangles;
    for (std::size_t j = 0; j + 1 < rings.size(); ++j)
        for (int i = 0; i < segments; ++i) {
            const Point a = point(rings[j], i), b = point(rings[j], i + 1), c = point(rings[j + 1], i + 1),
                        d = point(rings[j + 1], i);
            triangles.push_back({a, b, c});
            triangles.push_back({a, c, d});
        }
    const Point bottom{0, 0, 0}, top{0, 0, static_cast<float>(rings.back().z)};
    for (int i = 0; i < segments; ++i) {
        // This fan runs opposite to the top one, so that both face outwards.
        triangles.push_back({bottom, point(rings.front(), i + 1), point(rings.front(), i)});
        triangles.push_back({top, point(rings.back(), i), point(rings.back(), i + 1)});
    }
    writeSTL(path, triangles);
}

} // namespace vellomar::bench
