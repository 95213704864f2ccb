#!/usr/bin/python3
"""One window, files from anywhere, as a person meets it: the application installed into a prefix
whose name is not UTF-8, under its own Xvfb display and session bus. A first launch opens the
window; later launches, one through the installed desktop entry (`gio launch`, as a file manager
does) and one from a terminal in another folder with a relative Latin-1 file name and --slice,
hand their files to it, bring it to the front above another window and exit 0; the window slices
the whole plate. The launch with a startup id has its startup
notification ended by the window. A --headless run meanwhile slices on its own; once the window has closed a launch
opens its own window, and so does one without any session bus.

Usage: desktop_e2e.py BUILD_DIR SAMPLE ARTEFACTS_DIR
"""

import os
import re
import shutil
import subprocess
import sys
import time
import zipfile

from private_session import fail, failure_hooks, log_tail, scratch_folder, start, start_display, start_session_bus, \
    stop, wait_for

BUILD, SAMPLE, ARTEFACTS = sys.argv[1:4]
APP_ID = "io.vellomar.Slicer"
os.makedirs(ARTEFACTS, exist_ok=True)
scratch = scratch_folder("vellomar-desktop-e2e-")
display = None


def screenshot(name):
    subprocess.run(["import", "-display", display, "-window", "root", os.path.join(ARTEFACTS, name)])


failure_hooks.append(lambda: display and screenshot("desktop-failure.png"))


# ---- The application installed into a prefix whose name is Latin-1 ----
prefix = os.fsencode(scratch) + b"/caf\xe9 prefix"
subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
app = prefix + b"/bin/vellomar-slicer"
desktop_file = prefix + b"/share/applications/" + APP_ID.encode() + b".desktop"

# ---- A display and a session bus of our own ----
display = start_display("1400x900x24", os.path.join(ARTEFACTS, "desktop-xvfb.log"))

env = {
    "PATH": os.fsdecode(prefix + b"/bin") + ":/usr/bin:/bin",
    "DISPLAY": display,
    "QT_QPA_PLATFORM": "xcb",
    "LANG": "C.UTF-8",
    "XDG_RUNTIME_DIR": scratch,
    "XDG_DATA_DIRS": os.fsdecode(prefix + b"/share") + ":/usr/share",
}
for name in ("HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"):
    env[name] = os.path.join(scratch, name)
    os.makedirs(env[name])
env["DBUS_SESSION_BUS_ADDRESS"] = start_session_bus(env)
outputs = os.path.join(env["XDG_CACHE_HOME"], "Vellomar Slicer")

# The models, in a folder of their own; the launches run from another.
models = os.path.join(scratch, "models")
os.makedirs(models)
for name in (b"b one.stl", b"caf\xe9 100% #1.stl", b"d.stl", b"solo.stl", b"after.stl"):
    shutil.copy(SAMPLE, os.fsencode(models) + b"/" + name)
elsewhere = os.path.join(scratch, "elsewhere")
os.makedirs(elsewhere)


launches = []  # (process, its log of standard error)


def launch(arguments, cwd=elsewhere, environment=None):
    # Standard error goes to a file: a pipe nobody reads until the end would stop a chatty window.
    log = os.path.join(ARTEFACTS, "desktop-launch-%d.log" % (len(launches) + 1))
    with open(log, "wb") as errors:
        process = start([app] + arguments, environment or env, cwd=cwd, stderr=errors)
    launches.append((process, log))
    return process


def show_launch_logs():
    for process, log in launches:
        print("launch %s (exit %s) said:\n%s" % (" ".join(os.fsdecode(a) for a in process.args[1:]),
                                                process.poll(), log_tail(log)), file=sys.stderr)


failure_hooks.append(show_launch_logs)


def group_ended(process):
    # No live process (a zombie waiting for its reaper is not) left in the launch's group.
    for entry in os.listdir("/proc"):
        try:
            fields = open("/proc/%s/stat" % entry).read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        if fields[0] != "Z" and int(fields[2]) == process.pid:
            return False
    return True


