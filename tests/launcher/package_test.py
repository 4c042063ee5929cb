"""The Debian package as a deployment gets it: its control data, its file
list, and an unpacked tree in which every path the programs read exists and
the menu entry starts the installed launcher."""
import os
import subprocess
import sys
import tempfile
import unittest

BUILD = sys.argv.pop(1)
PROGRAM = "usr/lib/quorvel/"
RUNTIME = ["quorvel", "quorvelLauncher", "quorvelMessageBox", "KxUpdate", "quorvelAuth", "quorvelIE", "quorvelNtko",
           "libKXRecord.so", "libconfvideo.so", "quorvel-keys.json", "skn/DirectUpdate.ui", "language/zh-CN.xml",
           "language/en-US.xml", "vantle/login.html", "vantle/index.html", "vantle/chat.html", "icons/main.png",
           "float/icon/archive.png"]


def run(*args, cwd=None):
    return subprocess.run(args, cwd=cwd, check=True, capture_output=True, text=True).stdout


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="quorvel-package-")
        run("cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-G", "DEB", "-B", cls.work)
        debs = [name for name in os.listdir(cls.work) if name.endswith(".deb")]
        assert len(debs) == 1, debs
        cls.deb = os.path.join(cls.work, debs[0])

    def test_control_data(self):
        info = run("dpkg-deb", "--info", self.deb)
        fields = dict(line.strip().split(": ", 1) for line in info.splitlines() if ": " in line and line.startswith(" "))
        self.assertEqual(fields["Package"], "quorvel")
        self.assertEqual(fields["Architecture"], "amd64")
        # Computed from the shared libraries, plus what is started rather than linked.
        for dependency in ("libc6", "libqt6webenginecore6", "libqt6widgets6", "libsqlite3-0", "libcurl4",
                           "libqt6webenginecore6-bin", "xdg-utils"):
            self.assertIn(dependency, fields["Depends"])
        # The deployment's keys file: an upgrade keeps its edits.
        self.assertEqual(run("dpkg-deb", "--info", self.deb, "conffiles").strip(), "/" + PROGRAM + "quorvel-keys.json")

    def test_unpacked_tree(self):
        root = os.path.join(self.work, "root")
        run("dpkg-deb", "-x", self.deb, root)
        for path in RUNTIME:
            self.assertTrue(os.path.exists(os.path.join(root, PROGRAM, path)), path)
        listing = run("dpkg-deb", "--contents", self.deb)
        for path in ("./usr/share/applications/quorvel.desktop", "./usr/share/icons/hicolor/scalable/apps/quorvel.svg",
                     "./usr/share/doc/quorvel/copyright", "./usr/bin/quorvel -> ../lib/quorvel/quorvelLauncher"):
            self.assertIn(path, listing)
        # Nothing of the build or the tests travels.
        shipped = set(os.listdir(os.path.join(root, PROGRAM)))
        for name in shipped:
            for stray in ("test", "bench", "kxpack", "screenshots", "demo-setup"):
                self.assertNotIn(stray, name)
        with open(os.path.join(root, "usr/share/applications/quorvel.desktop")) as f:
            entry = f.read()
        self.assertIn('\nExec="/usr/lib/quorvel/quorvelLauncher"\n', entry)
        self.assertEqual(run("desktop-file-validate", os.path.join(root, "usr/share/applications/quorvel.desktop")), "")


if __name__ == "__main__":
    unittest.main()
