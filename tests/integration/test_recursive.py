"""Mirroring a site with -r: the walk's order and limits, robots files, link conversion,
what is removed again, credentials and the download tree, against nginx serving generated
sites."""

import os
import unittest

from harness import VornTestCase, payload
from servers import (BASIC_PASSWORD, BASIC_USER, NginxServer, ProftpdServer,
                     basic_authorization, write_tree)

HOST = "127.0.0.1"


class Site(VornTestCase):
    """A generated site on nginx; {base} in a page stands for the server's URL."""

    extra_locations = ""

    def setUp(self):
        super().setUp()
        self.srv = NginxServer(self.docroot, extra_locations=self.extra_locations).start()
        self.addCleanup(self.srv.stop)
        self.base = self.srv.url("")[:-1]
        self.pages = {}

    def site(self, pages, srv=None):
        """Serve PAGES (path -> text or bytes) and remember their bytes."""
        base = (srv or self.srv).url("")[:-1]
        for rel, body in pages.items():
            data = body.replace("{base}", base).encode() if isinstance(body, str) else body
            self.serve(rel, data)
            self.pages[rel] = data

    @property
    def hostdir(self):
        """The site's host directory: the host, and the port of a server off port 80."""
        return f"{HOST}:{self.srv.port}"

    def requested(self, srv=None, wait_for=0):
        """Paths requested, in order."""
        srv = srv or self.srv
        return [e["request"].split(" ")[1] for e in srv.wait_log(wait_for)]

    def mirrored(self, cwd=None):
        """Files saved under the host directory, relative to it."""
        root = os.path.join(cwd or self.cwd, self.hostdir)
        found = []
        for dirpath, _dirs, files in os.walk(root):
            for f in files:
                found.append(os.path.relpath(os.path.join(dirpath, f), root))
        return sorted(found)

    def assertMirror(self, rel, result=None, cwd=None):
        """The mirror holds REL with the bytes the server has."""
        path = os.path.join(cwd or self.cwd, self.hostdir, rel)
        self.assertTrue(os.path.isfile(path), f"{rel} not saved\n{result!r}")
        with open(path, "rb") as fh:
            self.assertEqual(fh.read(), self.pages[rel], rel)

    def mirror_text(self, rel):
        with open(os.path.join(self.cwd, self.hostdir, rel), encoding="latin-1") as fh:
            return fh.read()


def chain(prefix, count, end="the end"):
    """Pages PREFIX1.html .. PREFIX<COUNT>.html, each linking to the next."""
    pages = {}
    for n in range(1, count + 1):
        link = f'<a href="{os.path.basename(prefix)}{n + 1}.html">next</a>' if n < count else end
        pages[f"{prefix}{n}.html"] = f"<html>{n}: {link}</html>\n"
    return pages


