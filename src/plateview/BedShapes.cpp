#include "plateview/BedShapes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vellomar::BedShapes {

std::vector<Segment> gridLines(float width, float depth, float step, float y)
{
    std::vector<Segment> lines;
    const float halfWidth = width / 2, halfDepth = depth / 2;
    // Multiples of the step from the corner, so no rounding accumulates along the bed.
    for (int i = 1;; ++i) {
        const float x = -halfWidth + step * static_cast<float>(i);
        if (!(x < halfWidth - 0.01f))
            break;
        lines.push_back({{x, y, -halfDepth}, {x, y, halfDepth}});
    }
    for (int i = 1;; ++i) {
        const float z = -halfDepth + step * static_cast<float>(i);
        if (!(z < halfDepth - 0.01f))
            break;
        lines.push_back({{-halfWidth, y, z}, {halfWidth, y, z}});
    }
    return lines;
}

std::vector<Segment> outline(float width, float depth, float inset, float y)
{
    const float x0 = -width / 2 + inset, x1 = width / 2 - inset;
    const float z0 = -depth / 2 + inset, z1 = depth / 2 - inset;
    const Vec3f a{x0, y, z0}, b{x1, y, z0}, c{x1, y, z1}, d{x0, y, z1};
    return {{a, b}, {b, c}, {c, d}, {d, a}};
}

MeshData roundedBox(Vec3f size, Vec3f center, float chamferRadius, int segmentsPerQuarter)
{
    // The box is the set of points within r of a smaller inner box. Each of the six faces is a grid
    // over a cube face whose directions, pushed onto the unit sphere, give the normals; a point is
    // its inner-box corner (chosen by the direction's signs) plus r times the normal. Each axis of
    // the grid visits 0 twice, once for either side of the inner box, so the flat middle of a face
    // is one quad between the two and the rounded rims meet the neighbouring faces exactly.
    const float r = std::clamp(chamferRadius, 0.0f, std::min({size.x, size.y, size.z}) / 2);
    const Vec3f inner{size.x / 2 - r, size.y / 2 - r, size.z / 2 - r};
    const int n = std::max(segmentsPerQuarter, 1);
    struct Step {
        float t;    // position on the cube face, −1 … 1
        float side; // which side of the inner box
    };
    std::vector<Step> steps;
    for (int k = 0; k <= n; ++k)
        steps.push_back({-1.0f + static_cast<float>(k) / static_cast<float>(n), -1.0f});
    for (int k = 0; k <= n; ++k)
        steps.push_back({static_cast<float>(k) / static_cast<float>(n), 1.0f});
    const auto count = static_cast<std::uint32_t>(steps.size());

    struct Face {
        Vec3f normal, u, v;
    };
    const Face faces[6] = {{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
                           {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
                           {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}}};
    MeshData mesh;
    for (const Face& face : faces) {
        const auto base = static_cast<std::uint32_t>(mesh.positions.size());
        for (const Step& sv : steps)
            for (const Step& su : steps) {
                // A cube-face angle mapping spreads the rim's points evenly over the quarter circle.
                const float a = std::tan(su.t * 0.785398163f), b = std::tan(sv.t * 0.785398163f);
                Vec3f d = face.normal + face.u * a + face.v * b;
                d = d / length(d);
                const Vec3f sides = face.normal + face.u * su.side + face.v * sv.side;
                const Vec3f corner{inner.x * sides.x, inner.y * sides.y, inner.z * sides.z};
                mesh.positions.push_back(center + corner + d * r);
                mesh.normals.push_back(d);
            }
        for (std::uint32_t j = 0; j + 1 < count; ++j)
            for (std::uint32_t i = 0; i + 1 < count; ++i) {
                const std::uint32_t p = base + j * count + i;
                // u × v = normal, so (p, p+1, p+count) winds counter-clockwise seen from outside.
                mesh.indices.insert(mesh.indices.end(), {p, p + 1, p + count + 1, p, p + count + 1, p + count});
            }
    }
    mesh.minBound = center - size / 2;
    mesh.maxBound = center + size / 2;
    return mesh;
}

} // namespace vellomar::BedShapes
