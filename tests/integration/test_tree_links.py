"""No file is written through a symbolic link below the download root, whichever protocol
made the link and whichever retrieval meets it: an FTP mirror recreates the links its
listings show, and a later walk (in the same run or the next) must not write through them.
The user's own -P prefix may itself be a link, and holds characters the local names encode.
"""

import os
import shutil

from harness import VornTestCase
from servers import NginxServer, ProftpdServer

ANON = ["-e", "passwd=tester@example.org"]


class LinksBelowTheRoot(VornTestCase):

    def setUp(self):
        super().setUp()
        # What a link in the tree would lead to: it must stay empty.
        self.victim = self.mkdir("victim")
        self.anon = self.mkdir("anon")
        os.symlink(self.victim, os.path.join(self.anon, "d1"))
        os.makedirs(os.path.join(self.anon, "a/b"))
        os.symlink(self.victim, os.path.join(self.anon, "a/b/d2"))
        with open(os.path.join(self.anon, "a/b/plain.txt"), "wb") as fh:
            fh.write(b"plain\n")
        self.ftp = ProftpdServer(self.anon).start()
        self.addCleanup(self.ftp.stop)

        self.serve("index.html", b'<a href="d1/target">t</a> <a href="d1/pwned.html">p</a>\n'
                                 b'<a href="a/b/d2/deep.html">d</a> <a href="ok.html">o</a>\n')
        self.serve("d1/target", b"not for the victim\n")
        self.serve("d1/pwned.html", b'<a href="../ok.html">back</a>\n')
        self.serve("a/b/d2/deep.html", b"<p>deep</p>\n")
        self.serve("ok.html", b"<p>fine</p>\n")
        self.http = NginxServer(self.docroot).start()
        self.addCleanup(self.http.stop)

    def assertVictimUntouched(self, result):
        self.assertEqual(os.listdir(self.victim), [], repr(result))

    def assertRefused(self, result, name, link):
        self.assertLogHas(result, f"{name}: not written, `{link}' on its way is a symbolic link.\n")

    def test_one_run_ftp_mirror_then_http_walk_with_conversion(self):
        r = self.vorn(*ANON, "-r", "-nH", "-k", self.ftp.url("/"), self.http.url("/"))
        self.assertVictimUntouched(r)
        self.assertEqual(os.readlink(self.local("d1")), self.victim)
        self.assertRefused(r, "d1/target", "d1")
        self.assertRefused(r, "d1/pwned.html", "d1")
        self.assertRefused(r, "a/b/d2/deep.html", "a/b/d2")
        self.assertSaved("ok.html", b"<p>fine</p>\n")
        self.assertSaved("a/b/plain.txt", b"plain\n")
        self.assertLogLacks(r, "Converting d1/")

    def test_two_runs_and_a_link_at_depth(self):
        r = self.vorn(*ANON, "-r", "-nH", self.ftp.url("/"))
        self.assertExit(r, 0)
        self.assertEqual(os.readlink(self.local("a/b/d2")), self.victim)
        r = self.vorn("-r", "-nH", "-k", self.http.url("/"))
        self.assertVictimUntouched(r)
        self.assertRefused(r, "a/b/d2/deep.html", "a/b/d2")
        self.assertLogMatches(r, r"Cannot write to `d1/target' \(Too many levels of symbolic links\)\.")
        self.assertSaved("ok.html", b"<p>fine</p>\n")

    def test_a_page_kept_by_no_clobber_behind_a_new_link_is_not_converted(self):
        # The first run saves the page; then the directory it lies in is turned into a link
        # (as an FTP mirror would), and the second run finds the page "already there".
        self.serve("sub/page.html", b'<a href="../ok.html">o</a>\n')
        self.serve("index.html", b'<a href="sub/page.html">s</a>\n')
        r = self.vorn("-r", "-nH", self.http.url("/"))
        self.assertExit(r, 0)
        os.rename(self.local("sub"), os.path.join(self.victim, "sub"))
        os.symlink(os.path.join(self.victim, "sub"), self.local("sub"))
        before = open(os.path.join(self.victim, "sub/page.html"), "rb").read()
        r = self.vorn("-r", "-nH", "-nc", "-k", self.http.url("/"))
        self.assertEqual(open(os.path.join(self.victim, "sub/page.html"), "rb").read(), before)
        self.assertRefused(r, "sub/page.html", "sub")


class PrefixesThatTheNamesEncode(VornTestCase):
    """-P holds characters a mirrored tree's names encode: the check still finds the root."""

    def setUp(self):
        super().setUp()
        self.victim = self.mkdir("victim")
        self.anon = self.mkdir("anon")
        os.makedirs(os.path.join(self.anon, "pub"))
        os.symlink(self.victim, os.path.join(self.anon, "pub/d1"))
        self.ftp = ProftpdServer(self.anon).start()
        self.addCleanup(self.ftp.stop)

    def serve_d1(self, as_link):
        d1 = os.path.join(self.anon, "pub/d1")
        if os.path.islink(d1):
            os.unlink(d1)
        elif os.path.isdir(d1):
            shutil.rmtree(d1)
        if as_link:
            os.symlink(self.victim, d1)
        else:
            os.makedirs(d1)
            with open(os.path.join(d1, "x.txt"), "wb") as fh:
                fh.write(b"x\n")

    def test_absolute_prefixes(self):
        for name in ("my dl", "t~x", "p%q"):
            with self.subTest(prefix=name):
                prefix = os.path.join(self.cwd, name)
                # The first run recreates the listed link, then the server's d1 becomes a
                # directory of its own: the second run's walk descends into it.
                self.serve_d1(as_link=True)
                r = self.vorn(*ANON, "-r", "-nH", "-P", prefix, self.ftp.url("pub/"))
                self.assertExit(r, 0)
                self.serve_d1(as_link=False)
                r = self.vorn(*ANON, "-r", "-nH", "-P", prefix, self.ftp.url("pub/"))
                self.assertEqual(os.listdir(self.victim), [], repr(r))
                self.assertLogMatches(r, r"/pub/d1/\S+: not written, `[^']*/pub/d1' on its way "
                                         r"is a symbolic link\.\n")
