#!/usr/bin/python3
"""Measures what an open plug-in window costs: the host's threads with the window open and closed, in one
process with the same audio running, interleaved, under an Xvfb display of its own.

    /usr/bin/python3 tools/host/window_cpu.py [--host H] [--bundle B] [--runs 5] [--ms 5000]
                                              [--refresh HZ] [--setups compact-100,extended-150,...]

--refresh gives the display a mode of that refresh rate (RandR), as a real screen has; plain Xvfb reports
none and JUCE then paints and ticks its windows' vertical-blank timers at 100 Hz.

Prints per set-up the medians, in % of one core, of every thread with the window open, with only the host's
empty window (the plug-in's view closed) and with no window, and the medians of the differences. Not part
of CI: the figures are for people.
"""

import argparse
import ctypes
import ctypes.util
import os
import statistics
import subprocess
import sys

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# The extended layout is reached by clicking the layout toggle (at 539,532 in the compact window at 100 %).
SETUPS = {
    "compact-100": [],
    "compact-150": ["--size", "1617x885"],
    "extended-100": ["--do", "click:539,532", "--do", "waitsize:1078,850"],
    "extended-150": ["--do", "click:539,532", "--do", "waitsize:1078,850", "--do", "resize:1617,1275"],
}


# Threads by name in the order they start (checked with gdb): the plug-in's JUCE starts its timer thread when
# it loads, before the host starts its own; the unnamed ones are, in order, the plug-in's model worker,
# log writer and stall watchdog, and JUCE's plug-in message thread, which runs only while no window is open.
LABELS = {
    "message": "host message thread (runs the plug-in's window too)",
    "JUCE Timer": "plug-in's JUCE timer thread",
    "JUCE Timer #2": "host's JUCE timer thread",
    "host audio": "host audio thread",
    "amalgora-host": "plug-in's model worker",
    "amalgora-host #2": "plug-in's log writer",
    "amalgora-host #3": "plug-in's stall watchdog",
    "amalgora-host #4": "plug-in's JUCE message thread (runs while no window is open)",
    "process": "whole process",
}


def set_refresh_rate(hz):
    """Gives the current display's only output a mode of `hz` and the work area JUCE needs to read it; returns
    the connection that keeps them."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    xrandr = ctypes.CDLL(ctypes.util.find_library("Xrandr"))
    xid = ctypes.c_ulong

    class ModeInfo(ctypes.Structure):
        _fields_ = [("id", xid), ("width", ctypes.c_uint), ("height", ctypes.c_uint), ("dotClock", ctypes.c_ulong),
                    ("hSyncStart", ctypes.c_uint), ("hSyncEnd", ctypes.c_uint), ("hTotal", ctypes.c_uint),
                    ("hSkew", ctypes.c_uint), ("vSyncStart", ctypes.c_uint), ("vSyncEnd", ctypes.c_uint),
                    ("vTotal", ctypes.c_uint), ("name", ctypes.c_char_p), ("nameLength", ctypes.c_uint),
                    ("modeFlags", ctypes.c_ulong)]

    class Resources(ctypes.Structure):
        _fields_ = [("timestamp", ctypes.c_ulong), ("configTimestamp", ctypes.c_ulong), ("ncrtc", ctypes.c_int),
                    ("crtcs", ctypes.POINTER(xid)), ("noutput", ctypes.c_int), ("outputs", ctypes.POINTER(xid)),
                    ("nmode", ctypes.c_int), ("modes", ctypes.POINTER(ModeInfo))]

    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XDefaultRootWindow.restype = xid
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XInternAtom.restype = xid
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XChangeProperty.argtypes = [ctypes.c_void_p, xid, xid, xid, ctypes.c_int, ctypes.c_int, ctypes.c_void_p,
                                    ctypes.c_int]
    x11.XDisplayWidth.argtypes = x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XSetCloseDownMode.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xrandr.XRRGetScreenResources.restype = ctypes.POINTER(Resources)
    xrandr.XRRGetScreenResources.argtypes = [ctypes.c_void_p, xid]
    xrandr.XRRCreateMode.restype = xid
    xrandr.XRRCreateMode.argtypes = [ctypes.c_void_p, xid, ctypes.POINTER(ModeInfo)]
    xrandr.XRRAddOutputMode.argtypes = [ctypes.c_void_p, xid, xid]
    xrandr.XRRSetCrtcConfig.argtypes = [ctypes.c_void_p, ctypes.POINTER(Resources), xid, ctypes.c_ulong, ctypes.c_int,
                                        ctypes.c_int, xid, ctypes.c_ushort, ctypes.POINTER(xid), ctypes.c_int]

    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("cannot open the display")
    root = x11.XDefaultRootWindow(display)
    width, height = x11.XDisplayWidth(display, 0), x11.XDisplayHeight(display, 0)
    # JUCE reads RandR's modes only on a display that states its work area, as window managers do.
    area = (ctypes.c_long * 4)(0, 0, width, height)
    x11.XChangeProperty(display, root, x11.XInternAtom(display, b"_NET_WORKAREA", 0), 6, 32, 0, area, 4)
    resources = xrandr.XRRGetScreenResources(display, root)
    name = f"{width}x{height}_{hz}".encode()
    mode = ModeInfo(width=width, height=height, hSyncStart=width + 48, hSyncEnd=width + 80, hTotal=width + 160,
                    vSyncStart=height + 3, vSyncEnd=height + 10, vTotal=height + 40, name=name, nameLength=len(name))
    mode.dotClock = mode.hTotal * mode.vTotal * hz
    mode_id = xrandr.XRRCreateMode(display, root, ctypes.byref(mode))
    xrandr.XRRAddOutputMode(display, resources.contents.outputs[0], mode_id)
    status = xrandr.XRRSetCrtcConfig(display, resources, resources.contents.crtcs[0], 0, 0, 0, mode_id, 1,
                                     resources.contents.outputs, 1)
    x11.XSync(display, 0)
    if status != 0:
        sys.exit(f"RandR refused the {hz} Hz mode ({status})")
    # The mode and the work area last while this connection is open: Xvfb resets when its last client goes.
    return display


def parse_blocks(output):
    """Each "cpu:" action's threads, as {label: share %}; threads of the same name are numbered by id."""
    blocks, current, rates = [], None, set()
    for line in output.splitlines():
        if line.startswith("cpu thread "):
            _, _, tid, rest = line.split(" ", 3)
            name, share = rest.rsplit(" ", 1)
            current.append((int(tid), name.strip('"'), float(share.rstrip("%"))))
        elif line.startswith("cpu process "):
            blocks.append(current)
            current = None
        elif line.startswith("cpu display "):
            rates.add(line[len("cpu display "):])
        elif line.startswith("cpu "):
            current = []
    labelled = []
    for block in blocks:
        counts, shares = {}, {}
        for tid, name, share in sorted(block):
            counts[name] = counts.get(name, 0) + 1
            label = name if counts[name] == 1 else f"{name} #{counts[name]}"
            shares[label] = share
        shares["process"] = sum(s for _, _, s in block)
        labelled.append(shares)
    return labelled, rates


