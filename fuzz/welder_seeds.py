#!/usr/bin/env python3
"""Writes a few small starting inputs for the model welder fuzzer: welder_seeds.py CORPUS_ROOT.

The corpus is CORPUS_ROOT/fuzz_model_welder; existing files are left alone. Each input starts with
one control byte (piece size, token cap), then the model part.
"""
import sys

from seedfiles import write_seeds

PLATE = (b'<?xml version="1.0" encoding="UTF-8"?>\n<model unit="millimeter" xmlns="http://schemas.microsoft.com/'
         b'3dmanufacturing/core/2015/02"><resources><object id="1" type="model"><mesh><vertices>'
         b'<vertex x="0.00000" y="0.00000" z="0.00000"/><vertex x="1.00000" y="0.00000" z="0.00000"/>'
         b'<vertex x="0.00000" y="1.00000" z="0.00000"/><vertex x="0.00000" y="0.00000" z="0.00000"/>'
         b'</vertices><triangles><triangle v1="3" v2="1" v3="2"/><triangle v1="0" v2="9" v3="x"/></triangles>'
         b'</mesh></object></resources><build><item objectid="1"/></build></model>\n')
# The application's own shape, which its own welder matches byte by byte.
OWN = (b'<?xml version="1.0" encoding="UTF-8"?>\n<model unit="millimeter" xml:lang="en-US" '
       b'xmlns="http://schemas.microsoft.com/3dmanufacturing/core/2015/02">\n'
       b'<metadata name="Application">Vellomar Slicer</metadata>\n<resources>\n'
       b'<object id="1" type="model"><mesh><vertices>\n'
       b'<vertex x="0.00000" y="0.00000" z="0.00000"/><vertex x="1.00000" y="-0.00000" z="0.00000"/>'
       b'<vertex x="0.00000" y="1.00000" z="0.00000"/><vertex x="0.00000" y="0.00000" z="0.00000"/>'
       b'</vertices><triangles>\n<triangle v1="3" v2="1" v3="2"/><triangle v1="0" v2="9" v3="4294967296"/>'
       b'</triangles></mesh></object>\n</resources>\n<build>\n<item objectid="1"/>\n</build>\n</model>\n')
# A whole part the engine hands the core as an STL: one object, every corner in range.
STL = (b'<?xml version="1.0" encoding="UTF-8"?>\n<model unit="millimeter" xml:lang="en-US" '
       b'xmlns="http://schemas.microsoft.com/3dmanufacturing/core/2015/02">\n'
       b'<metadata name="Application">Vellomar Slicer</metadata>\n<resources>\n'
       b'<object id="1" type="model"><mesh><vertices>\n'
       b'<vertex x="0.00000" y="0.00000" z="0.00000"/><vertex x="10.50000" y="-0.00001" z="0.00000"/>'
       b'<vertex x="0.00000" y="123456789012.12345" z="3.00000"/><vertex x="0.00000" y="0.00000" z="0.00000"/>'
       b'</vertices><triangles>\n<triangle v1="3" v2="1" v3="2"/><triangle v1="0" v2="2" v3="1"/>'
       b'</triangles></mesh></object>\n</resources>\n<build>\n<item objectid="1"/>\n</build>\n</model>\n')
AWKWARD = (b'<?xml version="1.0" encoding="ISO-8859-1"?><!-- ' + b'c' * 200 + b' --><m a="&quot;\xe9&#10;">'
           b'<![CDATA[<raw>]]><?pi ' + b'p' * 100 + b'?><mesh><vertices><vertex x="&lt;1" y="1" z="1"/>'
           b'</vertices></mesh></m>')


def main():
    seeds = {
        "plate": b"\x07" + PLATE,
        "own": b"\x05" + OWN,
        "own-capped": b"\x85" + OWN,
        "stl": b"\x06" + STL,
        "awkward-capped": b"\x85" + AWKWARD,
        "awkward": b"\x03" + AWKWARD,
    }
    write_seeds(sys.argv[1], "fuzz_model_welder", seeds)


if __name__ == "__main__":
    main()
