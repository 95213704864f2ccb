#pragma once
// One object on the plate, its print settings and placement, and the read-only snapshot of a
// placed object that the plate view draws.
//
// Placement: a vertex p sits at R·(p − c) + (offsetX, offsetY, groundOffset) in the bed frame
// (origin at the bed centre, z up), with c the mesh's box centre and R = settings.rotation().

#include "model/MeshData.h"
#include "model/Uuid.h"
#include "model/Vector.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vellomar {

// One object's print settings and placement.
struct ObjectSettings {
    double layerHeight = 0.2; // mm
    double infill = 15;       // percent 0–100
    bool supports = false;
    double speedScale = 1.0;
    double offsetX = 0, offsetY = 0;                    // mm, centre relative to the bed centre
    double rotationX = 0, rotationY = 0, rotationZ = 0; // degrees

    // A copy whose rotations lay the face with world-space outward normal `onFaceNormal` flat on
    // the bed; every other field unchanged. A zero-length or non-finite normal changes nothing.
    ObjectSettings placing(Vec3f onFaceNormal) const;
    // The height (mm) at which the rotated object's centre sits for its lowest vertex to touch the
    // bed: minus the lowest rotated z over all vertices. 0 for an empty mesh or a non-finite result.
    float groundOffset(const MeshData& mesh) const;
    // ObjectMath::rotationMatrix of the three rotations.
    Mat3f rotation() const;

    friend bool operator==(const ObjectSettings&, const ObjectSettings&) = default;
};

// One object on the plate as the store keeps it; identified by `id`, no value equality.
struct SceneObject {
    Uuid id;
    std::filesystem::path url; // the model file it was loaded from
    std::string name;          // unique among the plate's objects
    // Null while the file is loading; shared and immutable so copies of the plate are cheap.
    std::shared_ptr<const MeshData> mesh;
    ObjectSettings settings;
    std::optional<std::int64_t> fileSize; // bytes, when the file system reported it
    float groundOffset = 0;               // mm, centre height above the bed after rotation
};

// The snapshot of one loaded object that the plate view draws.
struct SceneMesh {
    Uuid id;
    std::shared_ptr<const MeshData> mesh;
    double offsetX, offsetY;
    Vec4f orientation; // unit quaternion (x, y, z, w) of the settings' rotation
    float groundOffset;
    struct HalfExtents {
        double x, y;
    } settingsHalfExtents; // half the X and Y extents of the rotated bounding box, mm

    // The snapshot of an object; none while its mesh is still loading.
    static std::optional<SceneMesh> snapshot(const SceneObject& object);

    // Equal when id, offsets, all four orientation components and groundOffset are equal; the mesh
    // and the half extents are not compared.
    friend bool operator==(const SceneMesh& a, const SceneMesh& b);
};

} // namespace vellomar
