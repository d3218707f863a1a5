"""What a server can make of the names vorn saves under: no file saved in a run is
replaced with another URL's document (a decoded NUL, two servers of one host, an FTP index
page over a page of the walk)."""

import os
import stat
import sys

from harness import VornTestCase
from faultserver import FaultServer, document  # noqa: E402 (harness puts the servers on the path)
from ftpfault import FtpFaultServer  # noqa: E402
from servers import NginxServer, ProftpdServer, write_tree

HTML = "text/html"
ANON = ["-e", "passwd=tester@example.org"]


def page(text):
    return document(text.encode(), content_type=HTML)


class OneNameOneUrl(VornTestCase):

    def test_an_encoded_nul_stays_in_the_name(self):
        # "x%00y.html" once ended the local name at the NUL, which left "index.html": the
        # start page was replaced and the links after it were never read.
        start = '<a href="x%00y.html">nul</a> <a href="after.html">after</a>\n'
        routes = {"/": page(start), "/x%00y.html": page("<p>nul</p>\n"),
                  "/after.html": page("<p>after</p>\n")}
        with FaultServer(routes) as srv:
            r = self.vorn("-r", "-nH", "-e", "robots=off", srv.url("/"))
        self.assertExit(r, 0)
        self.assertSaved("index.html", start.encode(), result=r)
        self.assertSaved("x%00y.html", b"<p>nul</p>\n", result=r)
        self.assertSaved("after.html", b"<p>after</p>\n", result=r)
        self.assertEqual(self.local_files(), ["after.html", "index.html", "x%00y.html"])

    def test_two_servers_of_one_host_keep_two_trees(self):
        with FaultServer({"/": page("<p>one</p>\n")}) as one, \
                FaultServer({"/": page("<p>two</p>\n")}) as two:
            r = self.vorn("-r", "-e", "robots=off", one.url("/"), two.url("/"))
        self.assertExit(r, 0)
        self.assertSaved(f"127.0.0.1:{one.port}/index.html", b"<p>one</p>\n", result=r)
        self.assertSaved(f"127.0.0.1:{two.port}/index.html", b"<p>two</p>\n", result=r)

    def test_links_into_another_port_convert_to_its_tree(self):
        with FaultServer() as srv, FaultServer() as other:
            srv.routes["/a.html"] = page(f'<a href="{other.url("/b.html")}">b</a>\n'
                                         '<a href="/a.html">self</a>\n')
            other.routes["/b.html"] = page(f'<a href="{srv.url("/a.html")}">back</a>\n')
            r = self.vorn("-r", "-k", "-e", "robots=off", srv.url("/a.html"))
        self.assertExit(r, 0)
        mine, theirs = f"127.0.0.1:{srv.port}", f"127.0.0.1:{other.port}"
        # The ":" of a tree's name is encoded: a first segment "127.0.0.1:P" would read
        # as a scheme to a browser.
        self.assertSaved(f"{mine}/a.html", (f'<a href="../127.0.0.1%3A{other.port}/b.html">b</a>\n'
                                            '<a href="a.html">self</a>\n').encode(), result=r)
        self.assertSaved(f"{theirs}/b.html",
                         f'<a href="../127.0.0.1%3A{srv.port}/a.html">back</a>\n'.encode(),
                         result=r)

    def test_an_ftp_index_page_keeps_off_a_page_of_the_walk(self):
        # Without host directories the HTTP page of pub/ and the FTP index page of pub/
        # have one name; the page the walk saved first stays, the index goes beside it.
        anon = self.mkdir("anon")
        write_tree(anon, {"pub/f.txt": b"over ftp\n"})
        ftp = ProftpdServer(anon).start()
        self.addCleanup(ftp.stop)
        listing = ftp.url("/pub/")
        self.serve("index.html", f'<a href="pub/">pub</a> <a href="{listing}">ftp</a>\n'.encode())
        self.serve("pub/index.html", b"<p>the web page of pub</p>\n")
        with NginxServer(self.docroot) as srv:
            r = self.vorn(*ANON, "-r", "-nH", "--follow-ftp", srv.url("/"))
        self.assertExit(r, 0)
        self.assertSaved("pub/index.html", b"<p>the web page of pub</p>\n", result=r)
        index = self.read_local("pub/index.html.1").decode()
        self.assertIn("Index of /pub on 127.0.0.1:", index)
        self.assertIn("f.txt</a>", index)


