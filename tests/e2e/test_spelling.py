"""Spelling while typing and the page's context menu on the real binary: the check starts at the first
text field and not before, suggestions replace a misspelt word, the shell's own entries for a link, an
image, a selection and a field, Copy Link Address and Open in Browser, languages from the interface
and the menu, an installed copy's dictionaries and a word added to the dictionary.

The shell logs every menu it builds as "context menu: <entry ids>" (debug, target
quillmere_desktop_lib::window); the tests read it after a right click with xdotool.
"""
import json
import re
import shutil

import pytest
from Xlib import X
from Xlib.error import XError

from harness_desktop import wait_until
from harness_shell import Shell, shell_binary_path

IDENT = "com.orvane.quillmere.desktop"
MENU = r"quillmere_desktop_lib::window: context menu: (.*)$"
CHECKING = r"quillmere_desktop_lib::spelling: checking (\S+)$"
FIELD_EDITING = "undo,redo,|,cut,copy,paste,|,select_all"
PIXEL = ("data:image/png;base64,"
         "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC")

# Above the dashboard's own content, in one font so a word's place in a field can be measured.
FIXTURE = f"""
document.body.insertAdjacentHTML('afterbegin', `
  <div id="e2e" style="position:fixed; left:320px; top:110px; z-index:1000; padding:12px; width:420px;
                       background:#fff; font:18px sans-serif; display:flex; flex-direction:column; gap:14px">
    <p id="e2e-text" style="margin:0">Plain words to select</p>
    <a id="e2e-link" href="https://example.com/e2e?from=menu">a link</a>
    <img id="e2e-image" src="{PIXEL}" width="48" height="48" style="image-rendering:pixelated">
    <input id="e2e-field" spellcheck="true" style="font:inherit; width:380px">
    <input id="e2e-other" spellcheck="true" style="font:inherit; width:380px">
  </div>`);
return true;"""


def open_dashboard(shell, dashboard, *args):
    mark = dashboard.mark()
    shell.start(*args)
    dashboard.wait_for(kind="load", frame="top", after=mark, timeout=25)
    wait_until(lambda: dashboard.run_js("return document.readyState;") == "complete", 10, message="loaded")
    dashboard.run_js(FIXTURE)
    shell.xdotool("windowactivate", "--sync", str(shell.wait_window().id))


def point(shell, dashboard, element, word=None):
    """Screen position of an element's middle, or of `word` in the field's value."""
    x, y, inner_height, dpr = dashboard.run_js(f"""
        const e = document.getElementById({json.dumps(element)}), r = e.getBoundingClientRect();
        let x = r.width / 2;
        const word = {json.dumps(word)};
        if (word !== null) {{
          const s = getComputedStyle(e), c = document.createElement('canvas').getContext('2d');
          c.font = s.font;
          const at = e.value.indexOf(word);
          x = parseFloat(s.borderLeftWidth) + parseFloat(s.paddingLeft) + c.measureText(e.value.slice(0, at)).width
              + c.measureText(word).width / 2;
        }}
        return [r.left + x, r.top + r.height / 2, innerHeight, devicePixelRatio];""")
    gx, gy, _, gh = shell.geometry()
    # The page fills the window below the menu bar.
    top = gy + gh - round(inner_height * dpr)
    return round(gx + x * dpr), round(top + y * dpr)


def click(shell, dashboard, element, button=1, word=None):
    x, y = point(shell, dashboard, element, word)
    shell.xdotool("mousemove", x, y, "click", button)


def open_menus(shell):
    """The shell's pop-ups on screen (windows the window manager does not take on)."""
    def popup(w):
        try:
            attributes = w.get_attributes()
        except XError:
            return False
        return attributes.override_redirect and attributes.map_state == X.IsViewable
    return [w for w in shell.windows() if popup(w)]


