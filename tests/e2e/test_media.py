"""Page media plays without a user gesture, as the dashboard's own message sounds need after a
hidden start at login."""
import io
import math
import struct
import wave

import pytest
from aiohttp import web


def short_tone():
    """0.2 s of 660 Hz, 8 kHz mono 16-bit PCM."""
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 660 * i / 8000)))
                               for i in range(1600)))
    return out.getvalue()


CHIME_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Chime</title></head><body>
<script>
window.addEventListener('load', function () {
  var report = function (result) {
    fetch('/__observe', {method: 'POST', keepalive: true,
      body: JSON.stringify({kind: 'audio', result: result, visibility: document.visibilityState})});
  };
  new Audio('/__test/tone.wav').play().then(function () { report('played'); },
                                             function (err) { report(err.name); });
});
</script></body></html>"""


@pytest.fixture
def dashboard_app(dashboard_app):
    tone = short_tone()

    async def page(request):
        return web.Response(text=CHIME_PAGE, content_type="text/html")

    async def wav(request):
        return web.Response(body=tone, content_type="audio/wav")
    dashboard_app.router.add_get("/__test/chime", page)
    dashboard_app.router.add_get("/__test/tone.wav", wav)
    return dashboard_app


@pytest.mark.parametrize("hidden", [False, True], ids=["shown", "hidden start"])
@pytest.mark.not_on_webkit_yet("media autoplay")
def test_a_page_plays_a_sound_on_load_without_a_click(shell, dashboard, hidden):
    shell.start(hidden=hidden)
    dashboard.wait_for(kind="load", frame="top", timeout=25)
    mark = dashboard.mark()
    dashboard.run_js("location.href = '/__test/chime'; return 1;")
    audio = dashboard.wait_for(kind="audio", after=mark, timeout=15)
    assert audio["result"] == "played"
    assert audio["visibility"] == ("hidden" if hidden else "visible")