class Walk(Site):

    def setUp(self):
        super().setUp()
        self.site({
            "index.html": (
                '<html><head><title>t</title></head><body>\n'
                '<a href="a.html">relative</a>\n'
                '<a href="/sub/b.html#part">root-relative, a fragment</a>\n'
                '<a href="{base}/c.html">full</a> <a href="#top">in-page</a>\n'
                '<img src="img/logo.gif"> <a href="missing.html">404</a>\n'
                '<a href="mailto:someone@example.org">mail</a>\n'
                '<a href="deep/p1.html">deep</a>\n'
                '<frameset><frame src="frame.html"></frameset>\n'
                '<a href="index.html">itself</a></body></html>\n'),
            "a.html": '<a href="index.html">home</a> <a href="c.html">c</a>\n',
            "c.html": '<a href="a.html">back to a</a> <a href="{base}/c.html">itself</a>\n',
            "sub/b.html": '<base href="{base}/sub/deeper/"><a href="d.html">d</a>\n',
            "sub/deeper/d.html": '<meta http-equiv="refresh" content="0; URL=../../e.html">\n',
            "e.html": "<p>the end of a detour</p>\n",
            "frame.html": "<img src=img/frame.gif>\n",
            "img/logo.gif": payload(3000, 1),
            "img/frame.gif": payload(2000, 2),
            **chain("deep/p", 8),
        })

    def test_depth_first_in_document_order_within_the_default_depth(self):
        r = self.vorn("-r", "-nv", self.srv.url("/index.html"))
        # The walk's own retrievals do not decide the exit status, their failures neither.
        self.assertExit(r, 0)
        order = ["/index.html", "/robots.txt", "/a.html", "/c.html", "/sub/b.html",
                 "/sub/deeper/d.html", "/e.html", "/img/logo.gif", "/missing.html"]
        order += [f"/deep/p{n}.html" for n in range(1, 6)]
        order += ["/frame.html", "/img/frame.gif"]
        self.assertEqual(self.requested(wait_for=len(order)), order)
        saved = [p.lstrip("/") for p in order if p not in ("/robots.txt", "/missing.html")]
        self.assertEqual(self.mirrored(), sorted(saved))
        for rel in saved:
            self.assertMirror(rel, r)
        self.assertIn("ERROR 404: Not Found.", r.err)
        self.assertRegex(r.err, r"FINISHED --.*--\nDownloaded: [\d,]+ bytes in 14 files\n")

    def test_levels(self):
        # With -l N the pages retrieved lie at most N links away from the start page.
        cases = [("1", 2), ("3", 4), ("0", 8), ("inf", 8)]
        for level, pages in cases:
            with self.subTest(level=level):
                cwd = self.mkdir(f"l{level}")
                before = len(self.requested())
                r = self.vorn("-r", "-q", "-l", level, self.srv.url("/deep/p1.html"), cwd=cwd)
                self.assertExit(r, 0)
                got = [p for p in self.requested(wait_for=before + pages + 1)[before:]
                       if p != "/robots.txt"]
                self.assertEqual(got, [f"/deep/p{n}.html" for n in range(1, pages + 1)])

    def test_links_of_an_input_file_are_walked(self):
        page = os.path.join(self.tmp, "start.html")
        with open(page, "w") as fh:
            fh.write('<a href="a.html">a</a> <a href="img/logo.gif">logo</a>')
        r = self.vorn("-r", "-q", "-l", "1", "-F", "-B", self.srv.url("/"), "-i", page)
        self.assertExit(r, 0)
        self.assertEqual(self.requested(wait_for=5),
                         ["/a.html", "/robots.txt", "/index.html", "/c.html", "/img/logo.gif"])

    def test_debug_messages_name_the_refusals(self):
        r = self.vorn("-r", "-d", "-l", "1", self.srv.url("/index.html"))
        for text in ("I've decided to load it -> ",
                     "already in list, so we don't load.\n",
                     "Recursion depth 2 exceeded max. depth 1.\n",
                     "is not text/html so we don't chase.\n"):
            self.assertIn(text, r.err)
        self.assertIn(f"http://{HOST}:{self.srv.port}/index.html already in list, so we don't load.\n",
                      r.err)


