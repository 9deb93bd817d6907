#!/usr/bin/env python3
"""Checks the include rules of src/ that the README's architecture section states.

- ports/   includes only ports/, the standard library, QtCore's value types and nlohmann-json
- core     (the files directly in src/) the same, plus other core files; no adapter, no OS header
- shared/  what every adapter shares: ports/ and shared/, the standard library, QtCore,
           nlohmann-json, libsodium, libsecret, libcanberra's header and POSIX's file calls; no display, no engine, no D-Bus
- qt/      ports/, shared/ and qt/ only (and generated code); never the core
- linux/, windows/   ports/, shared/, qt/ and their own folder; never the core or the other system
- gtk/     ports/, shared/ and gtk/ (GTK, WebKitGTK, GIO); never the core or qt/
- main/    the one wiring place: the core's entry on the runtime the ports' make_runtime gives
           (each adapter defines it); no adapter header
Also: no two headers share a file name; no header includes itself round a loop of headers; and
no two modules call each other, directly or round a longer loop: a module (a .h with its .cpp)
calls another when its .cpp includes the other's header. A header that only names another
module's types (app_state.h holding each module's state) is not a call.

Exits 1 and prints each offending line as "file:line: text -- rule"."""
import glob
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
SRC = ROOT / "src"
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
ADAPTERS = ("shared", "qt", "linux", "windows", "gtk")
# Libraries besides the core's that shared/ may use: each adapter links them as they are.
SHARED_LIBRARIES = {"sodium.h"}
# POSIX's headers, for the few files every Linux adapter builds alike (file owners, the installer).
SHARED_LIBRARIES |= {"dirent.h", "fcntl.h", "sys/stat.h", "unistd.h"}
# libsecret, for the Secret Service store both Linux builds run (its own target, quillmere_secrets).
SHARED_LIBRARIES |= {"libsecret/secret.h"}
# libcanberra's header, for the chime both Linux builds play (quillmere_chime; loaded at the first chime).
SHARED_LIBRARIES |= {"canberra.h"}
# Quoted includes each side may name, by folder prefix ("" is the core).
QUOTED = {
    "ports": ("ports/",),
    "": ("ports/", ""),
    "shared": ("ports/", "shared/"),
    "qt": ("ports/", "shared/", "qt/"),
    "linux": ("ports/", "shared/", "qt/", "linux/"),
    "windows": ("ports/", "shared/", "qt/", "windows/"),
    "gtk": ("ports/", "shared/", "gtk/"),
    "main": ("ports/", "startup.h", "embedded_config.h"),
}


def qtcore_headers():
    found = set()
    for folder in glob.glob("/usr/include/*/qt6/QtCore") + glob.glob("/usr/include/qt6/QtCore"):
        found.update(p.name for p in Path(folder).iterdir())
    # Without Qt's headers at hand, the value types the ports and the core use.
    return found or {"QUrl", "QString", "QByteArray", "QCoreApplication", "QSysInfo", "QDir", "QFile",
                     "QFileInfo", "QSaveFile", "QStandardPaths", "QTemporaryDir", "QUrlQuery"}


def side(path):
    rel = path.relative_to(SRC)
    return rel.parts[0] if len(rel.parts) > 1 else ""


def angle_allowed(name, qtcore):
    if "." not in name and "/" not in name and not name.startswith("Q"):
        return True  # the standard library
    if name.startswith("nlohmann/"):
        return True
    return name in qtcore or (name.startswith("QtCore/") and name[len("QtCore/"):] in qtcore)


def quoted_allowed(kind, name):
    for prefix in QUOTED[kind]:
        if prefix == "":
            if "/" not in name:
                return True
        elif name == prefix or (prefix.endswith("/") and name.startswith(prefix)):
            return True
    return False


def module_of(path):
    return str(path.relative_to(SRC).with_suffix(""))


def find_cycles(edges):
    """Strongly connected components of more than one module (Tarjan)."""
    index, low, stack, on_stack, out = {}, {}, [], set(), []
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(edges.get(node, ())):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            group = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.append(member)
                if member == node:
                    break
            if len(group) > 1:
                out.append(sorted(group))

    sys.setrecursionlimit(10000)
    for node in sorted(edges):
        if node not in index:
            visit(node)
    return out


def main():
    qtcore = qtcore_headers()
    problems = []
    sources = sorted(p for p in SRC.rglob("*") if p.suffix in (".h", ".cpp"))
    in_tree = {str(p.relative_to(SRC)) for p in sources}
    edges = {}
    where = {}

    headers = {}
    for path in sources:
        if path.suffix == ".h":
            headers.setdefault(path.name, []).append(path)
    for name, paths in sorted(headers.items()):
        if len(paths) > 1:
            for path in paths[1:]:
                problems.append(f"{path.relative_to(ROOT)}:1: {name} -- header name already used by "
                                f"{paths[0].relative_to(ROOT)}; every header needs a name of its own")

    for path in sources:
        kind = side(path)
        if kind not in QUOTED:
            problems.append(f"{path.relative_to(ROOT)}:1: -- not in a known folder (core, ports, "
                            f"{', '.join(ADAPTERS)}, main)")
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            bracket, name = match.groups()
            at = f"{path.relative_to(ROOT)}:{number}: {line.strip()}"
            if bracket == "<":
                if kind in ("ports", "") and not angle_allowed(name, qtcore):
                    problems.append(f"{at} -- {'a port' if kind == 'ports' else 'the core'} includes only the "
                                    "standard library, QtCore and nlohmann-json")
                elif kind == "shared" and not (angle_allowed(name, qtcore) or name in SHARED_LIBRARIES):
                    problems.append(f"{at} -- shared/ includes only the standard library, QtCore, nlohmann-json "
                                    "and " + ", ".join(sorted(SHARED_LIBRARIES)))
                continue
            if name not in in_tree:
                if kind in ("ports", ""):
                    problems.append(f"{at} -- no such file in src/")
                continue  # generated code of an adapter (wayland-scanner)
            if not quoted_allowed(kind, name):
                rule = {
                    "ports": "a port includes only other ports",
                    "": "the core includes only the core and the ports",
                    "main": "the wiring place includes only the ports and the core's entry",
                    "shared": "shared/ includes only ports/ and shared/",
                    "gtk": "gtk/ includes only ports/, shared/ and gtk/",
                }.get(kind, f"{kind}/ includes only ports/, shared/, qt/ and {kind}/")
                problems.append(f"{at} -- {rule}")
            if path.suffix == ".h":
                source, target = str(path.relative_to(SRC)), name
            else:
                source, target = module_of(path), str(Path(name).with_suffix(""))
            if source != target:
                edges.setdefault(source, set()).add(target)
                where.setdefault((source, target), at)

    # Headers among themselves, and modules by their bodies: two graphs that never share a node,
    # since header nodes end in ".h" and module nodes do not.
    for group in find_cycles(edges):
        members = set(group)
        lines = [where[(a, b)] for a in group for b in sorted(edges.get(a, ())) if b in members]
        kind = "include cycle between the headers" if group[0].endswith(".h") else "call cycle between the modules"
        problems.append(f"{kind} " + ", ".join(group) + ":\n    " + "\n    ".join(lines))

    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} layout problem(s); the rules are in README.md, 'Architecture'.")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
