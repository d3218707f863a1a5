"""A full disk is a failure: the file that could not be written fails as FILEWRITEFAIL, is
neither counted nor converted nor walked, the walk goes on with the other files (HTTP and
FTP), and the run ends with a failed status. The disk is a small tmpfs; where mounting one
is refused (no privileges), the tests are skipped with a message."""

import os
import subprocess
import unittest

from harness import VornTestCase, payload
from ftpfault import FtpFaultServer  # noqa: E402 (harness puts the servers on the path)
from servers import NginxServer

DISK = 192 * 1024
BIG = 1 << 20


class FullDisk(VornTestCase):

    def setUp(self):
        super().setUp()
        self.disk = self.mkdir("disk")
        try:
            subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={DISK}", "tmpfs", self.disk],
                           check=True, capture_output=True, timeout=30)
        except (OSError, subprocess.SubprocessError) as e:
            err = getattr(e, "stderr", b"") or b""
            self.skipTest(f"cannot mount a small tmpfs here ({err.decode(errors='replace').strip() or e})")
        self.addCleanup(subprocess.run, ["umount", "-l", self.disk], capture_output=True, timeout=30)

    def files(self):
        found = []
        for root, _dirs, names in os.walk(self.disk):
            found += [os.path.relpath(os.path.join(root, n), self.disk) for n in names]
        return sorted(found)

    def test_an_http_walk_with_conversion(self):
        self.serve("index.html", b'<a href="a.html">a</a> <a href="big.html">big</a>\n'
                                 b'<a href="later.html">later</a>\n')
        self.serve("a.html", b'<a href="/">back</a>\n')
        # A page too large for the disk, with a link of its own near its start.
        self.serve("big.html", b'<a href="inside.html">in</a>\n' + b"<p>" + b"x" * BIG + b"</p>\n")
        self.serve("inside.html", b"<p>inside</p>\n")
        self.serve("later.html", b"<p>later</p>\n")
        with NginxServer(self.docroot) as srv:
            r = self.vorn("-r", "-k", "-nH", "-e", "robots=off", srv.url("/"), cwd=self.disk)
            # /, a.html, big.html and later.html
            asked = [e["request"].split(" ")[1] for e in srv.wait_log(4)]
        self.assertExit(r, 1)
        self.assertLogHas(r, "Cannot write to `big.html' (No space left on device).\n")
        # The walk went on past the page that failed, and did not read the part of it saved.
        self.assertIn("/later.html", asked)
        self.assertNotIn("/inside.html", asked)
        self.assertLogLacks(r, "Converting big.html")
        self.assertLogLacks(r, "big.html' saved")
        with open(os.path.join(self.disk, "a.html"), "rb") as fh:
            self.assertEqual(fh.read(), b'<a href="index.html">back</a>\n')
        # Only what was saved is counted: the start page and a.html, and later.html if it
        # found room.
        saved = 2 + ("later.html' saved" in r.err)
        self.assertLogHas(r, f" in {saved} files\n")

    def test_an_ftp_walk(self):
        files = {"pub/a.txt": b"first\n", "pub/big.bin": payload(BIG, 5), "pub/z.txt": b"last\n",
                 "pub/sub/deeper.txt": b"deeper\n"}
        with FtpFaultServer(files) as srv:
            r = self.vorn("-r", "-nH", srv.url("pub/"), cwd=self.disk)
            commands = srv.commands()
        self.assertExit(r, 1)
        self.assertLogHas(r, "pub/big.bin: No space left on device, closing control connection.\n")
        # The walk went on, with a new login where the failure closed the connection: to
        # the next file, and into the next directory (whose listing found no room either).
        self.assertIn("RETR z.txt", commands)
        self.assertGreater(commands.index("RETR z.txt"), commands.index("RETR big.bin"))
        self.assertIn("CWD pub/sub", commands)
        self.assertLogLacks(r, "pub/big.bin' saved")
        with open(os.path.join(self.disk, "pub", "a.txt"), "rb") as fh:
            self.assertEqual(fh.read(), b"first\n")
        saved = sum(f"`pub/{n}' saved" in r.err for n in ("a.txt", "z.txt"))
        self.assertGreaterEqual(saved, 1)
        self.assertLogHas(r, f" in {saved} files\n")

    def test_workers_fail_the_run_too(self):
        # A document a worker could not write fails the run as it does in one process.
        self.serve("index.html", b'<a href="big.bin">big</a> <a href="small.txt">s</a>\n')
        self.serve("big.bin", payload(BIG, 6))
        self.serve("small.txt", b"small\n")
        with NginxServer(self.docroot) as srv:
            r = self.vorn("-j", "3", "-r", "-nH", "-e", "robots=off", srv.url("/"), cwd=self.disk)
            single = self.vorn("-r", "-nH", "-e", "robots=off", srv.url("/"), cwd=self.mkdir("x"))
        self.assertExit(single, 0)
        self.assertExit(r, 1)
        self.assertLogHas(r, "Cannot write to `big.bin' (No space left on device).\n")


if __name__ == "__main__":
    unittest.main()