class Limits(Site):

    def test_no_parent_compares_whole_directories(self):
        self.site({
            "a/b/index.html": ('<a href="c/y.html">below</a> <a href="/a/bc/x.html">sibling</a>\n'
                               '<a href="/a/x.html">parent</a> <a href="/a/b">itself, no slash</a>\n'
                               '<a href="{base}/a/b/c/z.html">below, full</a>\n'),
            "a/b/c/y.html": "y", "a/b/c/z.html": "z", "a/bc/x.html": "x", "a/x.html": "x",
        })
        r = self.vorn("-r", "-q", "-np", self.srv.url("/a/b/index.html"))
        self.assertExit(r, 0)
        self.assertEqual([p for p in self.requested(wait_for=4) if p != "/robots.txt"],
                         ["/a/b/index.html", "/a/b/c/y.html", "/a/b/c/z.html"])

    def test_include_exclude_and_accept_reject(self):
        self.site({
            "index.html": ('<a href="pub/p.html">p</a> <a href="priv/q.html">q</a>\n'
                           '<img src="pub/i.gif"> <a href="pub/doc.pdf">d</a>\n'),
            "pub/p.html": '<img src="p.gif"><a href="list.txt">t</a>\n',
            "priv/q.html": '<img src="q.gif">\n',
            "pub/i.gif": "i", "pub/p.gif": "p", "pub/doc.pdf": "pdf", "pub/list.txt": "t",
            "priv/q.gif": "q",
        })
        cases = [
            # (options, requested besides the start page and robots.txt)
            (["-X", "/priv"], ["/pub/p.html", "/pub/p.gif", "/pub/list.txt", "/pub/i.gif",
                               "/pub/doc.pdf"]),
            (["-I", "pub"], ["/pub/p.html", "/pub/p.gif", "/pub/list.txt", "/pub/i.gif",
                             "/pub/doc.pdf"]),
            (["-R", "gif,pdf"], ["/pub/p.html", "/pub/list.txt", "/priv/q.html"]),
            (["-A", "*.gif"], ["/pub/p.html", "/pub/p.gif", "/priv/q.html", "/priv/q.gif",
                               "/pub/i.gif"]),
        ]
        for i, (args, want) in enumerate(cases):
            with self.subTest(args=args):
                cwd = self.mkdir(f"c{i}")
                before = len(self.requested())
                r = self.vorn("-r", "-q", *args, self.srv.url("/index.html"), cwd=cwd)
                got = [p for p in self.requested(wait_for=before + len(want) + 2)[before:]
                       if p not in ("/robots.txt", "/index.html")]
                self.assertEqual(got, want, r)

    def test_rejected_pages_are_walked_then_removed(self):
        self.site({
            "index.html": '<a href="p.html">p</a> <img src="a.gif">\n',
            "p.html": '<img src="b.gif">\n', "a.gif": "a", "b.gif": "b",
        })
        r = self.vorn("-r", "-A", "gif", self.srv.url("/index.html"))
        self.assertExit(r, 0)
        self.assertIn(f"Removing {self.hostdir}/p.html since it should be rejected.\n", r.err)
        self.assertEqual(self.mirrored(), ["a.gif", "b.gif", "index.html", "robots.txt"]
                         if os.path.exists(self.local(f"{self.hostdir}/robots.txt"))
                         else ["a.gif", "b.gif", "index.html"])

    def test_only_what_this_run_wrote_is_removed(self):
        self.site({"index.html": '<a href="p.html">p</a> <a href="f.pdf">f</a>\n',
                   "p.html": '<a href="g.pdf">g</a>\n', "f.pdf": "f", "g.pdf": "g"})
        first = self.vorn("-r", "-q", self.srv.url("/index.html"))
        self.assertExit(first, 0)
        saved = self.mirrored()
        self.assertIn("p.html", saved)
        # -nc keeps the pages of the first run; their names are refused now, but this run
        # did not write them, so they stay.
        second = self.vorn("-r", "-nc", "-A", "pdf", self.srv.url("/index.html"))
        self.assertNotIn("Removing", second.err)
        self.assertEqual(self.mirrored(), saved)
        # --delete-after removes what it fetched, the start page included, and nothing else.
        cwd = self.mkdir("again")
        self.put_local("again/keep.html", b"mine")
        third = self.vorn("-r", "--delete-after", self.srv.url("/index.html"), cwd=cwd)
        self.assertExit(third, 0)
        self.assertIn(f"Removing {self.hostdir}/p.html.\n", third.err)
        self.assertIn(f"Removing {self.hostdir}/index.html.\n", third.err)
        self.assertEqual(self.mirrored(cwd), [])
        self.assertEqual(self.read_local("again/keep.html"), b"mine")

    def test_quota_ends_the_walk(self):
        self.site({"index.html": "".join(f'<a href="f{i}.bin">{i}</a>' for i in range(10)),
                   **{f"f{i}.bin": payload(10000, i) for i in range(10)}})
        r = self.vorn("-r", "-Q", "25000", self.srv.url("/index.html"))
        self.assertExit(r, 1)
        files = [f for f in self.mirrored() if f.endswith(".bin")]
        self.assertEqual(files, ["f0.bin", "f1.bin", "f2.bin"])
        self.assertIn("Download quota (25,000 bytes) EXCEEDED!\n", r.err)

    def test_ftp_links_only_with_follow_ftp(self):
        anon = self.mkdir("anon")
        write_tree(anon, {"pub/f.txt": b"over ftp\n"})
        ftp = ProftpdServer(anon).start()
        self.addCleanup(ftp.stop)
        link = ftp.url("/pub/f.txt")
        self.site({"index.html": f'<a href="{link}">f</a><a href="a.html">a</a>', "a.html": "a"})
        saved = os.path.join(f"{HOST}:{ftp.port}", "pub", "f.txt")

        r = self.vorn("-r", self.srv.url("/index.html"))
        self.assertExit(r, 0)
        self.assertNotIn("ftp://", r.err)
        self.assertEqual(ftp.command_log(), [])

        cwd = self.mkdir("f")
        r = self.vorn("-r", "--follow-ftp", self.srv.url("/index.html"), cwd=cwd)
        self.assertExit(r, 0)
        with open(os.path.join(cwd, saved), "rb") as fh:
            self.assertEqual(fh.read(), b"over ftp\n")
        self.assertEqual(self.requested(wait_for=3)[-1], "/a.html")

        # What this run fetched over FTP is removed again like any other file.
        cwd = self.mkdir("d")
        r = self.vorn("-r", "--follow-ftp", "--delete-after", self.srv.url("/index.html"), cwd=cwd)
        self.assertExit(r, 0)
        self.assertIn(f"Removing {saved}.\n", r.err)
        self.assertFalse(os.path.exists(os.path.join(cwd, saved)))

    def test_relative_only(self):
        self.site({"index.html": ('<a href="r.html">r</a> <a href="/abs.html">a</a>'
                                  '<a href="{base}/full.html">f</a>'),
                   "r.html": "r", "abs.html": "a", "full.html": "f"})
        r = self.vorn("-r", "-q", "-L", self.srv.url("/index.html"))
        self.assertExit(r, 0)
        self.assertEqual([p for p in self.requested(wait_for=2) if p != "/robots.txt"],
                         ["/index.html", "/r.html"])