def finish(process, what):
    # The launch and whatever it started (gio launch's vellomar-slicer stays in its group) end.
    try:
        _, errors = process.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        fail(what + " did not end")
    wait_for("the end of everything " + what + " started", lambda: group_ended(process))
    stop(process)
    if errors is None:  # a launch of ours, its standard error in its log
        errors = log_tail(dict(launches)[process], 100000).encode()
    return process.returncode, errors.decode(errors="replace")


def name_owned():
    reply = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + APP_ID],
                           env=env, capture_output=True, text=True)
    return "boolean true" in reply.stdout


def x(*command):
    return subprocess.run(list(command), env=env, capture_output=True, text=True).stdout


def visible_windows(title):
    return x("xdotool", "search", "--onlyvisible", "--name", title).split()


def stacking():
    # The names of the root's mapped children (the top-level windows, with no window manager),
    # bottom to top (xwininfo lists the top first).
    tree = x("xwininfo", "-root", "-children")
    mapped = []
    for identifier, name in re.findall(r'^\s+(0x[0-9a-f]+) "([^"]*)"', tree, re.M):
        if "IsViewable" in x("xwininfo", "-id", identifier):
            mapped.append(name)
    return mapped[::-1]


def above(upper, lower):
    order = stacking()
    return upper in order and lower in order and order.index(upper) > order.index(lower)


def plate_names(package):
    try:
        with zipfile.ZipFile(package) as archive:
            config = archive.read("Metadata/Slic3r_PE_model.config").decode()
    except (OSError, KeyError, zipfile.BadZipFile):
        return None
    return re.findall(r'type="object" key="name" value="([^"]*)"', config)


# ---- The first launch opens the window ----
first = launch([SAMPLE])


def first_window_named():
    if first.poll() is not None:
        fail("the first launch ended (%d) before it took the name %s" % (first.returncode, APP_ID))
    return name_owned()


wait_for("the window to take the name " + APP_ID, first_window_named)
windows = wait_for("the window", lambda: visible_windows("^Vellomar Slicer$"))
window = int(windows[0])
# The window's icon as numbers (xprop draws it as text art otherwise): width, height, ARGB pixels, …
properties = x("xprop", "-id", str(window), "-notype", "-f", "_NET_WM_ICON", "32c", " = $0+\n", "_NET_WM_ICON")
if "_NET_WM_ICON = " not in properties:
    fail("the window has no icon: " + properties[:300])
values = [int(value) for value in re.findall(r"\d+", properties.split("_NET_WM_ICON = ", 1)[1])]
icons = {}  # width → (height, ARGB pixels)
while len(values) >= 2 and len(values) >= 2 + values[0] * values[1]:
    width, height = values[0], values[1]
    icons[width] = (height, values[2:2 + width * height])
    values = values[2 + width * height:]
if not icons:
    fail("the window icon holds no image: " + properties[:300])