def menu_for(shell, dashboard, element, word=None):
    """Right-click and return the menu's entry ids as the shell logged them; the menu stays open."""
    mark = shell.log_mark()
    click(shell, dashboard, element, 3, word)
    menu = shell.wait_log(MENU, since=mark).group(1)
    # The line comes as the menu is built: keys pressed before it is on screen would reach the page.
    if menu:
        wait_until(lambda: open_menus(shell), 15, message="the context menu on screen")
    # A developer build adds its inspector at the end.
    return re.sub(r",?\|?,?inspect$", "", menu)


def close_menu(shell):
    shell.xdotool("key", "Escape")
    # A right click while a menu is still open only closes that menu.
    wait_until(lambda: not open_menus(shell), 15, message="the context menu closed")


def flagged_menu(shell, dashboard, element, word):
    """The menu of `word` once the check has flagged it (it runs a moment after typing)."""
    def menu():
        ids = menu_for(shell, dashboard, element, word)
        if "add_to_dictionary" in ids:
            return ids
        close_menu(shell)
        return None
    return wait_until(menu, 15, interval=0.3, message=f"{word!r} flagged")


def type_into(shell, dashboard, element, text):
    click(shell, dashboard, element)
    shell.xdotool("type", "--delay", "40", text)


def value(dashboard, element):
    return dashboard.run_js(f"return document.getElementById({json.dumps(element)}).value;")


def choose(shell, entry_number):
    """The entry_number-th selectable entry (from 1) of the open menu, by keyboard."""
    shell.xdotool("key", "--delay", "60", *["Down"] * entry_number, "Return")


@pytest.mark.not_on_webkit_yet("spelling")
def test_check_starts_at_first_field_and_a_suggestion_replaces_the_word(shell, dashboard):
    open_dashboard(shell, dashboard)
    # Idle with a page full of things, even after a menu outside any field: no dictionary yet.
    assert menu_for(shell, dashboard, "e2e-text") == ""
    close_menu(shell)
    click(shell, dashboard, "e2e-text")
    assert not re.search(CHECKING, shell.log_text(), re.M)

    mark = shell.log_mark()
    type_into(shell, dashboard, "e2e-field", "wrnog ")
    assert shell.wait_log(CHECKING, since=mark).group(1) == "en-US"

    menu = flagged_menu(shell, dashboard, "e2e-field", "wrnog")
    assert re.fullmatch(r"(spell_suggestion_\d+,)+add_to_dictionary,\|," + re.escape(FIELD_EDITING)
                        + r",\|,spell_languages\(spell_lang:en-US\*,spell_lang:de-DE\)", menu), menu
    choose(shell, 1)
    wait_until(lambda: value(dashboard, "e2e-field") == "wrong ", 10,
               message=f"the suggestion in the field: {value(dashboard, 'e2e-field')!r}")


@pytest.mark.not_on_webkit_yet("spelling")
def test_menu_entries_follow_what_was_clicked(shell, dashboard):
    open_dashboard(shell, dashboard)
    for element, expected in [("e2e-link", "copy_link,open_link"), ("e2e-image", "copy_image"), ("e2e-text", ""),
                              ("e2e-field", FIELD_EDITING + ",|,spell_languages(spell_lang:en-US*,spell_lang:de-DE)")]:
        assert menu_for(shell, dashboard, element) == expected, element
        close_menu(shell)

    dashboard.run_js("const s = getSelection(); s.selectAllChildren(document.getElementById('e2e-text')); return true;")
    assert menu_for(shell, dashboard, "e2e-text") == "copy"
    close_menu(shell)

    # Copy Link Address puts the link on the clipboard; the field pastes it.
    assert menu_for(shell, dashboard, "e2e-link") == "copy_link,open_link"
    choose(shell, 1)
    click(shell, dashboard, "e2e-other")
    shell.xdotool("key", "ctrl+v")
    wait_until(lambda: value(dashboard, "e2e-other") == "https://example.com/e2e?from=menu", 10,
               message=f"the pasted link: {value(dashboard, 'e2e-other')!r}")

    menu_for(shell, dashboard, "e2e-link")
    choose(shell, 2)
    shell.env.wait_opened(r"^https://example\.com/e2e\?from=menu$")