class OtherHosts(Site):
    """A second nginx on another port, named "localhost": with -nh a host of its own."""

    def setUp(self):
        super().setUp()
        self.other_root = self.mkdir("www2")
        self.other = NginxServer(self.other_root).start()
        self.addCleanup(self.other.stop)
        self.other_base = self.other.url("", host="localhost")[:-1]
        self.site({"index.html": (f'<a href="{self.other_base}/o.html">other</a> '
                                  '<a href="local.html">local</a>\n'),
                   "local.html": "local\n"})
        with open(os.path.join(self.other_root, "o.html"), "w") as fh:
            fh.write('<a href="o2.html">more</a>\n')
        with open(os.path.join(self.other_root, "o2.html"), "w") as fh:
            fh.write("o2\n")

    def test_span_hosts_and_domains(self):
        cases = [
            # (options, pages of the other host requested)
            (["-nh"], []),
            (["-nh", "-H"], ["/o.html", "/o2.html"]),
            (["-nh", "-H", "-D", "localhost"], ["/o.html", "/o2.html"]),
            (["-nh", "-H", "-D", "example.org"], []),
            (["-nh", "-H", "--exclude-domains", "localhost"], []),
            # Without -nh the names are looked up: localhost is this very machine.
            ([], ["/o.html", "/o2.html"]),
        ]
        for i, (args, want) in enumerate(cases):
            with self.subTest(args=args):
                before = len(self.requested(self.other))
                r = self.vorn("-r", "-q", *args, self.srv.url("/index.html"),
                              cwd=self.mkdir(f"c{i}"))
                self.assertExit(r, 0)
                # The other host's robots file comes with its pages.
                got = [p for p in self.requested(self.other, before + len(want) + bool(want))[before:]
                       if p != "/robots.txt"]
                self.assertEqual(got, want)

    def test_credentials_stay_with_their_host(self):
        self.site({"auth/index.html": (f'<a href="{self.other_base}/o.html">other</a> '
                                       '<a href="p.html">p</a>\n'),
                   "auth/p.html": "p\n"})
        for creds in (["--http-user", BASIC_USER, "--http-passwd", BASIC_PASSWORD], []):
            with self.subTest(creds=bool(creds)):
                start = self.srv.url("/auth/index.html")
                if not creds:
                    start = start.replace("http://", f"http://{BASIC_USER}:{BASIC_PASSWORD}@")
                before = len(self.srv.access_log()), len(self.other.access_log())
                r = self.vorn("-r", "-nh", "-H", *creds, start, cwd=self.mkdir(f"c{len(creds)}"))
                self.assertExit(r, 0)
                # Each page is asked for, challenged and asked for again; and robots.txt.
                mine = self.srv.wait_log(before[0] + 5)[before[0]:]
                theirs = self.other.wait_log(before[1] + 3)[before[1]:]
                token = basic_authorization(BASIC_USER, BASIC_PASSWORD)
                # Asked for them, the start host gets them for both of its pages.
                self.assertEqual([e["authorization"] for e in mine
                                  if e["request"].startswith("GET /auth/") and e["status"] == "200"],
                                 [token, token])
                self.assertEqual(sorted(e["request"] for e in theirs),
                                 ["GET /o.html HTTP/1.0", "GET /o2.html HTTP/1.0",
                                  "GET /robots.txt HTTP/1.0"])
                self.assertTrue(all(e["authorization"] == "" for e in theirs), theirs)
                # The page the link came from is named without its user information.
                self.assertEqual([e["referer"] for e in theirs if e["request"].startswith("GET /o.html")],
                                 [self.srv.url("/auth/index.html")])
                self.assertNotIn(BASIC_PASSWORD, r.err)


