#!/usr/bin/env python3
"""Writes the install package: one zip with a top folder holding the given
files and folder trees.

    make-zip.py OUT.zip TOP [--file SRC[=NAME]]... [--text SRC[=NAME]]... [--tree SRC=NAME]...
                [--dir NAME]...

--file copies a file as it is, --text converts its line ends to CR LF (the
package is unpacked on Windows), --tree copies a folder with everything below
it, --dir adds a folder (empty unless other entries fill it). Links are followed: the zip holds the files they point to, so the package
works wherever it is unpacked. Entries are sorted and dated 1 January 2000,
so the same inputs give the same zip."""
import os
import sys
import zipfile

STAMP = (2000, 1, 1, 0, 0, 0)


def split(argument):
    src, _, name = argument.partition("=")
    return src, name or os.path.basename(src)


def add(archive, name, data, executable=False):
    info = zipfile.ZipInfo(name, STAMP)
    info.compress_type = zipfile.ZIP_DEFLATED
    info.external_attr = (0o100755 if executable else 0o100644) << 16
    archive.writestr(info, data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def crlf(data):
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def tree_entries(src, name):
    if not os.path.isdir(src):
        sys.exit("make-zip: %s is not a folder" % src)
    for folder, dirs, files in os.walk(src, followlinks=True):
        dirs.sort()
        rel = os.path.relpath(folder, src)
        for f in sorted(files):
            path = os.path.join(folder, f)
            yield path, "/".join(p for p in (name, rel, f) if p and p != ".")


def add_folder(archive, name):
    info = zipfile.ZipInfo(name.rstrip("/") + "/", STAMP)
    info.external_attr = (0o40755 << 16) | 0x10  # a folder, for Unix and Windows
    archive.writestr(info, b"")


def main(argv):
    if len(argv) < 3 or len(argv) % 2 != 1:
        sys.exit(__doc__)
    out, top = argv[1], argv[2]
    entries = []  # (name in the zip, source path, as text)
    folders = []
    options = argv[3:]
    for option, argument in zip(options[0::2], options[1::2]):
        if option in ("--file", "--text"):
            src, name = split(argument)
            entries.append((top + "/" + name, src, option == "--text"))
        elif option == "--tree":
            src, name = split(argument)
            entries += [(top + "/" + n, p, False) for p, n in tree_entries(src, name)]
        elif option == "--dir":
            folders.append(top + "/" + argument.strip("/"))
        else:
            sys.exit("make-zip: unknown option %s" % option)
    names = [e[0] for e in entries]
    if len(set(names)) != len(names):
        sys.exit("make-zip: two entries have the same name")
    tmp = out + ".tmp"
    with zipfile.ZipFile(tmp, "w") as archive:
        for name in sorted(folders):
            add_folder(archive, name)
        for name, src, text in sorted(entries):
            data = read(src)
            add(archive, name, crlf(data) if text else data, name.endswith((".exe", ".dll")))
    os.replace(tmp, out)


if __name__ == "__main__":
    main(sys.argv)
