#!/usr/bin/python3
"""The Debian package as a user gets it: scripts/package builds it from the configured build, it is
unpacked into a temporary root with dpkg-deb, and the unpacked application slices the sample model
on the command line with its own engine and profiles, started from a folder that holds neither,
with XDG folders of its own. The desktop entry, metainfo and MIME package inside are checked with
their validators and lintian checks the package itself.

Usage: package_test.py SOURCE_DIR BUILD_DIR SAMPLE
"""

import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

SOURCE, BUILD, SAMPLE = sys.argv[1:4]
APP_ID = "io.vellomar.Slicer"
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message, file=sys.stderr)
    return condition


def run(command, **options):
    return subprocess.run(command, capture_output=True, text=True, errors="replace", **options)


scratch = tempfile.mkdtemp(prefix="vellomar-package-test-")
try:
    built = run([os.path.join(SOURCE, "scripts", "package"), "--no-build", os.path.join(scratch, "out")],
                env=dict(os.environ, BUILD_DIR=BUILD))
    if built.returncode != 0:
        sys.exit("scripts/package failed:\n" + built.stderr)
    deb = built.stdout.strip().splitlines()[-1]
    root = os.path.join(scratch, "root")
    subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
    usr = os.path.join(root, "usr")

    # --- The unpacked application slices with what the package brought. ---
    home = os.path.join(scratch, "home")
    work = os.path.join(scratch, "elsewhere")  # no build/ or engine-src/ to fall back on
    os.makedirs(work)
    os.makedirs(home)
    env = {
        "PATH": "/usr/bin:/bin",
        "HOME": home,
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "LANG": "C.UTF-8",
    }
    # A sanitizer build keeps its settings (the leak suppressions among them).
    env.update({name: value for name, value in os.environ.items() if name.endswith("SAN_OPTIONS")})
    app = os.path.join(usr, "bin", "vellomar-slicer")
    sliced = run([app, "--headless", "--slice", SAMPLE], cwd=work, env=env)
    check(sliced.returncode == 0, "the unpacked application slices the sample (exit %d): %s"
          % (sliced.returncode, sliced.stderr[-2000:]))
    gcode = os.path.join(home, "cache", "Vellomar Slicer", "calibration-cube.gcode")
    check(os.path.isfile(gcode) and os.path.getsize(gcode) > 10000, "the G-code is in the caches folder")
    profiles = os.path.join(usr, "share", "vellomar-slicer", "profiles")
    vendor = os.path.join(home, "data", "Vellomar Slicer", "Engine", "vendor", "Anker.ini")
    expected = open(os.path.join(profiles, "Anker.ini"), "rb").read() + b"\n" + \
        open(os.path.join(profiles, "Anker-TPU.ini"), "rb").read()
    check(os.path.isfile(vendor) and open(vendor, "rb").read() == expected,
          "the engine's vendor bundle comes from the package's profiles")

    # It was the package's own engine: without it the slice has none.
    shutil.rmtree(os.path.join(usr, "lib", "vellomar-slicer", "engine"))
    missing = run([app, "--headless", "--slice", SAMPLE], cwd=work, env=env)
    check(missing.returncode == 1 and
          "The slicing engine (quenlo-slicer-engine) is missing from this installation." in missing.stderr,
          "without the package's engine the slice says it is missing: " + missing.stderr[-500:])

    # --- Desktop files, checked by their validators. ---
    desktop = os.path.join(usr, "share", "applications", APP_ID + ".desktop")
    result = run(["desktop-file-validate", desktop])
    check(result.returncode == 0 and not result.stdout.strip(), "desktop-file-validate: " + result.stdout)
    metainfo = os.path.join(usr, "share", "metainfo", APP_ID + ".metainfo.xml")
    result = run(["appstreamcli", "validate", "--no-net", "--explain", metainfo])
    check(result.returncode == 0, "appstreamcli validate: " + result.stdout)

    entry = dict(line.rstrip("\n").split("=", 1) for line in open(desktop, encoding="utf-8") if "=" in line)
    check(entry.get("Exec") == "vellomar-slicer %F", "Exec runs the installed program with the files")
    check(set(entry.get("Categories", "").split(";")) >= {"Graphics", "3DGraphics"}, "categories")
    icon_names = [os.path.join(usr, "share", "icons", "hicolor", "%dx%d" % (size, size), "apps",
                               entry.get("Icon", "") + ".png") for size in (16, 24, 32, 48, 64, 128, 256, 512)]
    icon_names.append(os.path.join(usr, "share", "icons", "hicolor", "scalable", "apps", entry.get("Icon", "") + ".svg"))
    for name in icon_names:
        check(os.path.isfile(name), "the icon " + os.path.relpath(name, root))
    for size in (16, 256):
        png = open(icon_names[(16, 24, 32, 48, 64, 128, 256, 512).index(size)], "rb").read(24)
        check(int.from_bytes(png[16:20], "big") == size and int.from_bytes(png[20:24], "big") == size,
              "the %d px icon is %d px wide and high" % (size, size))

    # Every type the entry claims is a type or an alias of Debian's shared-mime-info together with
    # the package's own MIME package, and the package's model types are all claimed.
    mime = os.path.join(scratch, "mime")
    os.makedirs(os.path.join(mime, "packages"))
    shutil.copy("/usr/share/mime/packages/freedesktop.org.xml", os.path.join(mime, "packages"))
    shutil.copy(os.path.join(usr, "share", "mime", "packages", APP_ID + ".xml"), os.path.join(mime, "packages"))
    result = run(["update-mime-database", mime])
    check(result.returncode == 0, "update-mime-database takes the MIME package: " + result.stderr)
    known = {line.strip() for line in open(os.path.join(mime, "types"))}
    aliases = dict(line.split() for line in open(os.path.join(mime, "aliases")))
    claimed = [name for name in entry.get("MimeType", "").strip().split(";") if name]
    for name in claimed:
        check(name in known or name in aliases, "the claimed type %s is known" % name)
    check(aliases.get("application/sla") == "model/stl", "application/sla is an older name of model/stl")
    provided = [element.text for element in ET.parse(metainfo).getroot().iter("mediatype")]
    check(provided == ["model/stl", "model/obj", "model/3mf"] and set(provided) <= set(claimed),
          "the metainfo lists the formats the entry opens: %s" % provided)

    # --- The package itself. ---
    result = run(["lintian", "--fail-on", "error,warning", deb])
    check(result.returncode == 0, "lintian reports no error or warning:\n" + result.stdout)
    fields = run(["dpkg-deb", "--field", deb, "Depends"]).stdout
    for needed in ("prusa-slicer", "libqt6quick3d6", "qml6-module-quick3d", "qml6-module-qtquick-controls",
                   "libzip4", "libexpat1"):
        check(needed in fields, "the package depends on " + needed)
finally:
    shutil.rmtree(scratch, ignore_errors=True)

if failures:
    sys.exit("%d check(s) failed" % len(failures))
print("package test: every check passed")
