#!/usr/bin/env python3
"""Writes a few small starting inputs for the import fuzzers: import_seeds.py CORPUS_ROOT.

Each fuzzer's corpus is CORPUS_ROOT/<target name>; existing files are left alone.
"""
import io
import struct
import sys
import zipfile

from seedfiles import write_seeds


def binary_stl(facets):
    out = b"solid binary".ljust(80, b" ") + struct.pack("<I", len(facets))
    for facet in facets:
        out += struct.pack("<3f", 0, 0, 0)
        for vertex in facet:
            out += struct.pack("<3f", *vertex)
        out += b"\0\0"
    return out


ASCII_STL = (b"solid cube\r\n facet normal 0 0 1\r\n  outer loop\r\n   vertex 0 0 0\r\n"
             b"   vertex 1 0 0\r\n\tvertex 0x1p0 1e0 -0.0\r\n  endloop\r\n endfacet\r\nendsolid cube\r\n")
OBJ = (b"# square\no sq\nv 0 0 0\nv 1 0 0\nv 1 1 0 1.0\n\tv 0\t1 0\nvt 0 0\nvn 0 0 1\n"
       b"f 1/1/1 2/1/1 3/1/1 4//1\nf -4 -3 -2\nf //1 /2 3\ng g\nf 1 2 0 3\n")
MODEL = (b'<?xml version="1.0" encoding="UTF-8"?>\n<model unit="Inch" xmlns="http://schemas.microsoft.com/'
         b'3dmanufacturing/core/2015/02"><resources><object id="1" type="model"><mesh><vertices>'
         b'<vertex x="0" y="0" z="0"/><vertex x="1" y="0" z="0"/><vertex x="0" y="1" z="0"/></vertices>'
         b'<triangles><triangle v1="0" v2="1" v3="2"/></triangles></mesh></object><object id="2"><mesh>'
         b'<vertices><vertex x="1e1" y="0" z="0"/><vertex x="0" y="2" z="0"/><vertex x="0" y="0" z="3"/>'
         b'</vertices><triangles><triangle v1="0" v2="1" v3="2"/><triangle v1="0" v2="1" v3="9"/></triangles>'
         b'</mesh></object></resources><build><item objectid="1"/></build></model>\n')


def archive(name, data, method, others=()):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", method) as package:
        package.writestr("[Content_Types].xml", "<Types/>")
        package.writestr(name, data)
        for other_name, other_data in others:
            package.writestr(other_name, other_data)
    return buffer.getvalue()


def model(resources, build, unit=b"millimeter"):
    return (b'<?xml version="1.0" encoding="UTF-8"?>\n<model unit="' + unit + b'" xmlns="http://schemas.microsoft.com/'
            b'3dmanufacturing/core/2015/02" xmlns:p="http://schemas.microsoft.com/3dmanufacturing/production/2015/06">'
            b'<resources>' + resources + b'</resources>' + build + b'</model>\n')


TRIANGLE = (b'<mesh><vertices><vertex x="0" y="0" z="0"/><vertex x="1" y="0" z="0"/><vertex x="0" y="1" z="0"/>'
            b'</vertices><triangles><triangle v1="0" v2="1" v3="2"/></triangles></mesh>')
# Components and transforms: nested, mirrored, a missing object, a broken transform, a loop.
COMPONENTS = model(
    b'<object id="1">' + TRIANGLE + b'</object>'
    b'<object id="2"><components><component objectid="1" transform="0 1 0 -1 0 0 0 0 1 5 0 0"/>'
    b'<component objectid="1" transform="-1 0 0 0 1 0 0 0 1 0 0 0"/><component objectid="9"/>'
    b'<component objectid="1" transform="1 0 0"/></components></object>'
    b'<object id="3"><components><component objectid="2" transform="2 0 0 0 2 0 0 0 2 1 2 3"/>'
    b'<component objectid="2"/></components></object>',
    b'<build><item objectid="3" transform="1 0 0 0 1 0 0 0 1 0 0 10"/><item objectid="1"/></build>', b"inch")
LOOP = model(b'<object id="1">' + TRIANGLE + b'<components><component objectid="2"/></components></object>'
             b'<object id="2"><components><component objectid="1"/></components></object>',
             b'<build><item objectid="2"/></build>')
PRODUCTION_ROOT = model(
    b'<object id="1"><components><component objectid="4" p:path="/3D/Objects/Part.model"/>'
    b'<component objectid="5" p:path="/3d/objects/part.MODEL" transform="1 0 0 0 1 0 0 0 1 0 0 1"/>'
    b'<component objectid="1" p:path="/3D/None.model"/></components></object>',
    b'<build><item objectid="1"/><item objectid="4" p:path="/3D/Objects/Part.model"/></build>')
PRODUCTION_PART = model(
    b'<object id="4">' + TRIANGLE + b'</object><object id="5"><components><component objectid="4"/>'
    b'<component objectid="4" p:path="/3D/3dmodel.model"/></components></object>',
    b'<build><item objectid="5"/></build>', b"centimeter")


SEEDS = {
    "fuzz_import_binary_stl": {
        "one-facet": binary_stl([((0, 0, 0), (1, 0, 0), (0, 1, 0))]),
        "two-facets-trailing": binary_stl([((0, 0, 0), (1, 0, 0), (0, 1, 0)), ((1, 1, 1), (2, 1, 1), (1, 2, 1))])
        + b"\0" * 16,
        "ascii": ASCII_STL,
    },
    "fuzz_import_ascii_stl": {"cube": ASCII_STL},
    "fuzz_import_obj": {"square": OBJ},
    "fuzz_import_3mf": {
        "deflated": archive("3D/3dmodel.model", MODEL, zipfile.ZIP_DEFLATED),
        "stored-other-name": archive("3D/Part.MODEL", MODEL, zipfile.ZIP_STORED),
        # Raw model XML (inputs that do not start with "PK" are read as the model part itself),
        # with the constructs the parallel parse must hand back to the single pass.
        "xml-plain": MODEL,
        "xml-comments-cdata": MODEL.replace(b"<vertices>", b"<vertices><!-- a > b --><![CDATA[<x>]]>"),
        "xml-doctype": MODEL.replace(b"\n<model", b'\n<!DOCTYPE model [<!ENTITY one "1">]>\n<model', 1),
        "components": archive("3D/3dmodel.model", COMPONENTS, zipfile.ZIP_DEFLATED),
        "component-loop": archive("3D/3dmodel.model", LOOP, zipfile.ZIP_STORED),
        "production-parts": archive("3D/3dmodel.model", PRODUCTION_ROOT, zipfile.ZIP_DEFLATED,
                                    [("3D/Objects/Part.model", PRODUCTION_PART)]),
        "xml-components": COMPONENTS,
        "xml-long-comment": MODEL.replace(b"<resources>", b"<resources><!--" + b"c" * 3000 + b"-->", 1),
    },
}


def main():
    for target, seeds in SEEDS.items():
        write_seeds(sys.argv[1], target, seeds)


if __name__ == "__main__":
    main()
