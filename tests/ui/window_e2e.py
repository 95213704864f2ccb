#!/usr/bin/python3
"""The window end to end, read as a person would: the real application under its own Xvfb and
session bus, the real engine, and the window's texts read over AT-SPI (the accessibility bus a
screen reader uses). Three states: the empty window, the preview of the sample sliced at start-up,
and the loaded plate after "Back to model" (pressed over AT-SPI), each with a screenshot kept in
the artefacts folder.

Usage: window_e2e.py APP GCODE_FIGURES SAMPLE SOURCE_DIR ARTEFACTS_DIR
"""

import os
import subprocess
import sys
import time

from private_session import fail, failure_hooks, scratch_folder, start, start_display, start_session_bus, stop, \
    wait_for

APP, FIGURES, SAMPLE, SOURCE, ARTEFACTS = sys.argv[1:6]
os.makedirs(ARTEFACTS, exist_ok=True)
scratch = scratch_folder("vellomar-window-e2e-")


def show_launcher_log():
    log = os.path.join(scratch, "at-spi-bus-launcher.log")
    if os.path.exists(log):
        print("at-spi-bus-launcher said: " + open(log).read(), file=sys.stderr)


failure_hooks.append(show_launcher_log)


# ---- A display and a session bus of our own, with the accessibility bus on it ----
display = start_display("1280x860x24", os.path.join(ARTEFACTS, "window-xvfb.log"))

base_env = {key: value for key, value in os.environ.items()
            if key not in ("AT_SPI_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY")}
base_env.update({"DISPLAY": display, "XDG_RUNTIME_DIR": scratch, "QT_QPA_PLATFORM": "xcb"})
address = start_session_bus(base_env)
base_env["DBUS_SESSION_BUS_ADDRESS"] = address
launcher_log = open(os.path.join(scratch, "at-spi-bus-launcher.log"), "w")
launcher = start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], base_env, stdout=launcher_log,
                 stderr=subprocess.STDOUT)


def session_call(*arguments, address=None):
    bus = ["--bus=" + address] if address else ["--session"]
    try:
        reply = subprocess.run(["dbus-send"] + bus + ["--print-reply", "--reply-timeout=5000"] + list(arguments),
                               env=base_env, capture_output=True, text=True, timeout=10)
    except subprocess.TimeoutExpired:
        return ""
    return reply.stdout if reply.returncode == 0 else ""


def a11y_address():
    # The accessibility bus as the launcher hands it out, once that bus answers.
    reply = session_call("--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress")
    if '"' not in reply:
        return ""
    address = reply.split('"')[1]
    pong = session_call("--dest=org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Peer.Ping",
                        address=address)
    return address if pong else ""


def registry_up(address):
    # Reading the desktop's child count starts the registry daemon; an application that starts
    # before the registry runs is never listed.
    return session_call("--dest=org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
                        "org.freedesktop.DBus.Properties.Get", "string:org.a11y.atspi.Accessible",
                        "string:ChildCount", address=address) != ""


# The application finds the accessibility bus once, at start-up: both the bus and its registry must
# be up before it starts.
a11y = wait_for("the accessibility bus", a11y_address, 60)
wait_for("the accessibility registry", lambda: registry_up(a11y), 60)

# This process reads the tree over the same buses (the address is for this process only: a Qt
# application handed AT_SPI_BUS_ADDRESS never shows in the registry).
os.environ.update({"DISPLAY": display, "DBUS_SESSION_BUS_ADDRESS": address, "AT_SPI_BUS_ADDRESS": a11y})
import gi  # noqa: E402

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

# ---- The application, with its own per-user folders ----
app_env = dict(base_env)
for name in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "HOME"):
    app_env[name] = os.path.join(scratch, name)
    os.makedirs(app_env[name], exist_ok=True)