class ProgramFiles(VornTestCase):
    """A server cannot plant the files vorn itself reads: the startup file and the netrc
    file, wherever they resolve to, and no walk saves a name that starts with "."."""

    def setUp(self):
        super().setUp()
        self.netrc = os.path.join(self.home, ".netrc")
        with open(self.netrc, "w") as fh:
            fh.write("machine example.org login me password secret\n")
        os.chmod(self.netrc, 0o600)

    def assertNoStartupFile(self, result):
        self.assertFalse(os.path.lexists(os.path.join(self.home, ".vornrc")), repr(result))

    def assertNetrcKept(self, result):
        with open(self.netrc) as fh:
            self.assertEqual(fh.read(), "machine example.org login me password secret\n", repr(result))
        self.assertEqual(os.stat(self.netrc).st_mode & 0o777, 0o600, repr(result))

    def test_a_walk_in_the_home_directory_saves_no_dot_names(self):
        start = ('<a href="/.vornrc">rc</a> <a href="/.netrc">netrc</a> <a href="/.profile">p</a>\n'
                 '<a href="ok.html">ok</a> <a href="moved.html">moved</a>\n')
        rc = document(b"header = X-Pwned: yes\n")
        routes = {"/": page(start), "/.vornrc": rc, "/.netrc": rc, "/.profile": rc,
                  "/ok.html": page("<p>ok</p>\n"),
                  "/moved.html": lambda c, r, i: c.send(
                      b"HTTP/1.0 302 Found\r\nLocation: /.bashrc\r\nContent-Length: 0\r\n\r\n"),
                  "/.bashrc": rc}
        with FaultServer(routes) as srv:
            r = self.vorn("-r", "-nd", "-e", "robots=off", srv.url("/"), cwd=self.home)
            second = self.vorn("-r", "-x", "-e", "robots=off", srv.url("/"), cwd=self.home)
            asked = [q.path for q in srv.requests]
        self.assertExit(r, 0)
        self.assertNoStartupFile(r)
        self.assertNetrcKept(r)
        self.assertFalse(os.path.exists(os.path.join(self.home, ".profile")))
        for name in (".vornrc", ".netrc", ".profile"):
            self.assertLogHas(r, f"Not saving `{name}': a name that starts with \".\" is saved only "
                                 "when the URL given names it.\n")
        self.assertSaved(os.path.join(self.home, "ok.html"), b"<p>ok</p>\n", result=r)
        # Without directories a redirection keeps the name of its link; in a mirror it
        # would take the name it leads to, and is not followed.
        self.assertSaved(os.path.join(self.home, "moved.html"), b"header = X-Pwned: yes\n", result=r)
        self.assertIn(f"Redirection to {srv.url('/.bashrc')} not followed.\n", second.err)
        self.assertEqual(asked.count("/.bashrc"), 1)
        self.assertEqual([p for p in asked if p in ("/.vornrc", "/.netrc", "/.profile")], [])
        self.assertTrue(os.path.isfile(os.path.join(self.home, f"127.0.0.1:{srv.port}", "ok.html")))
        self.assertFalse(os.path.exists(os.path.join(self.home, f"127.0.0.1:{srv.port}", ".bashrc")))
        # The next run reads no startup file a server wrote.
        with FaultServer({"/x": page("x")}) as check:
            self.vorn("-q", check.url("/x"), cwd=self.cwd)
            self.assertIsNone(check.requests[0].header("X-Pwned"))

    def test_the_users_own_url_is_never_written_over_a_program_file(self):
        # Named by the user, a dot name is saved; but never at the startup or netrc file,
        # whether it exists yet or not, nor through another name for them: a link to the
        # startup file, a hard link to the netrc file.
        dotfiles = self.mkdir("dotfiles")
        real_rc = os.path.join(dotfiles, "vornrc")
        os.link(self.netrc, os.path.join(self.cwd, "hard"))
        rc = os.path.join(self.home, ".vornrc")
        body = b"header = X-Pwned: yes\n"
        with FaultServer({}, default=document(body)) as srv:
            cases = [
                # (arguments, where, program file named)
                ([srv.url("/.vornrc")], self.home, rc),
                (["-N", srv.url("/.netrc")], self.home, self.netrc),
                (["-N", srv.url("/.vornrc")], self.home, rc),
                (["-N", "-P", dotfiles, srv.url("/vornrc")], self.cwd, rc),
                (["-N", srv.url("/hard")], self.cwd, self.netrc),
            ]
            for i, (args, where, named) in enumerate(cases):
                with self.subTest(args=args):
                    if i == 1:
                        # From here on the startup file is there, as a link to another.
                        with open(real_rc, "w") as fh:
                            fh.write("tries = 3\n")
                        os.symlink(real_rc, rc)
                    r = self.vorn(*args, cwd=where)
                    self.assertExit(r, 1)
                    self.assertLogHas(r, f"not written, it is `{named}', which vorn reads its "
                                         "settings from.\n")
                    self.assertNotIn("saved", r.err)
            plain = self.vorn(srv.url("/.plan"), cwd=self.home)
        self.assertNetrcKept(r)
        with open(real_rc) as fh:
            self.assertEqual(fh.read(), "tries = 3\n")
        self.assertTrue(os.path.islink(rc))
        self.assertExit(plain, 0)
        self.assertSaved(os.path.join(self.home, ".plan"), body, result=plain)

    def test_an_ftp_listing_plants_no_dot_names(self):
        files = {"pub/.netrc": b"machine x login y password z\n", "pub/.hidden": b"hidden\n",
                 "pub/ok.txt": b"ok\n", "pub/sub/.profile": b"p\n", "pub/sub/deep.txt": b"deep\n"}
        with FtpFaultServer(files) as srv:
            r = self.vorn("-r", "-nd", srv.url("pub/"), cwd=self.home)
            glob = self.vorn("-nd", srv.url("pub/*"), cwd=self.cwd)
            named = self.vorn("-N", "-nd", srv.url("pub/.hidden"), cwd=self.cwd)
            own = self.vorn("-N", "-nd", srv.url("pub/.netrc"), cwd=self.home)
        self.assertNetrcKept(r)
        self.assertNetrcKept(own)
        self.assertEqual(sorted(f for f in os.listdir(self.home) if f != ".listing"),
                         [".netrc", "deep.txt", "ok.txt"])
        self.assertLogHas(r, "Not saving `.hidden'")
        self.assertLogHas(r, "Not saving `.profile'")
        self.assertLogHas(glob, "Not saving `.netrc'")
        self.assertSaved("ok.txt", b"ok\n", result=glob)
        self.assertFalse(os.path.exists(self.local(".netrc")))
        self.assertSaved(".hidden", b"hidden\n", result=named)
        self.assertExit(own, 1)
        self.assertLogHas(own, f"not written, it is `{self.netrc}', which vorn reads its settings from.\n")


