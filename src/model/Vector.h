#pragma once
// Small fixed-size vectors and the 3×3 rotation matrix shared by every subsystem.

#include <cmath>

namespace vellomar {

struct Vec3f {
    float x = 0, y = 0, z = 0;
    friend bool operator==(const Vec3f&, const Vec3f&) = default;
    friend Vec3f operator+(Vec3f a, Vec3f b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
    friend Vec3f operator-(Vec3f a, Vec3f b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
    friend Vec3f operator*(Vec3f a, float s) { return {a.x * s, a.y * s, a.z * s}; }
    friend Vec3f operator/(Vec3f a, float s) { return {a.x / s, a.y / s, a.z / s}; }
};

inline float dot(Vec3f a, Vec3f b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3f cross(Vec3f a, Vec3f b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline float length(Vec3f a) { return std::sqrt(dot(a, a)); }

// A quaternion (x, y, z, w) with w the real part.
struct Vec4f {
    float x = 0, y = 0, z = 0, w = 0;
    friend bool operator==(const Vec4f&, const Vec4f&) = default;
};

struct Vec2f {
    float x = 0, y = 0;
    friend bool operator==(const Vec2f&, const Vec2f&) = default;
};

// 3×3 matrix of 32-bit floats stored as three columns; column j is the image of unit axis j.
struct Mat3f {
    Vec3f columns[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

    static Mat3f identity() { return {}; }
    // Element in row r, column c (0-based).
    float operator()(int r, int c) const { return component(columns[c], r); }
    float& operator()(int r, int c) { return component(columns[c], r); }

    Vec3f operator*(Vec3f v) const { return columns[0] * v.x + columns[1] * v.y + columns[2] * v.z; }
    Mat3f operator*(const Mat3f& other) const
    {
        Mat3f result;
        for (int c = 0; c < 3; ++c)
            result.columns[c] = (*this) * other.columns[c];
        return result;
    }
    friend bool operator==(const Mat3f& a, const Mat3f& b)
    {
        return a.columns[0] == b.columns[0] && a.columns[1] == b.columns[1] && a.columns[2] == b.columns[2];
    }

private:
    static float component(const Vec3f& v, int r) { return r == 0 ? v.x : r == 1 ? v.y : v.z; }
    static float& component(Vec3f& v, int r) { return r == 0 ? v.x : r == 1 ? v.y : v.z; }
};

} // namespace vellomar