@pytest.mark.not_on_webkit_yet("spelling")
def test_languages_follow_the_interface_and_the_menu(shell, dashboard):
    shell.env.env.update(LANG="de_DE.UTF-8", LANGUAGE="de_DE")
    open_dashboard(shell, dashboard)
    mark = shell.log_mark()
    click(shell, dashboard, "e2e-field")
    assert shell.wait_log(CHECKING, since=mark).group(1) == "de-DE"

    assert menu_for(shell, dashboard, "e2e-field") == (
        FIELD_EDITING + ",|,spell_languages(spell_lang:en-US,spell_lang:de-DE*)")
    mark = shell.log_mark()
    # The last entry, its submenu's first language.
    shell.xdotool("key", "--delay", "80", "Up", "Right", "Return")
    assert shell.wait_log(CHECKING, since=mark).group(1) == "de-DE,en-US"
    settings = json.loads((shell.env.data_home / IDENT / "settings.json").read_text())
    assert settings["spellLanguages"] == ["de-DE", "en-US"]
    assert menu_for(shell, dashboard, "e2e-field").endswith("(spell_lang:en-US*,spell_lang:de-DE*)")


@pytest.mark.not_on_webkit_yet("spelling")
def test_installed_copy_finds_its_dictionaries_and_skips_a_missing_one(shell_env, dashboard):
    # The installed layout: the dictionaries under share/, where the engine never looks by itself.
    root = shell_env.root / "installed"
    (root / "bin").mkdir(parents=True)
    binary = root / "bin" / "quillmere-desktop"
    shutil.copy2(shell_binary_path(), binary)
    dictionaries = root / "share" / "quillmere-desktop" / "qtwebengine_dictionaries"
    dictionaries.mkdir(parents=True)
    shutil.copy2(shell_binary_path().parent / "qtwebengine_dictionaries" / "de-DE.bdic", dictionaries)
    shell_env.env.update(LANG="en_US.UTF-8", LANGUAGE="en_US:de_DE")

    shell = Shell(shell_env, [str(binary)])
    open_dashboard(shell, dashboard)
    mark = shell.log_mark()
    type_into(shell, dashboard, "e2e-field", "Fenstr ")
    assert shell.wait_log(CHECKING, since=mark).group(1) == "de-DE"
    assert re.search(r"WARN +quillmere_desktop_lib::spelling: no dictionary for en-US", shell.log_text(), re.M)
    menu = flagged_menu(shell, dashboard, "e2e-field", "Fenstr")
    assert menu.startswith("spell_suggestion_0,") and menu.endswith("(spell_lang:en-US,spell_lang:de-DE*)"), menu
    assert shell.running


@pytest.mark.not_on_webkit_yet("spelling")
def test_added_word_is_taken_now_and_after_a_restart(shell, dashboard):
    open_dashboard(shell, dashboard)
    type_into(shell, dashboard, "e2e-field", "wrnog ")
    menu = flagged_menu(shell, dashboard, "e2e-field", "wrnog")
    entries = [e for e in menu.split(",") if e != "|"]
    choose(shell, entries.index("add_to_dictionary") + 1)
    words = shell.env.data_home / IDENT / "webview" / "Custom Dictionary.txt"
    wait_until(lambda: words.exists() and "wrnog\n" in words.read_text(), 10, message="the word in the engine's list")
    assert menu_for(shell, dashboard, "e2e-field", "wrnog").startswith("undo,")
    close_menu(shell)

    shell.terminate()
    open_dashboard(shell, dashboard)
    # Another misspelt word checked alongside shows the check has run over the added one.
    type_into(shell, dashboard, "e2e-other", "wrnog tehre ")
    flagged_menu(shell, dashboard, "e2e-other", "tehre")
    close_menu(shell)
    assert menu_for(shell, dashboard, "e2e-other", "wrnog").startswith("undo,")
