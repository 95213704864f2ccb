#pragma once
// The plate view's rules that need no renderer: camera framing, which preview layers are shown and
// how a picked face normal becomes the normal reported to the store. Plain functions, Qt-free.

#include "gcode/GCodeDocument.h"
#include "model/SceneObject.h"
#include "model/Vector.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace vellomar::PlateRules {

// Where a framing move puts the camera (scene frame): it looks at `center` from
// center + (0.62 d, 0.58 d, 0.98 d) with d = max(3.4 radius, 70).
Vec3f framedCameraPosition(Vec3f center, float radius);

struct Focus {
    Vec3f center;
    float radius;
};
// The framing of a plate's objects; the empty plate gets (0, 35, 0) and 120.
Focus sceneFocus(const std::vector<SceneMesh>& objects);
// The framing of a preview: over the bed centre, high and wide enough for the toolpath's extent.
Focus toolpathFocus(const GCodeDocument& document);

// L, the number of preview layers shown for a layer index: rounded to the nearest whole number with
// halves away from zero. Not-a-number shows nothing; the result is never negative.
std::int64_t shownLayerCount(double layerIndex);

// The bed-frame unit normal a face click reports for the picked scene-frame normal: converted to the
// bed frame, normalised, snapped onto an axis when one component exceeds 0.999 in size (ties go to x,
// then y), normalised again. None for a normal that is not finite or not longer than 0.00001.
std::optional<Vec3f> placeOnFaceNormal(Vec3f sceneNormal);

} // namespace vellomar::PlateRules
