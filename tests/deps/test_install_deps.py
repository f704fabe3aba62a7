"""scripts/install-deps.sh as a user without root and without sudo meets it, and off Debian: on a
PATH of its own, where `id` says uid 1000, there is no sudo or apt-get, and `dpkg-query` reports
installed exactly the packages a case names.

    test_install_deps.py SCRIPT
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = sys.argv[1]
BUILD = ("build-essential cmake ninja-build pkg-config qt6-base-dev qt6-tools-dev qt6-l10n-tools "
         "librsvg2-bin").split()


class InstallDeps(unittest.TestCase):
    def setUp(self):
        self.bin = tempfile.mkdtemp(prefix="udpeek-deps-")
        self.addCleanup(shutil.rmtree, self.bin)
        for tool in ("grep", "tr", "sort", "cat"):
            os.symlink(shutil.which(tool), os.path.join(self.bin, tool))
        self.fake("id", 'echo 1000')
        # Every call of apt-get or sudo would be a fault: neither is at hand.
        self.installed = []

    def fake(self, name, body):
        path = os.path.join(self.bin, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body + "\n")
        os.chmod(path, 0o755)

    def run_script(self, *args, debian=True):
        if debian:
            listed = " ".join(self.installed)
            self.fake("dpkg-query", f'for p in {listed}; do [ "$p" = "$3" ] && '
                                    "printf 'install ok installed' && exit 0; done; exit 1")
        return subprocess.run([shutil.which("sh"), SCRIPT, *args], env={"PATH": self.bin},
                              capture_output=True, text=True, timeout=30)

    def test_nothing_missing(self):
        self.installed = BUILD + ["socat"]
        r = self.run_script("build", "socat")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "", ""))

    @unittest.skipUnless(os.path.exists("/etc/debian_version"), "a Debian system")
    def test_missing_without_root_or_sudo(self):
        cases = [
            # what is installed, what is asked for, what is missing, whether building has it
            (BUILD, ["test"], None, True),
            ([p for p in BUILD if p != "qt6-base-dev"], ["build"], ["qt6-base-dev"], False),
            (BUILD, ["build", "clang"], ["clang"], True),
        ]
        for installed, args, missing, build_ok in cases:
            with self.subTest(args=args, installed=installed):
                self.installed = installed
                r = self.run_script(*args)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(r.stdout, "")
                lines = r.stderr.splitlines()
                named = lines[0].split("missing:")[1].split()
                if missing is not None:
                    self.assertEqual(named, missing)
                else:
                    self.assertIn("xvfb", named)
                    self.assertFalse(set(named) & set(BUILD))
                # The exact command, for every package missing, and nothing else.
                command = next(l for l in lines if "apt-get install" in l).strip()
                self.assertEqual(command, "apt-get update && apt-get install -y "
                                 "--no-install-recommends " + " ".join(named))
                self.assertEqual("building has what it needs" in r.stderr, build_ok)

    def test_not_debian(self):
        # No dpkg-query: the Debian names are printed, and the build is left to CMake.
        r = self.run_script("test", debian=False)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("not a Debian system", r.stdout)
        for package in BUILD + ["xvfb", "appstream"]:
            self.assertIn(f" {package} ", r.stdout)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
