"""Xlib for Python, made to reach the test's own X server.

The harness's Xvfb listens only on its abstract socket, which is private to the network namespace.
Xlib for Python prefers a socket file /tmp/.X11-unix/X<n> when one exists, and that file is shared
by every namespace: left behind by a server that is gone, or made by another run's server of the
same number, it would take the test to the wrong server or to none. Importing this module makes
Xlib connect to local displays by the abstract socket only, as libxcb (the shell, openbox, xdotool)
already does first.
"""
import socket

from Xlib.support import unix_connect

_file_first = unix_connect.get_socket


def _abstract_first(dname, protocol, host, dno):
    if host or protocol not in (None, "unix"):
        return _file_first(dname, protocol, host, dno)
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.connect(f"\0/tmp/.X11-unix/X{dno}")
    except OSError as e:
        s.close()
        from Xlib import error
        raise error.DisplayConnectionError(dname, str(e))
    unix_connect._ensure_not_inheritable(s)
    return s


unix_connect.get_socket = _abstract_first
