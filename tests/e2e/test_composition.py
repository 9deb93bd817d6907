"""Where OpenGL draws on the CPU (this Xvfb: Mesa's llvmpipe), the window composes the engine's
frames in software; a user's own choice of Qt Quick backend stands. Either way the user sees
the same dashboard."""
import pytest

from harness_desktop import wait_until
from harness_shell import Shell, ShellEnv

SOFTWARE_LINE = r"INFO\s+quillmere_desktop_lib: composition: software \(OpenGL draws on the CPU here: llvmpipe"


def window_pixels(shell):
    """The main window's client area as (width, height, BGRX bytes)."""
    window = shell.wait_window()
    geometry = window.get_geometry()
    image = window.get_image(0, 0, geometry.width, geometry.height, 2, 0xFFFFFFFF)  # ZPixmap
    return geometry.width, geometry.height, bytes(image.data)


def settled_dashboard(shell, dashboard):
    """The window's pixels once the dashboard has loaded and two looks a second apart agree."""
    dashboard.wait_for(kind="load", frame="top", timeout=25)
    last = [None]

    def still():
        now = window_pixels(shell)
        same = now == last[0]
        last[0] = now
        return now if same else None
    return wait_until(still, 20, interval=1.0, message="the window to stop changing")


def differing_share(a, b):
    """Share of pixels whose colour differs by more than a rounding step in some channel."""
    assert a[:2] == b[:2], f"window sizes differ: {a[:2]} and {b[:2]}"
    pa, pb = a[2], b[2]
    differing = sum(1 for i in range(0, len(pa), 4)
                    if max(abs(pa[i + c] - pb[i + c]) for c in range(3)) > 8)
    return differing / (a[0] * a[1])


@pytest.mark.not_on_webkit_yet("software composition")
def test_software_composition_draws_the_same_dashboard_as_opengl(desktop, shell, dashboard):
    shell.start()
    shell.wait_log(SOFTWARE_LINE)
    software = settled_dashboard(shell, dashboard)
    shell.terminate()

    # The user's own QT_QUICK_BACKEND (here: Qt's default, OpenGL) is kept.
    env = ShellEnv(desktop)
    env.env["QT_QUICK_BACKEND"] = "rhi"
    opengl_shell = Shell(env)
    opengl_shell.start()
    opengl_shell.wait_log(r"composition: as QT_QUICK_BACKEND asks")
    opengl = settled_dashboard(opengl_shell, dashboard)
    assert "composition: software" not in opengl_shell.log_text()

    # Something is drawn: the dashboard, not an empty or single-coloured window.
    colours = {software[2][i:i + 3] for i in range(0, len(software[2]), 4 * 97)}
    assert len(colours) > 20, len(colours)
    assert differing_share(software, opengl) < 0.01
