"""Screen readers and the keyboard on the real binary: the dashboard is read through the desktop's
accessibility bus while a screen reader runs (and only then), the shell's own start page and
questions are named, and F6 crosses between the page and the menu bar, whose every entry the arrow
keys reach."""
import pytest

from harness_desktop import Accessibility, wait_until, words
from test_web_features import MEDIA, fake_devices  # noqa: F401  (a fixture)

# The bus's launcher may tell "some assistive technology" a moment before "a screen reader".
ON = (r"INFO\s+quillmere_desktop_lib::accessibility: page accessibility on: "
      r"(a screen reader|assistive technology) is running$")
OFF = r"INFO\s+quillmere_desktop_lib::accessibility: page accessibility off: no assistive technology is running$"
# Added to the demo dashboard: a button and a field whose only name is its aria-label.
FIXTURE = """
  const b = document.createElement('button'); b.textContent = 'Assign to me';
  const i = document.createElement('input'); i.id = 'a11y-note'; i.setAttribute('aria-label', 'Internal note');
  document.querySelector('main, body').append(b, i);
  return true;"""
MENUS = {
    "File": ["Settings…", "Hide Message Text in Notifications", "Start at Login", "Check for Updates…",
             "Reset Permissions", "Quit Quillmere"],
    "Edit": ["Undo", "Redo", "Cut", "Copy", "Paste", "Select All"],
    "View": ["Reload", "Actual Size", "Zoom In", "Zoom Out"],
    "Go": ["Inbox", "Customers", "Team", "Chatbot", "Home", "Support"],
    "Window": ["Minimize", "Maximize", "Close"],
}


@pytest.fixture
def a11y(desktop, shell_env):
    a = Accessibility(desktop, shell_env.home)
    yield a
    a.stop()


def page_nodes(a11y):
    """(role, name) of everything in the shell's pages, as a screen reader reads them."""
    out = []

    def collect(node, inside):
        inside = inside or node["role"] == "web document"
        if inside:
            out.append((node["role"], node["name"]))
        for child in node["children"]:
            collect(child, inside)
    for app in a11y.tree(into_pages=True):
        if app["name"] == "quillmere-desktop":
            collect(app, False)
    return out


def dashboard_read(a11y):
    nodes = page_nodes(a11y)
    wanted = [("heading", "Inbox"), ("link", "Customers"), ("push button", "Assign to me")]
    field = [n for n in nodes if n[1] == "Internal note" and n[0] in ("text", "entry")]
    return all(w in nodes for w in wanted) and field


def loaded(shell, dashboard):
    mark = dashboard.mark()
    shell.start()
    dashboard.wait_for(kind="load", frame="top", after=mark, timeout=30)
    wait_until(lambda: dashboard.run_js("return document.readyState;") == "complete", 10, message="loaded")
    dashboard.run_js(FIXTURE)


@pytest.mark.parametrize("when", ["before the start", "while it runs"])
@pytest.mark.not_on_webkit_yet("the page on the accessibility bus")
def test_the_dashboard_is_read_while_a_screen_reader_runs(a11y, shell, dashboard, when):
    if when == "before the start":
        a11y.announce()
        loaded(shell, dashboard)
        shell.wait_log(ON)
    else:
        loaded(shell, dashboard)
        shell.wait_log(OFF)
        # Nothing of the page is built while nobody reads it.
        assert not [n for n in page_nodes(a11y) if n[0] != "web document"], page_nodes(a11y)
        since = shell.log_mark()
        a11y.announce()
        shell.wait_log(ON, since=since)
    wait_until(lambda: dashboard_read(a11y), 20, message=f"the dashboard on the bus: {page_nodes(a11y)}")

    # The screen reader stops: the engine stops keeping the page's tree up to date.
    since = shell.log_mark()
    a11y.announce(False)
    shell.wait_log(OFF, since=since)


@pytest.mark.not_on_webkit_yet("the page on the accessibility bus")
def test_the_accessibility_bus_may_come_up_after_the_shell(desktop, shell_env, shell, dashboard):
    # A session where the bus starts with the screen reader, after the shell.
    loaded(shell, dashboard)
    a11y = Accessibility(desktop, shell_env.home)
    try:
        since = shell.log_mark()
        a11y.announce()
        shell.wait_log(ON, since=since)
        wait_until(lambda: dashboard_read(a11y), 20, message=f"the dashboard on the bus: {page_nodes(a11y)}")
    finally:
        a11y.stop()


@pytest.mark.not_on_webkit_yet("the page on the accessibility bus")
def test_the_start_page_says_why_in_a_live_region(a11y, shell):
    # Nothing answers at the dashboard's address: the start page says why.
    a11y.announce()
    shell.start()

    def status():
        for app in a11y.tree(into_pages=True):
            if app["name"] == "quillmere-desktop":
                todo = [app]
                while todo:
                    node = todo.pop()
                    if node["role"] in ("status bar", "indicator") and words(node):
                        return node
                    todo.extend(node["children"])
        return None
    node = wait_until(status, 30, message="the start page's status")
    assert " ".join(words(node)) == "Check your internet connection. We keep trying automatically."
    # Read out as it comes: the new sentence takes the keyboard (the toolkit's bridge carries no live regions).
    wait_until(lambda: "focused" in a11y.states(node), 10, message="the sentence focused")
    assert ("heading", "Can't reach Quillmere") in page_nodes(a11y)


