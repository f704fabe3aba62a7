"""Each translation in the repository is whole: it has every text the sources mark for
translation, as lupdate finds them now, and none that they no longer have; and lrelease finds
none of its texts unfinished or untranslated.

    check_translations.py LUPDATE LRELEASE SOURCES_LIST TS...

SOURCES_LIST names the sources, one a line. On a failure: cmake --build build --target
update_translations, translate what is unfinished, and build again.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

LUPDATE, LRELEASE, SOURCES_LIST = sys.argv[1:4]
TS_FILES = sys.argv[4:]


def texts(path):
    """The (context, source, comment) of every message of a .ts file."""
    found = set()
    for context in ET.parse(path).getroot().iter("context"):
        name = context.findtext("name")
        for message in context.iter("message"):
            found.add((name, message.findtext("source"), message.findtext("comment") or ""))
    return found


class Translations(unittest.TestCase):
    def test_every_text_is_there(self):
        for ts in TS_FILES:
            with self.subTest(ts=os.path.basename(ts)), tempfile.TemporaryDirectory() as work:
                copy = os.path.join(work, os.path.basename(ts))
                shutil.copyfile(ts, copy)
                r = subprocess.run([LUPDATE, "-locations", "none", "-no-obsolete",
                                    "@" + SOURCES_LIST, "-ts", copy],
                                   capture_output=True, text=True, timeout=120)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                now, kept = texts(copy), texts(ts)
                self.assertTrue(now, "lupdate found no text in the sources")
                self.assertEqual(sorted(now - kept), [], "texts in the sources missing from " + ts)
                self.assertEqual(sorted(kept - now), [], "texts in " + ts + " the sources lack")

    def test_every_text_is_translated(self):
        for ts in TS_FILES:
            with self.subTest(ts=os.path.basename(ts)), tempfile.TemporaryDirectory() as work:
                r = subprocess.run([LRELEASE, ts, "-qm", os.path.join(work, "out.qm")],
                                   capture_output=True, text=True, timeout=120)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                report = r.stdout + r.stderr
                match = re.search(r"Generated (\d+) translation\(s\) \((\d+) finished and "
                                  r"(\d+) unfinished\)", report)
                self.assertIsNotNone(match, report)
                generated, finished, unfinished = map(int, match.groups())
                self.assertEqual(len(texts(ts)), generated, report)
                self.assertEqual((finished, unfinished), (generated, 0), report)
                self.assertNotIn("untranslated", report)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