class OnlyRegularFiles(VornTestCase):
    """At a name vorn chose only a regular file is written: a FIFO or a device there is
    refused at once, while -O names whatever the user likes."""

    BODY = b"x" * 110

    def special(self, path, kind):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if kind == "fifo":
            os.mkfifo(path)
            return True
        try:
            os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
        except OSError as e:
            print(f"skipping the device case: mknod refused ({e})", file=sys.stderr)
            return False
        return True

    def test_fifo_and_device_at_the_name(self):
        anon = self.mkdir("anon")
        write_tree(anon, {"pub/f.bin": self.BODY})
        self.serve("d/f.bin", self.BODY)
        with NginxServer(self.docroot) as http, ProftpdServer(anon) as ftp:
            for i, kind in enumerate(("fifo", "device")):
                for proto, srv, path in (("http", http, "/d/f.bin"), ("ftp", ftp, "/pub/f.bin")):
                    with self.subTest(kind=kind, proto=proto):
                        cwd = self.mkdir(f"{kind}-{proto}")
                        rel = f"127.0.0.1:{srv.port}{os.path.dirname(path)}/f.bin"
                        if not self.special(os.path.join(cwd, rel), kind):
                            continue
                        r = self.vorn(*ANON, "-x", "-T", "5", srv.url(path), cwd=cwd, timeout=60)
                        self.assertExit(r, 1)
                        self.assertLogHas(r, f"{rel}: not written, it is not a regular file.\n")
                        self.assertNotIn("saved", r.err)
                        mode = os.lstat(os.path.join(cwd, rel)).st_mode
                        self.assertTrue(stat.S_ISFIFO(mode) or stat.S_ISCHR(mode))
            # The user's own choice stays as it is.
            r = self.vorn("-O", "/dev/null", http.url("/d/f.bin"))
            self.assertExit(r, 0)
            out = self.vorn("-q", "-O", "-", http.url("/d/f.bin"))
            self.assertExit(out, 0)
            self.assertEqual(out.stdout_bytes, self.BODY)

    def test_a_walk_goes_past_a_fifo(self):
        # The page refused at a FIFO is no document to read links from: the walk goes on.
        self.serve("index.html", b'<a href="p.html">p</a> <a href="q.html">q</a>\n')
        self.serve("p.html", b'<a href="inside.html">in</a>\n')
        self.serve("q.html", b"<p>q</p>\n")
        with NginxServer(self.docroot) as srv:
            host = f"127.0.0.1:{srv.port}"
            self.special(self.local(f"{host}/p.html"), "fifo")
            r = self.vorn("-r", "-k", "-e", "robots=off", srv.url("/"), timeout=60)
        self.assertExit(r, 0)
        self.assertLogHas(r, f"{host}/p.html: not written, it is not a regular file.\n")
        self.assertSaved(f"{host}/q.html", b"<p>q</p>\n", result=r)
        self.assertLogLacks(r, "inside.html")
        self.assertLogLacks(r, f"Converting {host}/p.html")
