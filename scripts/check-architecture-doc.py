#!/usr/bin/env python3
"""Keeps docs/architecture.md true to the tree.

Every backticked name in the page is checked:
  - a path (it has a '/' or a file suffix) must exist;
  - `Class::Function` needs a class, struct or namespace of that name whose
    header or source, or a header either of them includes, names the
    function (so functions generated from a table count, as long as the
    table sits in one of those headers);
  - any other name must occur as a word somewhere in the product code or
    the build files.
Names with a '*' stand for a family and are skipped.

Usage: check-architecture-doc.py [source root]; exits 1 and lists what it
could not find.
"""
import os
import re
import sys

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
DOC = os.path.join(ROOT, "docs", "architecture.md")
FOLDERS = ["platform", "runtime", "net", "sip", "codecs", "media", "telephony", "ai", "com", "host", "cmake"]
SUFFIXES = (".h", ".cpp", ".c", ".cmake", ".md", ".sh", ".py", ".txt")


def source_files():
    files = {}
    for folder in FOLDERS:
        for base, _, names in os.walk(os.path.join(ROOT, folder)):
            for name in names:
                if name.endswith(SUFFIXES):
                    path = os.path.join(base, name)
                    with open(path, encoding="utf-8", errors="replace") as f:
                        files[os.path.relpath(path, ROOT)] = f.read()
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        files["CMakeLists.txt"] = f.read()
    return files


def declared(files):
    """Name -> files that define a class, struct or namespace of that name
    (a forward declaration, the name followed by ';', does not count)."""
    decl = re.compile(r"\b(?:class|struct|namespace)\s+(\w+)\b(?!\s*;)")
    owners = {}
    for path, text in files.items():
        if path.endswith((".h", ".cpp")):
            for owner in set(decl.findall(text)):
                owners.setdefault(owner, set()).add(path)
    return owners


def owner_files(files, owners, owner):
    # The owner's files with their .h/.cpp siblings, and what they include,
    # two levels deep: far enough to reach the table a generated function
    # comes from, near enough that the name still has to sit beside its class.
    found = set()
    for path in owners.get(owner, ()):
        stem = os.path.splitext(path)[0]
        found.update(p for p in (path, stem + ".h", stem + ".cpp") if p in files)
    if not found:
        return found
    frontier = set(found)
    for _ in range(2):
        nxt = set()
        for path in frontier:
            for inc in re.findall(r'#\s*include\s+"([^"]+)"', files[path]):
                if inc in files and inc not in found:
                    nxt.add(inc)
        found |= nxt
        frontier = nxt
    return found


def main():
    with open(DOC, encoding="utf-8") as f:
        names = sorted(set(re.findall(r"`([^`\n]+)`", f.read())))
    files = source_files()
    owners = declared(files)
    words = set()
    for text in files.values():
        words.update(re.findall(r"~?\w+", text))
    missing = []
    for name in names:
        if "*" in name:
            continue
        if "/" in name or name.endswith(SUFFIXES):
            if not os.path.exists(os.path.join(ROOT, name)):
                missing.append(f"{name}: no such path")
        elif "::" in name:
            owner, function = name.rsplit("::", 1)
            owner = owner.split("::")[-1]
            where = owner_files(files, owners, owner)
            pattern = re.compile(r"(?<![\w~])" + re.escape(function) + r"(?!\w)")
            if not where:
                missing.append(f"{name}: no class, struct or namespace {owner}")
            elif not any(pattern.search(files[p]) for p in where):
                missing.append(f"{name}: {function} not found beside {owner}")
        elif name not in words:
            missing.append(f"{name}: not found in the code")
    for line in missing:
        print("docs/architecture.md names " + line)
    print(f"{len(names)} names checked, {len(missing)} not found")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
