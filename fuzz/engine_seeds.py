#!/usr/bin/env python3
"""Writes a few small starting inputs for the engine wrapper fuzzer: engine_seeds.py CORPUS_ROOT.

The first byte picks the reader (even: profile INI, odd: command line); existing files are left alone.
"""
import sys

from seedfiles import write_seeds

INI = (b"[vendor]\nname = Anker\n[printer:*common*]\nbed_shape = 0x0,235x0,235x235,0x235\n"
       b"[printer:M5]\ninherits = *common*\nnozzle_diameter = 0.4\n[print:*fast*]\nperimeters = 2\n"
       b"[print:0.20 mm]\ninherits = *fast*; missing\n; comment\n# comment\n[filament:PLA]\n"
       b"inherits = PLA\nstart_filament_gcode = \"M104 S200\\nG28\"\n")
COMMAND_LINE = b"\0".join([b"--datadir", b"/tmp/d", b"--printer-profile", b"M5", b"--threads=3",
                           b"--max-print-speed", b"500", b"--default-acceleration=2500", b"-g",
                           b"--dont-arrange", b"--loglevel", b"2", b"plate.3mf"])

seeds = {"profiles.ini": b"\0" + INI, "cycle.ini": b"\0[print:a]\ninherits = b\n[print:b]\ninherits = a\n",
         "command-line": b"\1" + COMMAND_LINE, "bad-threads": b"\1--threads\0" + b"9" * 30}
write_seeds(sys.argv[1], "fuzz_engine_wrapper_input", seeds, prefix="")
