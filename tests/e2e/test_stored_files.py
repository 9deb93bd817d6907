"""Files the shell keeps, damaged or edited by hand: the shell starts as if nothing was stored,
works normally and writes sound files again."""
import json

import pytest

from harness_desktop import wait_until
from harness_shell import page_zoom

IDENT = "com.orvane.quillmere.desktop"
DEFAULT_SIZE = (1280, 820)

# (name, .window-state.json text, settings.json text)
SHAPES = [
    ("null flag", '{"main":{"maximized":null}}', '{"zoom":null,"closeHint":null}'),
    ("string flags", '{"main":{"maximized":"yes","fullscreen":"true"}}', '{"zoom":"1.5","closeHint":"yes"}'),
    ("numbers for flags", '{"main":{"maximized":1,"fullscreen":1}}', '{"zoom":2e308,"closeHint":1}'),
    ("2^40 sizes", '{"main":{"x":1099511627776,"y":1099511627776,"width":1099511627776,"height":1099511627776}}',
     '{"zoom":1099511627776}'),
    ("2^64 sizes", '{"main":{"width":18446744073709551615,"height":18446744073709551616}}', '{"zoom":-1.5}'),
    ("negative sizes", '{"main":{"x":-100000,"y":-100000,"width":-1280,"height":-820}}', '{"closeHint":0}'),
    ("sizes of other types", '{"main":{"x":[0],"y":{},"width":"1100","height":760.5}}', '{"zoom":[1.5]}'),
    ("entry is an array", '{"main":[1100,760]}', '{"zoom":{"value":1.5},"closeHint":[true]}'),
    ("entry is null", '{"main":null}', "[1.5, true]"),
    ("file is an array", '[{"main":{"width":1100}}]', "null"),
    ("file is plain text", "1100x760 maximised", "zoom=1.5"),
    ("file is empty", "", ""),
]


@pytest.mark.parametrize("window_state, settings", [s[1:] for s in SHAPES], ids=[s[0] for s in SHAPES])
def test_damaged_files_mean_nothing_stored(shell, dashboard, window_state, settings):
    state_file = shell.env.config_home / IDENT / ".window-state.json"
    settings_file = shell.env.data_home / IDENT / "settings.json"
    for path, text in ((state_file, window_state), (settings_file, settings)):
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)

    shell.start()
    dashboard.wait_for(kind="load", frame="top", timeout=25)
    shell.wait_window()
    state = shell.window_state()
    assert state["geometry"][2:] == DEFAULT_SIZE
    assert not {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_FULLSCREEN"} & set(state["net_wm_state"])
    assert abs(page_zoom(dashboard) - 1.0) < 0.01

    # No close hint was stored: the first close explains, and records that it did.
    shell.close_window()
    wait_until(lambda: any(shell._title(w) == "Quillmere keeps running" and shell._viewable(w)
                           for w in shell.windows()), 10, message="close-hint dialog")
    assert json.loads(settings_file.read_text())["closeHint"] is True

    # The orderly exit writes a sound window state over the damaged one.
    assert shell.terminate() == 0
    saved = json.loads(state_file.read_text())["main"]
    assert (saved["width"], saved["height"]) == DEFAULT_SIZE
    assert saved["maximized"] is False and saved["fullscreen"] is False