class Robots(Site):

    def test_rules_of_this_agent(self):
        self.site({
            "robots.txt": ("User-agent: other\nDisallow: /\n\n"
                           "User-agent: Vorn\nDisallow: /private\nDisallow: /~joe/\n\n"
                           "User-agent: *\nDisallow: /cgi-bin\nDisallow:\n"),
            "index.html": ('<a href="private/a.html">a</a> <a href="privateer.html">b</a>\n'
                           '<a href="/%7Ejoe/x.html">joe</a> <a href="cgi-bin/c.html">c</a>\n'
                           '<a href="open.html">open</a>\n'),
            "private/a.html": "a", "privateer.html": "b", "~joe/x.html": "x",
            "cgi-bin/c.html": "c", "open.html": "o",
        })
        cases = [
            # (options, pages requested besides /robots.txt and /index.html)
            ([], ["/cgi-bin/c.html", "/open.html"]),
            (["-U", "Other/2.0"], []),
            # The "*" record applies, and its empty Disallow allows everything again.
            (["-U", "Mozilla/4.0"], ["/private/a.html", "/privateer.html", "/%7Ejoe/x.html",
                                     "/cgi-bin/c.html", "/open.html"]),
            (["-e", "robots=off"], ["/private/a.html", "/privateer.html", "/%7Ejoe/x.html",
                                    "/cgi-bin/c.html", "/open.html"]),
        ]
        for i, (args, want) in enumerate(cases):
            with self.subTest(args=args):
                cwd = self.mkdir(f"c{i}")
                before = len(self.requested())
                r = self.vorn("-r", "-q", *args, self.srv.url("/index.html"), cwd=cwd)
                self.assertExit(r, 0)
                robots = ["/robots.txt"] if "robots=off" not in args else []
                got = self.requested(wait_for=before + 1 + len(robots) + len(want))[before:]
                self.assertEqual(got, ["/index.html"] + robots + want)
                if robots:
                    self.assertMirror("robots.txt", r, cwd=cwd)

    def test_each_host_read_from_its_own_file(self):
        # With -nd both robots files land in one directory; each host keeps its rules,
        # also when -nc finds a robots.txt already there.
        other_root = self.mkdir("www2")
        other = NginxServer(other_root).start()
        self.addCleanup(other.stop)
        other_base = other.url("", host="localhost")[:-1]
        self.site({"robots.txt": "User-agent: *\nDisallow: /a\n",
                   "index.html": f'<a href="{other_base}/b.html">b</a><a href="a.html">a</a>',
                   "a.html": "a"})
        with open(os.path.join(other_root, "robots.txt"), "w") as fh:
            fh.write("User-agent: *\nDisallow: /b\n")
        with open(os.path.join(other_root, "b.html"), "w") as fh:
            fh.write("b")
        for i, extra in enumerate([[], ["-nc"]]):
            with self.subTest(extra=extra):
                cwd = self.mkdir(f"c{i}")
                self.put_local(f"c{i}/robots.txt", b"User-agent: *\nDisallow:\n")
                mine, theirs = len(self.requested()), len(self.requested(other))
                r = self.vorn("-r", "-nd", "-nh", "-H", *extra, self.srv.url("/index.html"),
                              cwd=cwd)
                self.assertExit(r, 0)
                self.assertEqual(self.requested(wait_for=mine + 2)[mine:],
                                 ["/index.html", "/robots.txt"])
                self.assertEqual(self.requested(other, theirs + 1)[theirs:], ["/robots.txt"])
                self.assertEqual(self.read_local(f"c{i}/robots.txt"),
                                 b"User-agent: *\nDisallow:\n")

    def test_missing_robots_file_allows_everything(self):
        self.site({"index.html": '<a href="a.html">a</a>', "a.html": "a"})
        r = self.vorn("-r", self.srv.url("/index.html"))
        self.assertExit(r, 0)
        self.assertIn("Loading robots.txt; please ignore errors.\n", r.err)
        self.assertEqual(self.requested(wait_for=3), ["/index.html", "/robots.txt", "/a.html"])