def measure(args, setup):
    # Each run: the window open, then only the host's empty window (the plug-in's view closed), then no
    # window at all.
    actions = ["--do", "wait:1000"]
    for _ in range(args.runs):
        actions += ["--do", f"cpu:{args.ms}", "--do", "close:view", "--do", "wait:1000", "--do", f"cpu:{args.ms}",
                    "--do", "close", "--do", "wait:1000", "--do", f"cpu:{args.ms}", "--do", "open", "--do", "wait:1000"]
    command = [args.host, "window", args.bundle, "--audio"] + SETUPS[setup] + actions
    if args.refresh:
        command = [sys.executable, os.path.abspath(__file__), "--_refresh-then", str(args.refresh), "--"] + command
    result = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1800x1400x24"] + command, capture_output=True,
                            text=True, timeout=600)
    if result.returncode != 0:
        sys.exit(f"{setup}: {result.stderr or result.stdout}")
    blocks, rates = parse_blocks(result.stdout)
    return blocks[0::3], blocks[1::3], blocks[2::3], rates


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--_refresh-then":
        display = set_refresh_rate(int(sys.argv[2]))
        code = subprocess.run(sys.argv[4:]).returncode
        del display
        sys.exit(code)

    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default=os.path.join(REPO, "build/tools/host/amalgora-host"))
    parser.add_argument("--bundle", default=os.path.join(REPO, "build/Amalgora_artefacts/Release/VST3/VRX-707 Amalgora.vst3"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--ms", type=int, default=5000)
    parser.add_argument("--refresh", type=int, default=0)
    parser.add_argument("--setups", default=",".join(SETUPS))
    args = parser.parse_args()

    for setup in args.setups.split(","):
        opened, frame, closed, rates = measure(args, setup)
        labels = sorted({label for block in opened + frame + closed for label in block},
                        key=lambda l: (LABELS.get(l, l), l))
        print(f"## {setup}, display: {', '.join(sorted(rates))}, {len(opened)} runs")
        print("| thread | open | host window only | closed | view (open - host window) "
              "| host window (- closed) | window (open - closed) |")
        print("|---|---|---|---|---|---|---|")

        def median(blocks, label):
            return statistics.median(b.get(label, 0.0) for b in blocks)

        def median_difference(a, b, label):
            return statistics.median(x.get(label, 0.0) - y.get(label, 0.0) for x, y in zip(a, b))

        for label in labels:
            print(f"| {LABELS.get(label, label)} | {median(opened, label):.2f} | {median(frame, label):.2f} "
                  f"| {median(closed, label):.2f} | {median_difference(opened, frame, label):+.2f} "
                  f"| {median_difference(frame, closed, label):+.2f} | {median_difference(opened, closed, label):+.2f} |")
        print()


if __name__ == "__main__":
    main()
