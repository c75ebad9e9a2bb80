"""hash_inputs (tools/stage.sh), the key of the cached Perl and GoogleTest
builds: two clones of one commit in different folders get the same key, so a
second clone builds neither again; any change of a file's contents, its place
in the project or a literal input gives another key."""

import os
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.environ.get("TOBRIN_ROOT") or os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FILES = {"perl-build/options.sh": "BUILDOPT=x\n", "perl-build/patches/a b.patch": "-old\n+new\n",
         "cmake/toolchain.cmake": "set(X 1)\n"}


def make_clone(parent, name, files):
    root = os.path.join(parent, name)
    for rel, text in files.items():
        os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
        with open(os.path.join(root, rel), "w") as f:
            f.write(text)
    return root


def key(root, *texts):
    """The key of the clone's files (found and sorted as perl-build/build.sh
    does) and the literal texts, computed with the clone as the project."""
    script = ('. "$0/tools/stage.sh"; mapfile -t inputs < <(find "$TOBRIN_ROOT" -type f | LC_ALL=C sort); '
              'hash_inputs "$@" "${inputs[@]}"')
    env = dict(os.environ, TOBRIN_ROOT=root, TOBRIN_LOGS=os.path.join(root, "..", "logs"))
    return subprocess.run(["bash", "-c", script, ROOT] + list(texts), env=env, check=True,
                          stdout=subprocess.PIPE, text=True, timeout=60).stdout.strip()


class CacheKeyTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tobrin-keys-")

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_key_follows_contents_not_the_clone_folder(self):
        first = key(make_clone(self.folder, "one", FILES), "gcc 12")
        self.assertRegex(first, "^[0-9a-f]{16}$")
        moved = dict(FILES)
        moved["perl-build/patches/b.patch"] = moved.pop("perl-build/patches/a b.patch")
        cases = [
            ("the same files in another folder", "elsewhere/two", FILES, "gcc 12", True),
            ("one file's contents changed", "three", dict(FILES, **{"cmake/toolchain.cmake": "set(X 2)\n"}),
             "gcc 12", False),
            ("one file under another name", "four", moved, "gcc 12", False),
            ("another literal input", "five", FILES, "gcc 13", False),
        ]
        for what, name, files, text, same in cases:
            with self.subTest(what):
                other = key(make_clone(self.folder, name, files), text)
                self.assertEqual(other == first, same, "%s: %s against %s" % (what, other, first))


if __name__ == "__main__":
    unittest.main()