class Redirects(Site):
    extra_locations = """
        location = /moved.html { return 301 /new/place.html; }
        location = /dir { return 301 /dir/; }
        location = /sub/up.html { return 302 /elsewhere/x.html; }
        location = /sub/out.html { return 302 http://localhost:$server_port/sub/index2.html; }
        location = /again.html { return 302 /index.html; }
"""

    def test_redirections_inside_the_walk(self):
        self.site({
            "index.html": ('<a href="moved.html">m</a> <a href="{base}/dir">d</a>\n'
                           '<a href="again.html">back</a> <a href="new/place.html">direct</a>\n'),
            "new/place.html": "<p>place</p>\n",
            "dir/index.html": "<p>dir</p>\n",
        })
        r = self.vorn("-r", "-k", "-nv", self.srv.url("/index.html"))
        self.assertExit(r, 0)
        self.assertEqual(self.requested(wait_for=6),
                         ["/index.html", "/robots.txt", "/moved.html", "/new/place.html",
                          "/dir", "/dir/", "/again.html"])
        self.assertEqual(self.mirrored(), ["dir/index.html", "index.html", "new/place.html"])
        # Each link points at the file its redirection led to.
        self.assertEqual(self.mirror_text("index.html"),
                         '<a href="moved.html">m</a> <a href="dir/index.html">d</a>\n'
                         '<a href="again.html">back</a> <a href="new/place.html">direct</a>\n')

    def test_redirections_keep_to_the_limits(self):
        self.site({"sub/index.html": '<a href="up.html">up</a> <a href="out.html">out</a>\n',
                   "elsewhere/x.html": "x", "sub/index2.html": "i"})
        r = self.vorn("-r", "-np", "-nh", self.srv.url("/sub/index.html"))
        self.assertExit(r, 0)
        self.assertEqual(self.requested(wait_for=4),
                         ["/sub/index.html", "/robots.txt", "/sub/up.html", "/sub/out.html"])
        self.assertIn(f"Redirection to {self.srv.url('/elsewhere/x.html')} not followed.\n", r.err)
        self.assertIn(f"Redirection to {self.srv.url('/sub/index2.html', host='localhost')} "
                      "not followed.\n", r.err)
        self.assertEqual(self.mirrored(), ["sub/index.html"])
        # With -H the other host is in bounds, and -np still holds.
        r = self.vorn("-r", "-np", "-nh", "-H", self.srv.url("/sub/index.html"), cwd=self.mkdir("h"))
        self.assertIn(f"Redirection to {self.srv.url('/elsewhere/x.html')} not followed.\n", r.err)
        self.assertTrue(os.path.exists(os.path.join(self.tmp, "h", f"localhost:{self.srv.port}", "sub", "index2.html")), r)


