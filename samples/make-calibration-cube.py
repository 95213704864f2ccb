#!/usr/bin/env python3
"""Writes calibration-cube.stl: a 20 mm cube whose four top edges carry a 1 mm chamfer.

The shape is convex, so every facet is oriented to face away from the centre. ASCII STL, 20 facets.
Run from anywhere: python3 samples/make-calibration-cube.py
"""
import os

SIZE, CHAMFER = 20.0, 1.0
bottom = [(0, 0, 0), (SIZE, 0, 0), (SIZE, SIZE, 0), (0, SIZE, 0)]
shoulder = [(x, y, SIZE - CHAMFER) for x, y, _ in bottom]
top = [(CHAMFER, CHAMFER, SIZE), (SIZE - CHAMFER, CHAMFER, SIZE), (SIZE - CHAMFER, SIZE - CHAMFER, SIZE),
       (CHAMFER, SIZE - CHAMFER, SIZE)]

quads = [bottom, top]
for i in range(4):
    j = (i + 1) % 4
    quads.append([bottom[i], bottom[j], shoulder[j], shoulder[i]])  # side wall
    quads.append([shoulder[i], shoulder[j], top[j], top[i]])        # chamfer

centre = (SIZE / 2, SIZE / 2, SIZE / 2)


def sub(a, b):
    return tuple(p - q for p, q in zip(a, b))


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def dot(a, b):
    return sum(p * q for p, q in zip(a, b))


lines = ["solid calibration-cube"]
for quad in quads:
    for triangle in ([quad[0], quad[1], quad[2]], [quad[0], quad[2], quad[3]]):
        normal = cross(sub(triangle[1], triangle[0]), sub(triangle[2], triangle[0]))
        middle = tuple(sum(c) / 3 for c in zip(*triangle))
        if dot(normal, sub(middle, centre)) < 0:  # facing inwards: flip the winding
            triangle = [triangle[0], triangle[2], triangle[1]]
            normal = tuple(-c for c in normal)
        length = dot(normal, normal) ** 0.5
        lines.append("  facet normal %g %g %g" % tuple(c / length + 0.0 for c in normal))
        lines.append("    outer loop")
        for vertex in triangle:
            lines.append("      vertex %g %g %g" % vertex)
        lines.append("    endloop")
        lines.append("  endfacet")
lines.append("endsolid calibration-cube")

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "calibration-cube.stl"), "w") as out:
    out.write("\n".join(lines) + "\n")
