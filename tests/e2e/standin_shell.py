#!/usr/bin/python3
"""A tiny X client posing as the shell, so the harness can test itself without the real binary.

Shows a 900x600 window titled "Quillmere" (unless --hidden), exits 0 on WM_DELETE_WINDOW or
SIGTERM, and `--version` prints and exits 3 (a recognisable code for launch_second).
"""
import os
import signal
import sys

import x_abstract_socket  # noqa: F401 (before the first connection)
from Xlib import X, Xatom, display

if "--version" in sys.argv:
    print("standin 0.0")
    sys.exit(3)


def log(text):
    print(f"standin: {text}", file=sys.stderr, flush=True)


signal.signal(signal.SIGTERM, lambda *_: (log("terminated"), sys.exit(0)))

d = display.Display()
root = d.screen().root
win = root.create_window(100, 80, 900, 600, 0, d.screen().root_depth, X.InputOutput, X.CopyFromParent,
                         background_pixel=0x3366CC, event_mask=X.StructureNotifyMask)
win.set_wm_name("Quillmere")
win.change_property(d.intern_atom("_NET_WM_NAME"), d.intern_atom("UTF8_STRING"), 8, b"Quillmere")
win.set_wm_class("quillmere-desktop", "Quillmere")
win.change_property(d.intern_atom("_NET_WM_PID"), Xatom.CARDINAL, 32, [os.getpid()])
delete = d.intern_atom("WM_DELETE_WINDOW")
win.set_wm_protocols([delete])
if "--hidden" not in sys.argv:
    win.map()
d.flush()
log("started")

while True:
    ev = d.next_event()
    if ev.type == X.MapNotify:
        log("window mapped")
    elif ev.type == X.UnmapNotify:
        log("window unmapped")
    elif ev.type == X.ClientMessage and ev.data[1][0] == delete:
        log("close requested")
        sys.exit(0)