class PendingLinks(Site):
    """A page's links still to come stay with the walk: a later retrieval that writes the
    same local file changes nothing of them."""
    extra_locations = """
        location = /again.html { return 302 /index.html; }
"""

    def test_a_page_of_another_port_saved_over_the_page_being_walked(self):
        other = NginxServer(self.mkdir("other")).start()
        self.addCleanup(other.stop)
        with open(os.path.join(self.tmp, "other", "index.html"), "wb") as fh:
            fh.write(b'<p>the other server</p> <a href="elsewhere.html">e</a>\n')
        self.site({"index.html": f'<a href="{other.url("/")}">o</a> <a href="pa.html">a</a> '
                                 f'<a href="pa2.html">b</a>\n',
                   "pa.html": "<p>a</p>\n", "pa2.html": "<p>b</p>\n"})
        # Without host directories both index pages are one local file.
        r = self.vorn("-r", "-nH", self.srv.url("/"))
        self.assertExit(r, 0)
        self.assertEqual(self.requested(wait_for=4), ["/", "/robots.txt", "/pa.html", "/pa2.html"])

    def test_a_page_of_another_directory_under_the_same_name(self):
        self.site({"a/index.html": '<a href="../b/index.html">b</a> <a href="a1.html">1</a> '
                                   '<a href="a2.html">2</a>\n',
                   "b/index.html": '<p>b</p> <a href="b1.html">b1</a>\n',
                   "a/a1.html": "1\n", "a/a2.html": "2\n", "b/b1.html": "b1\n"})
        r = self.vorn("-r", "-nd", "-N", self.srv.url("/a/index.html"))
        self.assertExit(r, 0)
        got = self.requested(wait_for=6)
        self.assertIn("/a/a1.html", got)
        self.assertIn("/a/a2.html", got)
        self.assertIn("/b/b1.html", got)

    def test_a_redirection_to_a_page_retrieved_already_is_no_refusal(self):
        self.site({"index.html": '<a href="x.html">x</a> <a href="again.html">again</a>\n',
                   "x.html": "x\n"})
        r = self.vorn("-r", "-d", self.srv.url("/index.html"))
        self.assertExit(r, 0)
        self.assertNotIn("Redirection to", r.err.replace(
            f"Redirection to {self.srv.url('/index.html')}: retrieved already in this walk.", ""))
        self.assertIn(f"Redirection to {self.srv.url('/index.html')}: retrieved already in this walk.\n",
                      r.err)

    def test_one_file_under_two_urls_is_converted_once_in_the_walk(self):
        self.site({"index.html": '<a href="/index.html">i</a> <a href="a.html">a</a>\n',
                   "a.html": '<a href="/">home</a>\n'})
        r = self.vorn("-r", "-k", self.srv.url("/"))
        self.assertExit(r, 0)
        # Once when its walk ends and once at the end of the run, like every page.
        self.assertEqual(r.err.count(f"Converting {self.hostdir}/index.html... done."), 2)
        self.assertEqual(r.err.count(f"Converting {self.hostdir}/a.html... done."), 2)


