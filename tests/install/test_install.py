"""What `cmake --install` lays out, checked as the desktop, the software centre and Debian read
it: under DESTDIR and the prefix, every file named by the one application id, the icons at their
sizes, the metainfo and the desktop entry valid and pointing at each other, the manual page and
the licence; and the installed program, started in an X server of its own, shows its window with
the icon it finds there.

    test_install.py BUILD_DIR SOURCE_DIR APP_ID VERSION [UNITTEST_OPTION...]
"""

import email.utils
import gzip
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

BUILD, SOURCE, APP_ID, VERSION = sys.argv[1:5]
PREFIX = "/usr"


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR", path
    return struct.unpack(">II", head[16:24])


def desktop_entry(path):
    entry = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if "=" in line and not line.startswith("#"):
                key, value = line.split("=", 1)
                entry[key] = value
    return entry


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.destdir = tempfile.mkdtemp(prefix="udpeek-install-")
        env = dict(os.environ, DESTDIR=cls.destdir)
        subprocess.run(["cmake", "--install", BUILD, "--prefix", PREFIX], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        cls.root = cls.destdir + PREFIX
        cls.share = os.path.join(cls.root, "share")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.destdir)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def test_1_layout(self):
        # Everything under DESTDIR and the prefix, and nothing else there.
        expected = {
            "bin/udpeek",
            f"share/applications/{APP_ID}.desktop",
            f"share/metainfo/{APP_ID}.metainfo.xml",
            f"share/icons/hicolor/scalable/apps/{APP_ID}.svg",
            f"share/icons/hicolor/48x48/apps/{APP_ID}.png",
            f"share/icons/hicolor/128x128/apps/{APP_ID}.png",
            "share/man/man1/udpeek.1.gz",
            "share/doc/udpeek/copyright",
            "share/doc/udpeek/changelog.gz",
            "share/udpeek/translations/udpeek_ru.qm",
        }
        found = set()
        for folder, _, files in os.walk(self.destdir):
            for name in files:
                found.add(os.path.relpath(os.path.join(folder, name), self.root))
        self.assertEqual(found, expected)
        self.assertTrue(os.access(self.path("bin/udpeek"), os.X_OK))
        for size in (48, 128):
            with self.subTest(size=size):
                self.assertEqual(
                    png_size(self.path(f"share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png")),
                    (size, size))

    def test_2_desktop_entry(self):
        path = self.path(f"share/applications/{APP_ID}.desktop")
        subprocess.run(["desktop-file-validate", path], check=True)
        entry = desktop_entry(path)
        self.assertEqual(entry["Icon"], APP_ID)
        self.assertEqual(entry["Categories"], "Qt;Network;Monitor;")
        self.assertEqual(entry["StartupNotify"], "true")
        self.assertEqual(entry["Exec"].split()[0], "udpeek")
        # The window's WM_CLASS, by which an X11 taskbar matches the window to the entry.
        self.assertEqual(entry["StartupWMClass"], "udpeek")

    def test_3_metainfo(self):
        path = self.path(f"share/metainfo/{APP_ID}.metainfo.xml")
        subprocess.run(["appstreamcli", "validate", "--no-net", "--pedantic", path], check=True)
        # The whole tree: the metainfo together with the desktop entry and the icons it finds.
        subprocess.run(["appstreamcli", "validate-tree", "--no-net", "--pedantic", self.destdir],
                       check=True)
        component = ET.parse(path).getroot()
        self.assertEqual(component.findtext("id"), APP_ID)
        self.assertEqual(component.findtext("launchable[@type='desktop-id']"),
                         f"{APP_ID}.desktop")
        self.assertEqual(component.findtext("project_license"), "MIT")
        self.assertEqual([r.get("version") for r in component.iter("release")], [VERSION])
        # Addresses only where the build was given them (UDPEEK_HOMEPAGE, UDPEEK_SCREENSHOT_URL),
        # and never a placeholder.
        addresses = [u.text for u in component.iter("url")] + \
                    [i.text for i in component.iter("image")]
        for address in addresses:
            self.assertTrue(address.startswith("https://"), address)
            self.assertNotIn("example.", address)
        self.assertEqual(component.findtext("provides/binary"), "udpeek")

    def test_4_manual_and_licence(self):
        with gzip.open(self.path("share/man/man1/udpeek.1.gz"), "rt", encoding="utf-8") as f:
            page = f.read()
        self.assertIn(f'"udpeek {VERSION}"', page.splitlines()[1])
        for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "KEYS", "FILES", "NOTES"):
            self.assertIn(f"\n.SH {section}\n", page)
        self.assertIn("net.core.rmem_max=8388608", page.replace("\\-", "-"))
        if shutil.which("man"):
            # Rendered as lintian renders it: any warning of groff fails.
            r = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z",
                                self.path("share/man/man1/udpeek.1.gz")],
                               capture_output=True, text=True,
                               env=dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80"))
            self.assertEqual((r.returncode, r.stderr), (0, ""))
        with gzip.open(self.path("share/doc/udpeek/changelog.gz"), "rt") as f:
            changelog = f.read().splitlines()
        self.assertTrue(changelog[0].startswith(f"udpeek ({VERSION}) "))
        # The trailer's date in RFC 5322 form, its day of the week that of the date.
        trailer = changelog[-1]
        self.assertTrue(trailer.startswith(" -- "), trailer)
        date = trailer.split("  ")[-1]
        self.assertEqual(email.utils.format_datetime(email.utils.parsedate_to_datetime(date)),
                         date)
        with open(self.path("share/doc/udpeek/copyright")) as f:
            copyright = f.read()
        self.assertTrue(copyright.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertIn("\nLicense: MIT\n", copyright)
        # The licence's text is the one of the source tree.
        with open(os.path.join(SOURCE, "LICENSE")) as f:
            permission = f.read().split("Permission is hereby granted")[1].split()
        self.assertEqual(copyright.split("Permission is hereby granted")[1]
                         .replace("\n .\n", "\n").split(), permission)

    def test_5_window_icon(self):
        # The installed program finds its icon by the application id in the installed theme;
        # the theme's index comes from the system. A home of its own, so that no icon or setting
        # of the user's is found first.
        home = tempfile.TemporaryDirectory(prefix="udpeek-install-home-")
        self.addCleanup(home.cleanup)
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        env.update(HOME=home.name, XDG_DATA_DIRS=self.share + ":/usr/share")
        r = subprocess.run(["sh", os.path.join(SOURCE, "scripts/check-window-icon.sh"),
                            self.path("bin/udpeek")], env=env, capture_output=True, text=True,
                           timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("Icon (48 x 48)", r.stdout)
        self.assertIn("Icon (128 x 128)", r.stdout)
        self.assertIn('WM_CLASS(STRING) = "udpeek", "udpeek"', r.stdout)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[5:], verbosity=2)