width = max(icons)
height, pixels = icons[width]
edge = pixels[(height // 2) * width + width // 16]  # ARGB, inside the tile's left edge
if not (height == width >= 16 and abs(((edge >> 16) & 255) - 0xED) < 8 and abs(((edge >> 8) & 255) - 0x85) < 8):
    fail("the window icon is not the orange tile: %dx%d, %08x" % (width, height, edge))

# Another window above it, as the file manager would be.
start(["xmessage", "-geometry", "600x400+100+100", "the file manager"], env)
wait_for("the covering window on top", lambda: above("xmessage", "Vellomar Slicer"))

# ---- Later launches hand over their files and end ----
opened = start(["gio", "launch", desktop_file, os.path.join(models, "b one.stl")], env, stderr=subprocess.PIPE)
code, errors = finish(opened, "gio launch through the desktop entry")
if code != 0:
    fail("gio launch through the desktop entry failed (%d): %s" % (code, errors))
# This launch comes with a startup id, as a desktop's launcher gives it: the window ends the
# launch's startup notification (the busy cursor) with a message to the root window.
notices = open(os.path.join(scratch, "root-events.txt"), "w")
start(["xev", "-root", "-event", "property"], env, stdout=notices)


def xev_listening():
    # A root property changed until xev reports it: then it hears the root's messages.
    x("xprop", "-root", "-f", "_VELLOMAR_PROBE", "8s", "-set", "_VELLOMAR_PROBE", "probe")
    return "_VELLOMAR_PROBE" in open(os.path.join(scratch, "root-events.txt")).read()


wait_for("xev on the root window", xev_listening, 30)
second = launch([b"../models/caf\xe9 100% #1.stl", "--slice"],
                environment=dict(env, DESKTOP_STARTUP_ID="launcher-7-host-vellomar_TIME4242"))
code, errors = finish(second, "the second launch")
if code != 0:
    fail("the second launch ended with %d: %s" % (code, errors))
if visible_windows("^Vellomar Slicer$") != windows:
    fail("a later launch opened a window of its own")

plate = os.path.join(outputs, "calibration-cube plate.gcode")
wait_for("the running window to slice the plate", lambda: os.path.isfile(plate))
names = plate_names(os.path.join(outputs, "calibration-cube plate.3mf"))
if names != ["calibration-cube", "b one", "caf\ufffd 100% #1"]:
    fail("the plate holds %s" % names)
wait_for("the window brought to the front", lambda: above("Vellomar Slicer", "xmessage"))
focused = x("xdotool", "getwindowfocus").strip()
if focused != str(window):
    fail("the keyboard focus is on %s, not the window %d" % (focused, window))
wait_for("the end of the launch's startup notification",
         lambda: "(_NET_STARTUP_INFO_BEGIN)" in open(os.path.join(scratch, "root-events.txt")).read(), 30)
time.sleep(1)  # the preview's fade, for the picture only
screenshot("desktop-handover.png")

# ---- --headless never talks to the window ----
headless = launch(["--headless", "--slice", os.path.join(models, "d.stl")])
code, errors = finish(headless, "the headless run")
if code != 0 or not os.path.isfile(os.path.join(outputs, "d.gcode")):
    fail("the headless run did not slice on its own (%d): %s" % (code, errors[-500:]))
third = launch([os.path.join(models, "solo.stl"), "--slice"])
if finish(third, "the third launch")[0] != 0:
    fail("the third launch failed")
expected = ["calibration-cube", "b one", "caf\ufffd 100% #1", "solo"]
wait_for("the window to slice the plate with the third launch's file",
         lambda: plate_names(os.path.join(outputs, "calibration-cube plate.3mf")) == expected
         and os.path.isfile(plate))

# ---- Once the window has closed, a launch opens its own ----
stop(first)
if name_owned():
    fail("the closed window still holds the name")
after = launch([os.path.join(models, "after.stl"), "--slice"])
wait_for("the new window to slice its file", lambda: os.path.isfile(os.path.join(outputs, "after.gcode")))
if after.poll() is not None:
    fail("the new window ended (%d)" % after.returncode)
stop(after)

# ---- Without a session bus the window simply runs on its own ----
alone_env = dict(env, DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(scratch, "no-bus"))
del alone_env["XDG_RUNTIME_DIR"]
alone = launch([os.path.join(models, "solo.stl"), "--slice"], environment=alone_env)
wait_for("the window without a bus to slice", lambda: os.path.isfile(os.path.join(outputs, "solo.gcode")))
if alone.poll() is not None:
    fail("the window without a bus ended (%d)" % alone.returncode)
stop(alone)

# ---- Without a display the usage still prints, and a launch says in one line why no window opens ----
bare_env = {name: value for name, value in alone_env.items() if name not in ("DISPLAY", "QT_QPA_PLATFORM")}
usage = subprocess.run([app, "--help"], env=bare_env, cwd=elsewhere, capture_output=True, text=True, timeout=60)
if usage.returncode != 0 or "--headless" not in usage.stdout:
    fail("--help without a display gave %d: %s" % (usage.returncode, (usage.stdout + usage.stderr)[-500:]))
bare = subprocess.run([app, os.path.join(models, "solo.stl")], env=bare_env, cwd=elsewhere, capture_output=True,
                      text=True, timeout=60)
if bare.returncode != 1 or bare.stderr.count("\n") != 1 or "no display" not in bare.stderr:
    fail("a launch without a display gave %d: %s" % (bare.returncode, bare.stderr[-500:]))
print("desktop end to end: every check passed")
