"""The Debian package that `cpack -G DEB` makes from the build.

One .deb holds both programs, the pages, the completion, the desktop file and the
icons; its Depends must name the package of every shared library the programs
load, and the programs it unpacks must run.  Nothing is installed on this
machine: the package is only read and unpacked into a temporary directory.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "front"), os.path.join(HERE, "..", "servers")]
from pellam_window_test import ENTRY_TITLE, Desktop, poll, start_xvfb  # noqa: E402

SOURCE = os.environ.get("VORN_SOURCE") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ.get("VORN_BUILD") or os.path.join(SOURCE, "build")
ENV = {"PATH": "/usr/bin:/bin:/usr/sbin:/sbin", "LC_ALL": "C", "HOME": tempfile.gettempdir()}

# Every file of the package, with its mode.
FILES = {
    "usr/bin/vorn": "-rwxr-xr-x",
    "usr/bin/pellam": "-rwxr-xr-x",
    "usr/share/man/man1/vorn.1.gz": "-rw-r--r--",
    "usr/share/man/man1/pellam.1.gz": "-rw-r--r--",
    "usr/share/bash-completion/completions/vorn": "-rw-r--r--",
    "usr/share/applications/pellam.desktop": "-rw-r--r--",
    "usr/share/icons/hicolor/16x16/apps/pellam.png": "-rw-r--r--",
    "usr/share/icons/hicolor/32x32/apps/pellam.png": "-rw-r--r--",
    "usr/share/pellam/pause.tga": "-rw-r--r--",
    "usr/share/pellam/play.tga": "-rw-r--r--",
    "usr/share/pellam/back.tga": "-rw-r--r--",
    "usr/share/pellam/pellam-16.tga": "-rw-r--r--",
    "usr/share/pellam/pellam-32.tga": "-rw-r--r--",
}


def run(argv, **kw):
    done = subprocess.run(argv, capture_output=True, text=True, timeout=300, env=ENV, **kw)
    if done.returncode != 0:
        raise AssertionError(f"{argv} failed ({done.returncode}):\n{done.stdout}{done.stderr}")
    return done


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vorn-deb-")
        out = os.path.join(cls.tmp, "out")
        run(["cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", out],
            cwd=BUILD)
        debs = [f for f in os.listdir(out) if f.endswith(".deb")]
        assert len(debs) == 1, debs
        cls.deb = os.path.join(out, debs[0])
        cls.root = os.path.join(cls.tmp, "root")
        run(["dpkg-deb", "-x", cls.deb, cls.root])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, True)

    def field(self, name):
        return run(["dpkg-deb", "-f", self.deb, name]).stdout.strip()

    def depends(self):
        """The package names of Depends, alternatives included, without versions."""
        return {re.split(r"[\s(:]", alt.strip())[0]
                for dep in self.field("Depends").split(",") for alt in dep.split("|")}

    def test_holds_every_file_owned_by_root(self):
        listing = {}
        for line in run(["dpkg-deb", "-c", self.deb]).stdout.splitlines():
            mode, owner, _size, _date, _time, path = line.split(None, 5)
            listing[path.removeprefix("./")] = (mode, owner)
        for path, mode in FILES.items():
            with self.subTest(path=path):
                self.assertEqual(listing.get(path), (mode, "root/root"))
        files = {p for p, (m, _o) in listing.items() if not m.startswith("d")}
        self.assertEqual(files, set(FILES))

    def test_names_itself_after_the_program_and_its_version(self):
        version = run([os.path.join(BUILD, "vorn"), "--version"]).stdout.split("\n")[0].split()[-1]
        arch = run(["dpkg", "--print-architecture"]).stdout.strip()
        self.assertEqual((self.field("Package"), self.field("Version"), self.field("Architecture")),
                         ("vorn", version, arch))
        self.assertEqual(os.path.basename(self.deb), f"vorn_{version}_{arch}.deb")

    def test_depends_on_every_library_the_programs_load(self):
        depends = self.depends()
        # The toolkit opens the GTK runtime for the save panel itself, so no linker sees it.
        self.assertIn("libgtk2.0-0", depends)
        for program in ("vorn", "pellam"):
            path = os.path.join(self.root, "usr/bin", program)
            ldd = run(["ldd", path]).stdout
            self.assertNotIn("not found", ldd)
            found = dict(re.findall(r"^\s*(\S+)\s+=>\s+(/\S+)", ldd, re.M))
            # The libraries the program names itself; theirs are their packages' business.
            needed = re.findall(r"\(NEEDED\).*\[(.+)\]", run(["readelf", "-d", path]).stdout)
            self.assertTrue(needed)
            for soname in needed:
                with self.subTest(program=program, lib=soname):
                    self.assertIn(owner_of(found[soname]), depends)

    def test_unpacked_vorn_runs(self):
        done = run([os.path.join(self.root, "usr/bin/vorn"), "--version"])
        self.assertTrue(done.stdout.startswith("Zorp Vorn "), done.stdout)

    def test_unpacked_pellam_shows_its_window(self):
        xvfb, display = start_xvfb()
        self.addCleanup(stop, xvfb)
        desk = Desktop(display)
        desk.env["HOME"] = self.tmp
        with open(os.path.join(self.tmp, "pellam.out"), "wb") as out:
            pellam = subprocess.Popen([os.path.join(self.root, "usr/bin/pellam")], cwd=self.tmp,
                                      env=desk.env, stdin=subprocess.DEVNULL, stdout=out,
                                      stderr=subprocess.STDOUT)
        self.addCleanup(stop, pellam)
        window = poll("the Pellam window", lambda: desk.windows("--name", "^Pellam"))[0]
        desk.wait_title(window, re.escape(ENTRY_TITLE))

    def test_packed_pages_render_without_warnings(self):
        for page in ("vorn.1.gz", "pellam.1.gz"):
            with self.subTest(page=page):
                done = run(["man", "--warnings", "-l", os.path.join(self.root, "usr/share/man/man1", page)])
                self.assertEqual(done.stderr, "")
                self.assertIn("NAME", done.stdout)


def stop(proc):
    if proc.poll() is None:
        proc.kill()
    proc.wait()


def owner_of(path):
    """The package that installed a library, looked up under each name a merged /usr gives it."""
    candidates = [path, os.path.realpath(path)]
    for p in list(candidates):
        candidates.append(p[4:] if p.startswith("/usr/") else "/usr" + p)
    for p in candidates:
        done = subprocess.run(["dpkg", "-S", p], capture_output=True, text=True, env=ENV)
        if done.returncode == 0:
            return done.stdout.split(":")[0].strip()
    raise AssertionError(f"no package owns {path}")


if __name__ == "__main__":
    unittest.main()