class Conversion(Site):

    def setUp(self):
        super().setUp()
        self.site({
            "d/i.html": ('<a href="{base}/d/a.html">a</a>\n'
                         '<img src="/img/x.gif">\n'
                         '<a href="b.html">b</a>\n'
                         '<a href="http://other.invalid/x.html">other</a>\n'
                         '<a href="{base}/d/a.html#part">part</a>\n'
                         "<a href='{base}/q/name%20with%20space.html'>sp</a>\n"
                         '<a href="{base}/d/missing.html">gone</a>\n'),
            "d/a.html": '<a href="{base}/d/i.html">back</a>\n',
            "d/b.html": "b\n",
            "img/x.gif": payload(100, 3),
            "q/name with space.html": "<p>space</p>\n",
        })

    def test_saved_pages_point_at_each_other(self):
        r = self.vorn("-r", "-k", self.srv.url("/d/i.html"))
        self.assertExit(r, 0)
        want = ('<a href="a.html">a</a>\n'
                '<img src="../img/x.gif">\n'
                '<a href="b.html">b</a>\n'
                '<a href="http://other.invalid/x.html">other</a>\n'
                '<a href="a.html#part">part</a>\n'
                "<a href='../q/name%20with%20space.html'>sp</a>\n"
                f'<a href="{self.base}/d/missing.html">gone</a>\n')
        self.assertEqual(self.mirror_text("d/i.html"), want)
        self.assertEqual(self.mirror_text("d/a.html"), '<a href="i.html">back</a>\n')
        self.assertIn(f"Converting {self.hostdir}/d/i.html... done.\n", r.err)
        # Converting again finds nothing left to change.
        before = {rel: self.mirror_text(rel) for rel in ("d/i.html", "d/a.html")}
        again = self.vorn("-r", "-nc", "-k", self.srv.url("/d/i.html"))
        self.assertEqual({rel: self.mirror_text(rel) for rel in before}, before, again)

    def test_output_document_holds_every_page(self):
        r = self.vorn("-r", "-k", "-O", "all.html", self.srv.url("/d/i.html"))
        self.assertExit(r, 0)
        data = self.read_local("all.html")
        for rel in ("d/i.html", "d/a.html", "d/b.html", "img/x.gif", "q/name with space.html"):
            self.assertIn(self.pages[rel], data)
        self.assertEqual(self.local_files(), ["all.html"])
        r = self.vorn("-r", "-O", "-", self.srv.url("/d/i.html"))
        self.assertEqual(r.stdout_bytes, self.pages["d/i.html"])
        self.assertIn("Cannot read links back from the output document `-'; they are not followed.\n",
                      r.err)


class HostileLinks(Site):

    def test_everything_stays_inside_the_tree(self):
        self.site({
            "index.html": ('<a href="../../../escape1.html">dots</a>\n'
                           '<a href="/%2e%2e/%2e%2e/escape2.html">encoded</a>\n'
                           '<a href="/a/%2E%2E/%2e%2E/../escape3.html">mixed</a>\n'
                           '<a href="/b%2F..%2F..%2Fescape4.html">slashes</a>\n'
                           '<a href="/c/..%2f..%2fescape5.html">more</a>\n'
                           '<base href="{base}/../../x/"><a href="escape6.html">base</a>\n'),
            "escape1.html": "1", "escape2.html": "2", "escape3.html": "3", "x/escape6.html": "6",
        })
        r = self.vorn("-r", "-q", self.srv.url("/index.html"))
        outside = [f for f in os.listdir(self.tmp) if f not in ("home", "work", "www")]
        self.assertEqual(outside, [])
        for dirpath, _dirs, files in os.walk(self.cwd):
            for f in files:
                real = os.path.realpath(os.path.join(dirpath, f))
                self.assertTrue(real.startswith(os.path.realpath(self.cwd) + os.sep), real)
        # The server's own answers: "/.." stays at the root, an encoded "/" is no separator.
        self.assertEqual(self.mirrored(), ["escape1.html", "escape2.html", "escape3.html",
                                           "index.html", "x/escape6.html"], r)


if __name__ == "__main__":
    unittest.main()