app_env.update({"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "LANG": "en_US.UTF-8", "LC_ALL": "en_US.UTF-8"})
app_env.pop("VELLOMAR_LAYER", None)


def launch(arguments):
    return start([APP] + arguments, app_env, cwd=SOURCE)


def application():
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        child = desktop.get_child_at_index(index)
        if child is not None and child.get_name() in ("vellomar-slicer", "Vellomar Slicer"):
            return child
    return None


def texts(root):
    """Every (role, name) pair under root that is showing, depth first."""
    found = []

    def walk(node, depth):
        if node is None or depth > 60:
            return
        try:
            states = node.get_state_set()
            if not states.contains(Atspi.StateType.SHOWING):
                return
            name = node.get_name() or ""
            if name:
                found.append((node.get_role_name(), name))
            for index in range(node.get_child_count()):
                walk(node.get_child_at_index(index), depth + 1)
        except Exception:  # a node that went away while we read it
            return

    walk(root, 0)
    return found


def names(root):
    return [name for _, name in texts(root)]


def expect_texts(state, present, root):
    shown = names(root)
    missing = [text for text in present if text not in shown]
    if missing:
        fail(state + ": not in the window: " + repr(missing) + "\nshown: " + repr(shown))


def screenshot(name):
    path = os.path.join(ARTEFACTS, name + ".png")
    subprocess.run(["import", "-display", display, "-window", "root", path], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    print("screenshot: " + path)


def find(root, role, name):
    def walk(node, depth):
        if node is None or depth > 60:
            return None
        try:
            if node.get_role_name() == role and node.get_name() == name:
                return node
            for index in range(node.get_child_count()):
                hit = walk(node.get_child_at_index(index), depth + 1)
                if hit is not None:
                    return hit
        except Exception:
            return None
        return None

    return walk(root, 0)


try:
    # 1. The empty window.
    app = launch([])
    window = wait_for("the window in the accessibility registry", application)
    wait_for("the empty plate", lambda: "Drop a model here" in names(window))
    expect_texts("empty window",
                 ["Vellomar", "Engine", "Import", "Slice", "Vellomar settings", "Drop a model here",
                  "STL, OBJ, or 3MF", "Open…", "Print setup", "Printer", "Material", "Filament price",
                  "No price set", "Objects", "0", "Drop an STL, OBJ or 3MF to start.", "Object settings",
                  "Select an object", "Layer height", "0.20 mm", "Infill density", "15%", "Print speed",
                  "100%", "Max acceleration", "2500 mm/s²"], window)
    time.sleep(0.5)
    screenshot("window-empty")
    stop(app)

    # 2. The sample model, sliced at start-up by the real engine: the preview.
    app = launch([SAMPLE, "--slice"])
    window = wait_for("the window in the accessibility registry", application)
    wait_for("the preview", lambda: "Slice result" in names(window) and "Back to model" in names(window), 240)
    time.sleep(0.5)
    shown = texts(window)
    expect_texts("preview", ["calibration-cube", "Slice result", "est.", "Filament", "Material cost", "Layers",
                             "Toolpath moves", "Layer height", "Slice time", "Back to model", "Show travel moves",
                             "External perimeter", "Perimeter", "Solid infill", "Infill", "Support", "Bridge",
                             "Send to Draymoor Sender", "Reveal G-code", "Layer",
                             "Set a Generic PLA price to see cost"], window)
    screenshot("window-preview")

    # The panel's figures are the reader's figures for the file this slice wrote.
    gcode = os.path.join(app_env["XDG_CACHE_HOME"], "Vellomar Slicer", "calibration-cube.gcode")
    if not os.path.isfile(gcode):
        fail("no G-code at " + gcode)
    output = subprocess.run([FIGURES, gcode, "235", "235", "1.24"], check=True, capture_output=True, text=True)
    figures = dict(line.split("=", 1) for line in output.stdout.strip().splitlines())
    all_names = [name for _, name in shown]
    moves = "{:,}".format(int(figures["moves"]))
    for label, value in (("time", figures["time"]), ("filament", figures["filament"]),
                         ("layers", figures["layers"]), ("moves", moves),
                         ("layer readout", figures["layers"] + " / " + figures["layers"])):
        if value not in all_names:
            fail("the right panel does not show the reader's %s %r; shown: %r" % (label, value, all_names))
    print("figures: " + repr(figures))

    # 3. A press over the accessibility bus works like a click: back to the model, the loaded plate.
    back = find(window, "push button", "Back to model")
    if back is None:
        fail("no Back to model button")
    back.do_action(0)
    wait_for("the loaded plate", lambda: "Drag to orbit · scroll to zoom · Ctrl+↩ to slice" in names(window))
    time.sleep(0.5)
    # (The left panel's lower sections are scrolled out of view, so they are not showing.)
    expect_texts("loaded plate", ["calibration-cube", "20.0 × 20.0 × 20.0 mm", "Objects", "1", "Object settings",
                                  "Layer height", "0.20 mm", "Profile speed", "≈ 250 mm/s perimeter", "Supports",
                                  "Per object", "Brim", "5 mm, all objects", "Placement", "Center", "X offset",
                                  "+0.0 mm", "Drag to orbit · scroll to zoom · Ctrl+↩ to slice", "Slice"], window)
    if "Slice result" in names(window):
        fail("loaded plate: the right panel is still shown")
    screenshot("window-loaded")

    # The settings sheet names the slicing core as the engine reports it, and this machine's processor.
    version = subprocess.run([os.environ["VELLOMAR_ENGINE"], "--version"], capture_output=True, text=True).stdout
    core = version.split("slicing core:", 1)[1].split(")", 1)[0].strip()
    find(window, "push button", "Vellomar settings").do_action(0)
    credit = "Slicing core: " + core + " (AGPL-3.0). The window and the engine wrapper are Vellomar’s own work."
    wait_for("the settings sheet", lambda: credit in names(window))
    expect_texts("settings sheet", ["Vellomar Slicer", "Headless libslic3r · native " + os.uname().machine, "Engine",
                                    "Worker threads", "Show travel moves by default", "Reset camera", "Done",
                                    credit], window)
    screenshot("window-settings")
    stop(app)
    print("window end to end: 3 states read, figures match")
finally:
    launcher_log.close()
