"""What every integration test needs: the vorn binary, a sandbox, and file checks.

Each test gets its own temporary tree: HOME (so no user's startup file or
netrc leaks in), a working directory where vorn saves its files, and a
document root for the servers.  vorn runs with a clean environment (no
proxy variables from the machine), the C locale (so system error texts are
the English ones the messages quote) and a time limit.
"""

import hashlib
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "servers"))

VORN = os.environ.get("VORN") or os.path.join(HERE, "..", "..", "build", "vorn")

# Fixed past modification times for server files, so a saved file's time
# can only be right if it came from the server.
OLD_TIME = 1_000_000_000          # 2001-09-09 01:46:40 UTC
NEWER_TIME = 1_200_000_000        # 2008-01-10 21:20:00 UTC

TIME = r"\d\d:\d\d:\d\d"
USAGE = "Usage: vorn [OPTION]... [URL]...\n"
TRY_HELP = "Try `vorn --help' for more options.\n"


def payload(size, seed=1):
    """SIZE bytes that differ from any other seed's bytes."""
    return random.Random(seed).randbytes(size)


def sha256(data):
    return hashlib.sha256(data).hexdigest()


class Result:
    def __init__(self, proc):
        self.code = proc.returncode
        self.stdout_bytes = proc.stdout or b""
        self.out = self.stdout_bytes.decode("latin-1")
        self.err = (proc.stderr or b"").decode("latin-1")

    def __repr__(self):
        return f"<vorn exit {self.code}\n--- stdout\n{self.out[:3000]}\n--- stderr\n{self.err[:6000]}>"


class VornTestCase(unittest.TestCase):
    """A sandbox per test and a way to run vorn inside it."""

    maxDiff = None

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vorn-it-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.home = self.mkdir("home")
        self.cwd = self.mkdir("work")
        self.docroot = self.mkdir("www")

    def mkdir(self, rel):
        path = os.path.join(self.tmp, rel)
        os.makedirs(path, exist_ok=True)
        return path

    def env(self, extra=None):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "LANG": "C",
            "LC_ALL": "C",
            "TZ": "UTC",
        }
        env.update(extra or {})
        return env

    def vorn(self, *args, env=None, stdin=None, input=None, cwd=None, timeout=120,
             stderr=None):
        """Run vorn with ARGS in the working directory; return its Result."""
        kwargs = {}
        if input is not None:
            kwargs["input"] = input
        else:
            kwargs["stdin"] = stdin if stdin is not None else subprocess.DEVNULL
        proc = subprocess.run([VORN, *args], cwd=cwd or self.cwd, env=self.env(env),
                              stdout=subprocess.PIPE,
                              stderr=stderr if stderr is not None else subprocess.PIPE,
                              timeout=timeout, **kwargs)
        return Result(proc)

    def vorn_peak(self, *args, cwd=None, timeout=300):
        """Run vorn with ARGS; return its Result and its peak resident size in KiB, the
        VmHWM the kernel kept for it, as GNU time reads it from the process's wait4. (A
        child of this Python process would carry the interpreter's size from before its
        exec in that figure; time's own child starts small.)"""
        with tempfile.NamedTemporaryFile("r") as usage:
            proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", usage.name, VORN, *args],
                                  cwd=cwd or self.cwd, env=self.env(), stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
            peak = int(usage.read().split()[-1])
        return Result(proc), peak

    # Files on the server side and on ours.

    def serve(self, rel, data, mtime=OLD_TIME):
        """Put DATA at REL under the document root, with modification time MTIME."""
        path = os.path.join(self.docroot, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as fh:
            fh.write(data)
        os.utime(path, (mtime, mtime))
        return path

    def local(self, rel):
        return os.path.join(self.cwd, rel)

    def put_local(self, rel, data, mtime=None):
        path = self.local(rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as fh:
            fh.write(data)
        if mtime is not None:
            os.utime(path, (mtime, mtime))
        return path

    def read_local(self, rel):
        with open(self.local(rel), "rb") as fh:
            return fh.read()

    def assertSaved(self, rel, data, mtime=None, result=None):
        """The local file REL holds exactly DATA (and carries MTIME when given)."""
        path = self.local(rel)
        self.assertTrue(os.path.isfile(path),
                        f"{rel} was not saved; files: {self.local_files()}\n{result!r}")
        self.assertEqual(sha256(self.read_local(rel)), sha256(data),
                         f"{rel} differs from the source\n{result!r}")
        if mtime is not None:
            self.assertEqual(int(os.stat(path).st_mtime), mtime,
                             f"{rel} does not carry the server's time")

    def local_files(self):
        found = []
        for root, _dirs, files in os.walk(self.cwd):
            for f in files:
                found.append(os.path.relpath(os.path.join(root, f), self.cwd))
        return sorted(found)

    def assertExit(self, result, code):
        self.assertEqual(result.code, code, repr(result))

    def assertLogHas(self, result, text, where="err"):
        hay = result.err if where == "err" else result.out
        self.assertIn(text, hay, repr(result))

    def assertLogMatches(self, result, pattern, where="err"):
        hay = result.err if where == "err" else result.out
        self.assertRegex(hay, pattern, repr(result))

    def assertLogLacks(self, result, text, where="err"):
        hay = result.err if where == "err" else result.out
        self.assertNotIn(text, hay, repr(result))


def saved_line(name, size, total=None):
    """The verbose 'saved' message for NAME as a regular expression."""
    total = size if total is None else total
    return (rf"{TIME} \([\d.]+ [KM]?B/s\) - `{re.escape(name)}' saved "
            rf"\[{size}/{total}\]\n\n")


def legible(n):
    return f"{n:,}"
