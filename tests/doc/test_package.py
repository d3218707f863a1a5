"""The Debian packages that `cpack -G DEB` makes from the build.

Two packages from the one build: vorn (the retriever, its page and its completion) and
pellam (the window, its page, desktop file, icons and pictures; it depends on vorn). Each
holds its copyright file and changelog as Debian's policy asks; each one's Depends must name
the package of every shared library its program loads, and vorn's must name nothing
graphical, so that the command line alone pulls in no toolkit. The programs they unpack must
run. Nothing is installed on this machine: the packages are only read and unpacked into a
temporary directory.
"""

import gzip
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

# Every file of each package, with its mode.
FILES = {
    "vorn": {
        "usr/bin/vorn": "-rwxr-xr-x",
        "usr/share/man/man1/vorn.1.gz": "-rw-r--r--",
        "usr/share/bash-completion/completions/vorn": "-rw-r--r--",
        "usr/share/doc/vorn/copyright": "-rw-r--r--",
        "usr/share/doc/vorn/changelog.Debian.gz": "-rw-r--r--",
    },
    "pellam": {
        "usr/bin/pellam": "-rwxr-xr-x",
        "usr/share/man/man1/pellam.1.gz": "-rw-r--r--",
        "usr/share/applications/pellam.desktop": "-rw-r--r--",
        "usr/share/icons/hicolor/16x16/apps/pellam.png": "-rw-r--r--",
        "usr/share/icons/hicolor/32x32/apps/pellam.png": "-rw-r--r--",
        "usr/share/pellam/pause.tga": "-rw-r--r--",
        "usr/share/pellam/play.tga": "-rw-r--r--",
        "usr/share/pellam/back.tga": "-rw-r--r--",
        "usr/share/pellam/pellam-16.tga": "-rw-r--r--",
        "usr/share/pellam/pellam-32.tga": "-rw-r--r--",
        "usr/share/doc/pellam/copyright": "-rw-r--r--",
        "usr/share/doc/pellam/changelog.Debian.gz": "-rw-r--r--",
    },
}

# Packages of a window system, a toolkit or what draws for them: none of these may come with
# the command line.
GRAPHICAL = re.compile(r"^lib(fltk|gtk|gdk|x11|xcb|x[a-z]|cairo|pango|fontconfig|freetype|gl|egl|"
                       r"wayland|atk|harfbuzz|png|jpeg)", re.I)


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
        debs = sorted(f for f in os.listdir(out) if f.endswith(".deb"))
        cls.debs = {run(["dpkg-deb", "-f", os.path.join(out, d), "Package"]).stdout.strip():
                    os.path.join(out, d) for d in debs}
        assert len(debs) == 2 and set(cls.debs) == set(FILES), debs
        # Both unpacked into one tree, as both installed would be.
        cls.root = os.path.join(cls.tmp, "root")
        for deb in cls.debs.values():
            run(["dpkg-deb", "-x", deb, cls.root])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, True)

    def field(self, package, name):
        return run(["dpkg-deb", "-f", self.debs[package], name]).stdout.strip()

    def depends(self, package):
        """The package names of Depends, alternatives included, without versions."""
        return {re.split(r"[\s(:]", alt.strip())[0]
                for dep in self.field(package, "Depends").split(",") for alt in dep.split("|")}

    def test_each_holds_its_files_owned_by_root(self):
        for package, files in FILES.items():
            listing = {}
            for line in run(["dpkg-deb", "-c", self.debs[package]]).stdout.splitlines():
                mode, owner, _size, _date, _time, path = line.split(None, 5)
                listing[path.removeprefix("./")] = (mode, owner)
            for path, mode in files.items():
                with self.subTest(package=package, path=path):
                    self.assertEqual(listing.get(path), (mode, "root/root"))
            present = {p for p, (m, _o) in listing.items() if not m.startswith("d")}
            self.assertEqual(present, set(files), package)

    def test_names_itself_after_the_program_and_its_version(self):
        version = run([os.path.join(BUILD, "vorn"), "--version"]).stdout.split("\n")[0].split()[-1]
        arch = run(["dpkg", "--print-architecture"]).stdout.strip()
        for package in FILES:
            with self.subTest(package=package):
                self.assertEqual((self.field(package, "Package"), self.field(package, "Version"),
                                  self.field(package, "Architecture")), (package, version, arch))
                self.assertEqual(os.path.basename(self.debs[package]),
                                 f"{package}_{version}_{arch}.deb")

    def test_copyright_and_changelog_as_debian_asks(self):
        version = self.field("vorn", "Version")
        for package in FILES:
            with self.subTest(package=package):
                doc = os.path.join(self.root, "usr/share/doc", package)
                with open(os.path.join(doc, "copyright")) as f:
                    copyright_text = f.read()
                self.assertTrue(copyright_text.startswith(
                    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
                self.assertRegex(copyright_text, r"(?m)^Files: \*\nCopyright: .+\nLicense: \S+")
                changelog = os.path.join(doc, "changelog.Debian.gz")
                with open(changelog, "rb") as f:
                    raw = f.read()
                # gzip -9n: best compression (XFL 2), and no name or time in the header.
                self.assertEqual((raw[:2], raw[3] & 0x08, raw[4:8], raw[8]),
                                 (b"\x1f\x8b", 0, b"\0\0\0\0", 2))
                parsed = run(["dpkg-parsechangelog", "-l", changelog]).stdout
                fields = dict(re.findall(r"(?m)^(Source|Version|Distribution): (.*)$", parsed))
                self.assertEqual(fields, {"Source": "vorn", "Version": version,
                                          "Distribution": "unstable"})

    def test_depends_on_every_library_the_programs_load(self):
        # The toolkit opens the GTK runtime for the save panel itself, so no linker sees it.
        self.assertIn("libgtk2.0-0", self.depends("pellam"))
        self.assertIn("vorn", self.depends("pellam"))
        self.assertRegex(self.field("pellam", "Depends"), r"(^|, )vorn \(= " +
                         re.escape(self.field("vorn", "Version")) + r"\)")
        for program in FILES:
            depends = self.depends(program)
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

    def test_the_command_line_needs_nothing_graphical(self):
        depends = self.depends("vorn")
        self.assertIn("libssl3", depends)
        self.assertEqual({d for d in depends if GRAPHICAL.match(d)}, set())
        path = os.path.join(self.root, "usr/bin/vorn")
        needed = re.findall(r"\(NEEDED\).*\[(.+)\]", run(["readelf", "-d", path]).stdout)
        self.assertEqual([n for n in needed if GRAPHICAL.match(n)], [])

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
