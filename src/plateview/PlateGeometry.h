#pragma once
// The plate view's geometry objects: C++ buffers handed to Quick 3D models. Each takes its data once;
// the byte arrays are shared with the caller, not copied.

#include "plateview/BedShapes.h"
#include "plateview/MeshBuffers.h"
#include "plateview/ToolpathPacking.h"

#include <QQuick3DGeometry>
#include <QQuick3DInstancing>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace vellomar {

// Lit triangles: float3 position + float3 normal, optional 32-bit indices.
class TriangleGeometry : public QQuick3DGeometry {
    Q_OBJECT
    QML_ANONYMOUS
public:
    explicit TriangleGeometry(const MeshBuffers& buffers, QQuick3DObject* parent = nullptr);
    std::size_t triangleCount() const { return triangleCount_; }

private:
    std::size_t triangleCount_ = 0;
};

// Unlit line segments, float3 positions, two vertices per segment.
class LineGeometry : public QQuick3DGeometry {
    Q_OBJECT
    QML_ANONYMOUS
public:
    explicit LineGeometry(const std::vector<BedShapes::Segment>& segments, QQuick3DObject* parent = nullptr);
    // The segments' end points, in order (for tests).
    const std::vector<BedShapes::Segment>& segments() const { return segments_; }

private:
    std::vector<BedShapes::Segment> segments_;
};

// One toolpath chunk: a line strip with restart indices, float3 position + float2 (kind, layer).
class ToolpathGeometry : public QQuick3DGeometry {
    Q_OBJECT
    QML_ANONYMOUS
public:
    explicit ToolpathGeometry(const ToolpathPacking::PackedChunk& chunk, QQuick3DObject* parent = nullptr);
    std::size_t segmentCount() const { return segments_; }
    std::size_t byteSize() const { return bytes_; }

private:
    std::size_t segments_ = 0, bytes_ = 0;
};

// No instances: a model drawn with it costs no draw, yet its mesh counts as in use and stays on the
// GPU. Quick 3D frees the buffers of hidden models and uploads them again when they are shown.
class NoInstances : public QQuick3DInstancing {
    Q_OBJECT
    QML_ELEMENT
public:
    explicit NoInstances(QQuick3DObject* parent = nullptr)
        : QQuick3DInstancing(parent)
    {
    }

protected:
    QByteArray getInstanceBuffer(int* instanceCount) override
    {
        if (instanceCount)
            *instanceCount = 0;
        return {};
    }
};

} // namespace vellomar
