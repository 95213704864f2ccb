/*
 * Describes prepared vertex data to Quick 3D as lit triangles, plain lines or toolpath strips.
 * Each constructor does the whole job: it declares the vertex layout, hands over the bytes and
 * sets the bounds. Triangles and toolpath chunks arrive packed and pass through as they are, while
 * line segments are flattened into a buffer here. Attribute offsets and strides must match the
 * packed layout, or positions are read from the wrong bytes.
 */
#include "plateview/PlateGeometry.h"

#include <QVector3D>

#include <cstdint>

namespace vellomar {

namespace {

QVector3D toQt(Vec3f v) { return {v.x, v.y, v.z}; }

} // namespace

TriangleGeometry::TriangleGeometry(const MeshBuffers& buffers, QQuick3DObject* parent)
    : QQuick3DGeometry(parent)
    , triangleCount_(buffers.triangleCount)
{
    setStride(MeshBuffers::stride);
    setPrimitiveType(PrimitiveType::Triangles);
    addAttribute(Attribute::PositionSemantic, 0, Attribute::F32Type);
    addAttribute(Attribute::NormalSemantic, 3 * sizeof(float), Attribute::F32Type);
    setVertexData(buffers.vertices);
    // Without an index attribute the vertices are drawn in order, three to a triangle.
    if (!buffers.indices.isEmpty()) {
        addAttribute(Attribute::IndexSemantic, 0, Attribute::U32Type);
        setIndexData(buffers.indices);
    }
    setBounds(toQt(buffers.minimum), toQt(buffers.maximum));
}

LineGeometry::LineGeometry(const std::vector<BedShapes::Segment>& segments, QQuick3DObject* parent)
    : QQuick3DGeometry(parent)
    , segments_(segments)
{
    // The loop below fills every byte, so zeroing is skipped: 3 segments give 6 points, 18 floats,
    // 144 bytes. This needs Vec3f to be exactly three floats.
    QByteArray vertices(static_cast<qsizetype>(segments.size() * 2 * sizeof(Vec3f)), Qt::Uninitialized);
    auto* out = reinterpret_cast<float*>(vertices.data());
    QVector3D minimum, maximum;
    // The first point seeds both corners; starting from zero would stretch the box to the origin.
    // With no segments both corners stay zero.
    bool first = true;
    for (const auto& [a, b] : segments)
        for (const Vec3f& p : {a, b}) {
            *out++ = p.x, *out++ = p.y, *out++ = p.z;
            const QVector3D q = toQt(p);
            minimum = first ? q
                            : QVector3D(std::min(minimum.x(), q.x()), std::min(minimum.y(), q.y()),
                                        std::min(minimum.z(), q.z()));
            maximum = first ? q
                            : QVector3D(std::max(maximum.x(), q.x()), std::max(maximum.y(), q.y()),
                                        std::max(maximum.z(), q.z()));
            first = false;
        }
    setStride(sizeof(Vec3f));
    setPrimitiveType(PrimitiveType::Lines);
    addAttribute(Attribute::PositionSemantic, 0, Attribute::F32Type);
    setVertexData(vertices);
    setBounds(minimum, maximum);
}

ToolpathGeometry::ToolpathGeometry(const ToolpathPacking::PackedChunk& chunk, QQuick3DObject* parent)
    : QQuick3DGeometry(parent)
    , segments_(chunk.segments)
    , bytes_(static_cast<std::size_t>(chunk.vertices.size() + chunk.indices.size()))
{
    setStride(ToolpathPacking::vertexStride);
    setPrimitiveType(PrimitiveType::LineStrip);
    addAttribute(Attribute::PositionSemantic, 0, Attribute::F32Type);
    addAttribute(Attribute::TexCoord0Semantic, 3 * sizeof(float), Attribute::F32Type);
    // Sixteen-bit indices limit how many vertices one chunk can address, with 65535 taken by the
    // strip restart.
    addAttribute(Attribute::IndexSemantic, 0, Attribute::U16Type);
    setVertexData(chunk.vertices);
    setIndexData(chunk.indices);
    setBounds(toQt(chunk.minimum), toQt(chunk.maximum));
}

} // namespace vellomar
