#pragma once
// The plate view's fixed look: colours, bed geometry numbers, camera settings and framing rules.
// Colours are sRGB components in 0–1.

#include "model/Vector.h"

namespace vellomar::PlateStyle {

struct Rgba {
    float r, g, b, a;
};

// Bed.
inline constexpr float slabHeight = 1.6f;
inline constexpr float slabChamferRadius = 4.0f;
inline constexpr Rgba slabColor{0.075f, 0.085f, 0.105f, 1.0f};
inline constexpr float slabRoughness = 0.82f, slabMetalness = 0.28f;
inline constexpr float outlineInset = 2.0f, outlineHeight = 0.04f;
inline constexpr Rgba outlineColor{1.0f, 0.55f, 0.2f, 0.85f};
inline constexpr float outlineOpacity = 0.9f;
inline constexpr float minorGridStep = 10.0f, minorGridHeight = 0.02f;
inline constexpr Rgba minorGridColor{1.0f, 1.0f, 1.0f, 0.1f};
inline constexpr float minorGridOpacity = 0.6f;
inline constexpr float majorGridStep = 50.0f, majorGridHeight = 0.03f;
inline constexpr Rgba majorGridColor{1.0f, 1.0f, 1.0f, 0.18f};
inline constexpr float majorGridOpacity = 0.8f;

// Objects.
inline constexpr Rgba baseDiffuse{0.80f, 0.82f, 0.86f, 1.0f};
inline constexpr Rgba selectedDiffuse{0.94f, 0.88f, 0.80f, 1.0f};
inline constexpr Rgba highlight{1.00f, 0.42f, 0.19f, 1.0f};
inline constexpr float highlightIntensity = 0.55f;
inline constexpr float objectMetalness = 0.15f, objectRoughness = 0.38f;

// Camera.
inline constexpr float fieldOfViewDegrees = 38.0f;
inline constexpr float clipNear = 0.5f, clipFar = 6000.0f;
inline constexpr double framingSeconds = 0.55;
inline constexpr Vec3f startCenter{0, 40, 0};
inline constexpr float startRadius = 120;
inline constexpr Vec3f emptyPlateCenter{0, 35, 0};
inline constexpr float emptyPlateRadius = 120;
// The focus the coordinator starts with, before anything was framed.
inline constexpr Vec3f initialFocusCenter{0, 30, 0};
inline constexpr float initialFocusRadius = 100;

// Clicks: press and release closer than this (squared, in logical pixels) form a click.
inline constexpr double clickToleranceSquared = 16;
// A picked normal's bed-frame component above this snaps the normal onto that axis.
inline constexpr float axisSnap = 0.999f;

} // namespace vellomar::PlateStyle
