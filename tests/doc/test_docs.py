"""The manual pages as man shows them, the installed tree, and the completion in a real bash.

The pages must render without a single groff warning.  The tree is what
`cmake --install` puts under a fresh prefix; the completion is tried the way a
person meets it: an interactive bash on a terminal with Debian's bash-completion
loaded, which must find the script by itself under the prefix.
"""

import os
import pty
import re
import select
import shutil
import subprocess
import tempfile
import time
import unittest

SOURCE = os.environ.get("VORN_SOURCE") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ.get("VORN_BUILD") or os.path.join(SOURCE, "build")
PAGES = [os.path.join(SOURCE, "doc", page) for page in ("vorn.1", "pellam.1")]
BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"


def run(argv, **kw):
    env = {"PATH": "/usr/bin:/bin", "LC_ALL": "C.UTF-8", "MANWIDTH": "80", "HOME": tempfile.gettempdir()}
    env.update(kw.pop("env", {}))
    return subprocess.run(argv, capture_output=True, text=True, timeout=120, env=env, **kw)


class InstalledTree:
    """One `cmake --install` into a temporary prefix, shared by the tests of this module."""

    prefix = None

    @classmethod
    def get(cls):
        if cls.prefix is None:
            root = tempfile.mkdtemp(prefix="vorn-doc-")
            cls.prefix = os.path.join(root, "prefix")
            done = run(["cmake", "--install", BUILD, "--prefix", cls.prefix])
            if done.returncode != 0:
                raise RuntimeError(f"cmake --install failed:\n{done.stdout}{done.stderr}")
        return cls.prefix

    @classmethod
    def remove(cls):
        if cls.prefix is not None:
            shutil.rmtree(os.path.dirname(cls.prefix), True)
            cls.prefix = None


def tearDownModule():
    InstalledTree.remove()


class PagesRender(unittest.TestCase):
    def test_groff_gives_no_warnings(self):
        for page in PAGES:
            with self.subTest(page=os.path.basename(page)):
                done = run(["groff", "-ww", "-b", "-z", "-man", "-Tutf8", page])
                self.assertEqual((done.returncode, done.stderr), (0, ""))

    def test_man_shows_the_pages_without_warnings(self):
        for page in PAGES:
            with self.subTest(page=os.path.basename(page)):
                done = run(["man", "--warnings", "-l", page])
                self.assertEqual((done.returncode, done.stderr), (0, ""))
                # Lines a terminal of 80 columns can show without wrapping.
                self.assertLessEqual(max(len(l) for l in done.stdout.splitlines()), 80)

    def test_vorn_page_has_what_a_user_looks_up(self):
        done = run(["man", "-l", PAGES[0]])
        headings = set(re.findall(r"^([A-Z][A-Z ]+)$", done.stdout, re.M))
        for heading in ("OPTIONS", "STARTUP FILE", "EXIT STATUS", "ENVIRONMENT", "FILES",
                        "SIGNALS", "EXAMPLES"):
            self.assertIn(heading, headings)


class Installed(unittest.TestCase):
    def test_install_puts_everything_where_debian_looks(self):
        prefix = InstalledTree.get()
        expected = {
            "bin/vorn": 0o755,
            "bin/pellam": 0o755,
            "share/man/man1/vorn.1.gz": 0o644,
            "share/man/man1/pellam.1.gz": 0o644,
            "share/bash-completion/completions/vorn": 0o644,
            "share/applications/pellam.desktop": 0o644,
            "share/icons/hicolor/16x16/apps/pellam.png": 0o644,
            "share/icons/hicolor/32x32/apps/pellam.png": 0o644,
            "share/pellam/pause.tga": 0o644,
            "share/pellam/play.tga": 0o644,
            "share/pellam/back.tga": 0o644,
        }
        for rel, mode in expected.items():
            with self.subTest(path=rel):
                path = os.path.join(prefix, rel)
                self.assertTrue(os.path.isfile(path))
                self.assertEqual(os.stat(path).st_mode & 0o777, mode)

    def test_man_finds_the_installed_pages(self):
        prefix = InstalledTree.get()
        manpath = os.path.join(prefix, "share", "man")
        for name in ("vorn", "pellam"):
            with self.subTest(page=name):
                where = run(["man", "-w", name], env={"MANPATH": manpath})
                self.assertEqual(where.stdout.strip(), os.path.join(manpath, "man1", name + ".1.gz"))
                shown = run(["man", "--warnings", name], env={"MANPATH": manpath})
                self.assertEqual((shown.returncode, shown.stderr), (0, ""))
                self.assertIn(f"{name} - ", shown.stdout)


# Keys sent to readline: Tab completes, ^X inserts every match (bound below), ^T prints
# the line between markers, ^U clears it for the next case.
TAB, ALL, SHOW, CLEAR = "\t", "\x18", "\x14", "\x15"