@pytest.mark.not_on_webkit_yet("the camera question")
def test_a_question_is_named_and_its_default_button_has_the_keyboard(a11y, shell, dashboard, fake_devices):  # noqa: F811
    a11y.announce()
    loaded(shell, dashboard)
    dashboard.run_js(MEDIA % ("getUserMedia", "{video: true}"))

    def question():
        for node in a11y.find("dialog") + a11y.find("alert message"):
            if "Allow Quillmere to use your camera?" in words(node):
                return node
        return None
    node = wait_until(question, 15, message="the camera question on the bus")
    said = words(node)
    assert said[0] == "Quillmere", said
    buttons = {b["name"]: b for b in a11y.find("push button") if b["ref"][0] == node["ref"][0]}
    assert {"Allow", "Don't Allow"} <= set(buttons), said
    wait_until(lambda: "focused" in a11y.states(buttons["Allow"]), 10, message="the default button focused")


def focused_item(a11y):
    """The entry of an open menu the keyboard is on, as the screen reader hears it."""
    for menu in a11y.find("popup menu"):
        for node in menu["children"]:
            if node["role"] == "menu item" and "focused" in a11y.states(node):
                return node["name"]
    return None


def open_menu(a11y):
    for bar in a11y.find("menu bar"):
        for item in bar["children"]:
            for popup in item["children"]:
                if "showing" in a11y.states(popup) and "visible" in a11y.states(popup):
                    return item["name"]
    return None


@pytest.mark.not_on_webkit_yet("the menu entry under the keyboard on the accessibility bus")
def test_the_keyboard_alone_reaches_every_menu_entry_and_crosses_with_f6(a11y, shell, dashboard):
    a11y.announce()
    loaded(shell, dashboard)
    window = shell.wait_window()
    dashboard.run_js("document.getElementById('a11y-note').focus(); return true;")

    def keys(*pressed):
        shell.xdotool("windowactivate", "--sync", str(window.id), "key", "--delay", "120", *pressed)

    # F6 from the page: the first menu opens; the arrows walk every entry of every menu.
    keys("F6")
    wait_until(lambda: open_menu(a11y) == "File", 10, message="the File menu open after F6")
    reached = {}
    for title, entries in MENUS.items():
        wait_until(lambda: open_menu(a11y) == title, 10, message=f"the {title} menu open")
        seen = []
        for _ in range(len(entries) + 2):
            keys("Down")
            name = wait_until(lambda: focused_item(a11y), 5, message=f"an entry of {title} under the keyboard")
            if seen and name == seen[0]:
                break
            seen.append(name)
        reached[title] = seen
        keys("Right")
    # Every entry, once each; a menu opened with Right has its first entry under the keyboard already.
    assert {t: sorted(e) for t, e in reached.items()} == {t: sorted(e) for t, e in MENUS.items()}

    # F6 from a menu goes back to where the page had the keyboard.
    keys("F6")
    wait_until(lambda: open_menu(a11y) is None, 10, message="the menus closed after F6")
    keys("a", "b", "c")
    wait_until(lambda: dashboard.run_js("return document.getElementById('a11y-note').value;") == "abc", 10,
               message="typing in the page's field again")

    # And again: F6 to the menu bar, Escape, F6 back to the page.
    keys("F6")
    wait_until(lambda: open_menu(a11y) == "File", 10, message="the File menu open again")
    keys("Escape", "F6", "d")
    wait_until(lambda: dashboard.run_js("return document.getElementById('a11y-note').value;") == "abcd", 10,
               message="back in the page after Escape and F6")

    # The Window menu's Close by keys alone: the close hint is named, and Return answers it.
    keys("alt+w")
    wait_until(lambda: open_menu(a11y) == "Window", 10, message="the Window menu by its access key")
    keys("Up", "Return")
    hint = wait_until(lambda: next((d for d in a11y.find("dialog") + a11y.find("alert message")
                                    if "Quillmere keeps running" in words(d)), None), 15,
                      message="the close hint on the bus")
    (got_it,) = [b for b in a11y.find("push button", "Got it") if b["ref"][0] == hint["ref"][0]]
    wait_until(lambda: "focused" in a11y.states(got_it), 10, message="the hint's button focused")
    (dialog,) = [w for w in shell.windows() if shell._title(w) == "Quillmere keeps running" and shell._viewable(w)]
    shell.dismiss(dialog.id, "Return")
    wait_until(lambda: not shell.is_viewable(), 10, message="the window closed to the tray")
