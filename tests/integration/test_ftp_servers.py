"""The FTP test servers work: proftpd and the fault server, driven by curl and lftp.

These are the peers the FTP integration tests of vorn run against; here other
clients show that each server does what those tests will rely on.
"""

import ftplib
import os
import socket
import subprocess
import unittest

from harness import VornTestCase, sha256
from ftpfault import ENDLESS, Cut, FtpFaultServer
from servers import FTP_PASSWORD, FTP_USER, ProftpdServer, ftp_sample_tree

CURL_TIMEOUT = "20"


def curl(*args, cwd=None):
    """curl with ARGS; returns the CompletedProcess (stdout as bytes)."""
    return subprocess.run(["curl", "-s", "-S", "--max-time", CURL_TIMEOUT, *args], cwd=cwd,
                          capture_output=True, timeout=60)


def read(path):
    with open(path, "rb") as fh:
        return fh.read()


class ProftpdTest(VornTestCase):
    def setUp(self):
        super().setUp()
        self.anon = self.mkdir("anon")
        self.home = self.mkdir("home/uma")
        self.files = ftp_sample_tree(self.anon)
        with open(os.path.join(self.home, "mine.txt"), "wb") as fh:
            fh.write(b"only for uma\n")
        self.srv = ProftpdServer(self.anon, self.home).start()
        self.addCleanup(self.srv.stop)

    def commands(self, wanted):
        """The command log once it holds a WANTED command (sessions log as they go)."""
        return self.srv.wait_commands(lambda recs: any(r["command"] == wanted for r in recs))

    def test_anonymous_retrieval_passive_and_active(self):
        large = self.files["pub/large.bin"]
        for mode in (["--disable-epsv"], ["--disable-eprt", "-P", "-"]):
            out = self.local("large.bin")
            r = curl(*mode, "-o", out, self.srv.url("pub/large.bin"))
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(sha256(read(out)), sha256(large))
            os.unlink(out)
        records = self.commands("PORT")
        seen = {(r["command"], r["code"]) for r in records}
        self.assertIn(("PASV", "227"), seen)
        self.assertIn(("PORT", "200"), seen)
        self.assertIn(("RETR", "226"), seen)
        self.assertIn({"command": "USER", "code": "331", "user": "-", "argument": "anonymous"},
                      records)

    def test_password_user_logs_in_to_a_home_that_is_not_root(self):
        r = curl("-v", self.srv.url("mine.txt", FTP_USER, FTP_PASSWORD))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, b"only for uma\n")
        self.assertIn(f'257 "{self.home}"'.encode(), r.stderr)
        r = curl(self.srv.url("mine.txt", FTP_USER, "wrong"))
        self.assertEqual(r.returncode, 67, r.stderr)   # login denied
        records = self.commands("PASS")
        passes = [rec for rec in records if rec["command"] == "PASS"]
        self.assertEqual({p["code"] for p in passes}, {"230", "530"})
        self.assertTrue(all(p["argument"] == "(hidden)" for p in passes))

    def test_listing_shows_the_tree_and_lftp_mirrors_it(self):
        r = curl(self.srv.url("pub/"))
        self.assertEqual(r.returncode, 0, r.stderr)
        listing = r.stdout.decode()
        self.assertRegex(listing, r"(?m)^l\S+ +\d+ +\S+ +\S+ +\d+ Sep  9  2001 latest -> readme.txt\r?$")
        self.assertRegex(listing, r"(?m)^-rwxr-xr-x .* tool\.sh\r?$")
        self.assertRegex(listing, r"(?m)^-rw-r--r-- .* 8388608 Sep  9  2001 large\.bin\r?$")
        self.assertRegex(listing, r"(?m)^d\S+ .* sub\r?$")
        self.assertIn("name with spaces.txt", listing)
        mirror = self.local("mirror")
        r = subprocess.run(["lftp", "-c", f"set cmd:interactive false; open {self.srv.url('/')}; "
                            f"mirror --parallel=1 pub {mirror}"], capture_output=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        for rel, data in self.files.items():
            path = os.path.join(mirror, rel[len("pub/"):])
            self.assertEqual(sha256(read(path)), sha256(data), rel)
        self.assertEqual(os.stat(os.path.join(mirror, "tool.sh")).st_mode & 0o777, 0o755)
        self.assertEqual(int(os.stat(os.path.join(mirror, "sub/deep/leaf.txt")).st_mtime),
                         1_000_000_000)

    def test_large_file_continues_with_rest(self):
        large = self.files["pub/large.bin"]
        out = self.local("large.bin")
        with open(out, "wb") as fh:
            fh.write(large[:1 << 20])
        r = curl("--disable-epsv", "-C", "-", "-o", out, self.srv.url("pub/large.bin"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sha256(read(out)), sha256(large))
        records = self.commands("RETR")
        self.assertIn({"command": "REST", "code": "350", "user": "anonymous",
                       "argument": str(1 << 20)}, records)


class FtpFaultServerTest(VornTestCase):
    DATA = bytes(range(256)) * 400   # 102,400 bytes

    def fault(self, **kwargs):
        kwargs.setdefault("files", {"pub/a.bin": self.DATA})
        srv = FtpFaultServer(**kwargs).start()
        self.addCleanup(srv.stop)
        return srv

    def test_plain_retrieval_passive_and_active(self):
        srv = self.fault()
        for mode in (["--disable-epsv"], ["--disable-eprt", "-P", "127.0.0.1"]):
            r = curl(*mode, srv.url("pub/a.bin"))
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout, self.DATA)
        cmds = srv.commands()
        self.assertIn("USER anonymous", cmds)
        self.assertIn("CWD pub", cmds)
        self.assertTrue(any(c.startswith("PORT 127,0,0,1,") for c in cmds), cmds)
        self.assertEqual(srv.data_peers, ["127.0.0.1", "127.0.0.1"])

    def test_pasv_refused_and_active_mode_still_served(self):
        srv = self.fault(replies={"PASV": "500 PASV not understood."})
        r = curl("--disable-epsv", srv.url("pub/a.bin"))
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("PASV", srv.commands())
        r = curl("--disable-eprt", "-P", "127.0.0.1", srv.url("pub/a.bin"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, self.DATA)

    def test_pasv_reply_naming_another_address(self):
        srv = self.fault(pasv_address="127.0.0.2")
        r = curl("-v", "--disable-epsv", srv.url("pub/a.bin"))
        # curl, like a careful client, connects to the control connection's peer.
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, self.DATA)
        self.assertIn(b"227 Entering Passive Mode (127,0,0,2,", r.stderr)
        self.assertEqual(srv.data_peers, ["127.0.0.1"])

    def test_rest_refused(self):
        srv = self.fault(replies={"REST": "502 REST not implemented."})
        out = self.local("a.bin")
        with open(out, "wb") as fh:
            fh.write(self.DATA[:1000])
        r = curl("--disable-epsv", "-C", "-", "-o", out, srv.url("pub/a.bin"))
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("REST 1000", srv.commands())

    def test_transfer_cut_with_and_without_closing_reply(self):
        for reply in ("426 Transfer aborted.", None):
            with self.subTest(reply=reply):
                srv = self.fault(cut=Cut(after=5000, reply=reply))
                out = self.local("cut.bin")
                r = curl("--disable-epsv", "-o", out, srv.url("pub/a.bin"))
                self.assertNotEqual(r.returncode, 0)
                self.assertEqual(read(out), self.DATA[:5000])
                # The cut is used up: the next retrieval, continued, is whole.
                r = curl("--disable-epsv", "-C", "-", "-o", out, srv.url("pub/a.bin"))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(sha256(read(out)), sha256(self.DATA))
                self.assertIn("REST 5000", srv.commands())
                os.unlink(out)

    def test_missing_file_and_directory_are_550(self):
        srv = self.fault()
        r = curl("--disable-epsv", srv.url("pub/missing.bin"))
        self.assertEqual(r.returncode, 78, r.stderr)   # remote file not found
        r = curl("--disable-epsv", srv.url("nodir/a.bin"))
        self.assertEqual(r.returncode, 9, r.stderr)    # CWD refused
        srv = self.fault(replies={"RETR": "550 Permission denied."})
        r = curl("--disable-epsv", srv.url("pub/a.bin"))
        self.assertEqual(r.returncode, 78, r.stderr)

    def test_multi_line_and_malformed_replies(self):
        srv = self.fault(greeting="220-Welcome\r\n220-to the\r\n220 fault server\r\n",
                         replies={"SYST": "215-first\r\nnot a reply line\r\n21\r\n215 UNIX"})
        r = curl("--disable-epsv", srv.url("pub/a.bin"))
        self.assertEqual(r.returncode, 0, r.stderr)
        with socket.create_connection(("127.0.0.1", srv.port), timeout=10) as s:
            f = s.makefile("rb")
            greeting = [f.readline() for _ in range(3)]
            self.assertEqual(greeting, [b"220-Welcome\r\n", b"220-to the\r\n", b"220 fault server\r\n"])
            s.sendall(b"SYST\r\n")
            got = [f.readline() for _ in range(4)]
            self.assertEqual(got, [b"215-first\r\n", b"not a reply line\r\n", b"21\r\n", b"215 UNIX\r\n"])

    def test_skey_challenge(self):
        srv = self.fault(skey=("s/key", 97, "ab12345", "DAVE WHOA TINE RITE ERIC RENA"))
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", srv.port, timeout=10)
        self.assertEqual(ftp.sendcmd("USER bob"), "331 s/key 97 ab12345")
        with self.assertRaises(ftplib.error_perm):
            ftp.sendcmd("PASS secret")
        ftp.sendcmd("USER bob")
        self.assertTrue(ftp.sendcmd("PASS DAVE WHOA TINE RITE ERIC RENA").startswith("230"))
        ftp.quit()

    def test_hostile_listing_is_sent_as_scripted(self):
        hostile = ("-rw-r--r--   1 ftp ftp 10 Sep  9  2001 ../../etc/passwd\r\n"
                   "drwxr-xr-x   2 ftp ftp 512 Sep  9  2001 ../\r\n"
                   "-rw-r--r--   1 ftp ftp 10 Sep  9  2001 a/b\r\n"
                   "-rw-r--r--   1 ftp ftp 10 Sep  9  2001 cr\rDELE x\r\n"
                   "-rw-r--r--   1 ftp ftp 99999999999999999999999 Sep  9  2001 huge\r\n")
        srv = self.fault(listings={"pub": hostile})
        r = curl("--disable-epsv", srv.url("pub/"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"../../etc/passwd", r.stdout)
        # curl rewrites the line ends of an ASCII listing; the exact bytes, as a binary read.
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", srv.port, timeout=10)
        ftp.login()
        ftp.cwd("pub")
        got = []
        ftp.retrbinary("LIST", got.append)
        ftp.quit()
        self.assertEqual(b"".join(got), hostile.encode("latin-1"))

    def test_endless_reply_line(self):
        srv = self.fault(replies={"USER": ENDLESS})
        r = curl("--max-time", "3", srv.url("pub/a.bin"))
        self.assertNotEqual(r.returncode, 0)
        # Past the longest reply line a client accepts (64 KiB); how far past depends on the
        # client's speed in those three seconds.
        self.assertGreater(srv.endless_bytes, 1 << 16)


if __name__ == "__main__":
    unittest.main()