# Typed text and the line it must become.
COMPLETIONS = [
    ("vorn --output-d" + TAB, "vorn --output-document="),        # no space after "="
    ("vorn --vers" + TAB, "vorn --version "),
    ("vorn --ti" + ALL, "vorn --timeout= --timestamping "),
    ("vorn http://h/x --no-cl" + TAB, "vorn http://h/x --no-clobber "),  # options after a URL
    ("vorn --cache=" + ALL, "vorn --cache=off on "),
    ("vorn -Y " + ALL, "vorn -Y off on "),
    ("vorn --use-proxy o" + ALL, "vorn --use-proxy off on "),
    ("vorn --dot-style=m" + ALL, "vorn --dot-style=mega micro "),
    ("vorn --progress=" + ALL, "vorn --progress=bar none "),
    ("vorn --no=" + ALL, "vorn --no=H c d h p r v "),
    ("vorn -e dirp" + TAB, "vorn -e dirprefix="),
    ("vorn --execute=quo" + TAB, "vorn --execute=quota="),
    ("vorn -i my" + TAB, "vorn -i my\\ notes.txt "),           # a name with a blank, quoted
    ("vorn -O d" + ALL, "vorn -O data.bin dl dl.txt "),
    ("vorn --output-file=da" + TAB, "vorn --output-file=data.bin "),
    ("vorn -a dl." + TAB, "vorn -a dl.txt "),
    ("vorn -P d" + TAB, "vorn -P dl/"),                        # directories only
    ("vorn --directory-prefix=d" + TAB, "vorn --directory-prefix=dl/"),
    ("vorn --tries=" + ALL, "vorn --tries="),                   # a number: nothing to offer
    ("vorn http://h/" + ALL, "vorn http://h/"),                 # a URL: nothing either
]


class Completion(unittest.TestCase):
    def setUp(self):
        if not os.path.exists(BASH_COMPLETION):
            self.fail(f"{BASH_COMPLETION} is missing: scripts/install-deps installs bash-completion")
        self.prefix = InstalledTree.get()
        self.work = tempfile.mkdtemp(prefix="vorn-complete-")
        self.addCleanup(shutil.rmtree, self.work, True)
        for name in ("data.bin", "dl.txt", "my notes.txt"):
            open(os.path.join(self.work, name), "w").close()
        os.mkdir(os.path.join(self.work, "dl"))
        self.bash_pid = None
        self.addCleanup(self.stop_bash)

    def start_bash(self):
        rc = os.path.join(self.work, ".rc")
        with open(rc, "w") as f:
            f.write(
                "PS1='$ '\n"
                f"source {BASH_COMPLETION}\n"
                "bind 'set bell-style none'\n"
                "bind '\"\\C-x\": insert-completions'\n"
                "bind -x '\"\\C-t\": printf \"\\n\\x40\\x40[%s]\\n\" \"$READLINE_LINE\"'\n"
                "printf 'ready-%s\\n' $((6*7))\n")
        # The completion must be found from the prefix alone, as bash-completion looks for
        # it on a Debian machine under /usr/share.
        env = {"HOME": self.work, "PATH": os.path.join(self.prefix, "bin") + ":/usr/bin:/bin",
               "TERM": "dumb", "INPUTRC": "/dev/null", "LC_ALL": "C",
               "XDG_DATA_DIRS": os.path.join(self.prefix, "share")}
        pid, self.fd = pty.fork()
        if pid == 0:
            try:
                os.chdir(self.work)
                os.execve("/bin/bash", ["bash", "--noprofile", "--rcfile", rc, "-i"], env)
            finally:
                os._exit(127)
        self.bash_pid = pid
        self.pending = b""
        self.read_until(rb"ready-42\r?\n")
        # Typing before readline shows its first prompt lets the terminal's own line editing
        # take the keys (seen under load): wait for the prompt.
        self.read_until(rb"\$ ")

    def stop_bash(self):
        if self.bash_pid is None:
            return
        try:
            os.kill(self.bash_pid, 9)
        except ProcessLookupError:
            pass
        os.waitpid(self.bash_pid, 0)
        os.close(self.fd)
        self.bash_pid = None

    def read_until(self, pattern, timeout=20):
        end = time.monotonic() + timeout
        while True:
            m = re.search(pattern, self.pending)
            if m:
                self.pending = self.pending[m.end():]
                return m
            left = end - time.monotonic()
            ready, _, _ = select.select([self.fd], [], [], max(0, left))
            if not ready:
                self.fail(f"bash did not answer {pattern!r}; it wrote {self.pending[-2000:]!r}")
            try:
                self.pending += os.read(self.fd, 4096)
            except OSError:
                self.fail(f"bash ended; it wrote {self.pending[-2000:]!r}")

    def test_completions_in_an_interactive_bash(self):
        self.start_bash()
        for typed, line in COMPLETIONS:
            with self.subTest(typed=typed):
                os.write(self.fd, (typed + SHOW + CLEAR).encode())
                got = self.read_until(rb"@@\[(.*?)\]\r?\n").group(1).decode()
                self.assertEqual(got, line)


if __name__ == "__main__":
    unittest.main()
