"""-j N gives what -j 1 gives: the same files with the same bytes, modes, times and links,
the same conversions, the same decisions under -l, -np, -A/-R, -Q, robots, -nc and -N,
the same exit status, and the same log (but for clock times, rates and the connection
lines), on sites served by nginx and FTP trees served by proftpd."""

import os
import random
import re
import stat

from harness import VornTestCase, payload
from servers import NginxServer, ProftpdServer

# Lines that say how a connection was made: they differ with the number of connections.
CONNECTION_LINES = re.compile(
    r"^(Connecting to .*|Reusing existing connection to .*|Logging in as .*|"
    r"==> .*|Proxy tunnel to .*)$")
TIME = re.compile(r"\d\d:\d\d:\d\d")
RATE = re.compile(r"\(\d+\.\d\d [KM]?B/s\)")


def comparable_log(text):
    out = []
    for line in text.splitlines():
        if CONNECTION_LINES.match(line):
            continue
        out.append(RATE.sub("(RATE)", TIME.sub("TIME", line)))
    return out


def tree_of(root):
    """{relpath: (kind, content or target, mode, mtime)} of everything under ROOT."""
    found = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root)
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                found[rel] = ("link", os.readlink(path), None, None)
            elif stat.S_ISDIR(st.st_mode):
                found[rel] = ("dir", None, stat.S_IMODE(st.st_mode), None)
            else:
                # A listing kept with -m is written at the time of the run.
                mtime = None if name == ".listing" else int(st.st_mtime)
                with open(path, "rb") as fh:
                    found[rel] = ("file", fh.read(), stat.S_IMODE(st.st_mode), mtime)
    return found


def site(serve, pages=40, seed=7):
    """A site whose links go every way: nested directories, links back and across, images,
    a directory without its slash (a redirection), a missing page, a robots file, and a
    chain deeper than the default level."""
    rnd = random.Random(seed)
    names = ["index.html"] + [f"{d}/p{i}.html" for i in range(pages)
                              for d in [("a", "a/b", "c", "private")[i % 4]]]
    for i, name in enumerate(names):
        depth = name.count("/")
        up = "../" * depth
        links = [up + rnd.choice(names) for _ in range(5)]
        links += [up + f"img/{rnd.randrange(8)}.png", up + "missing.html", up + "a",
                  up + "chain/c0.html"]
        body = "".join(f'<a href="{l}">x</a>\n' for l in links)
        body += f'<img src="{up}img/{i % 8}.png">\n'
        serve(name, body.encode())
    for i in range(8):
        serve(f"img/{i}.png", payload(3000 + 100 * i, seed=i))
    for i in range(9):
        nxt = f'<a href="c{i + 1}.html">next</a>' if i < 8 else "end"
        serve(f"chain/c{i}.html", nxt.encode())
    serve("a/index.html", b'<a href="p0.html">p0</a> <a href="../c/p2.html">c</a>\n')
    serve("robots.txt", b"User-agent: *\nDisallow: /private/\n")


class WalksGiveTheSameResult(VornTestCase):

    def setUp(self):
        super().setUp()
        site(self.serve)
        self.srv = NginxServer(self.docroot).start()
        self.addCleanup(self.srv.stop)

    def compare(self, args, url="/", prepare=None):
        results = {}
        for jobs in ("1", "4"):
            cwd = self.mkdir(f"j{jobs}-" + str(abs(hash(tuple(args)))))
            if prepare:
                prepare(cwd)
            r = self.vorn("-j", jobs, *args, self.srv.url(url), cwd=cwd)
            results[jobs] = (r, tree_of(cwd))
        (r1, t1), (r4, t4) = results["1"], results["4"]
        self.assertEqual(r4.code, r1.code, f"{r1!r}\n{r4!r}")
        self.assertEqual(sorted(t4), sorted(t1))
        for rel in t1:
            self.assertEqual(t4[rel], t1[rel], rel)
        self.assertEqual(comparable_log(r4.err), comparable_log(r1.err))
        return r1, t1

    def test_a_walk_with_conversion(self):
        r, tree = self.compare(["-r", "-k"])
        host = f"127.0.0.1:{self.srv.port}"
        self.assertIn(f"{host}/img/3.png", tree)
        self.assertNotIn(f"{host}/private/p3.html", tree)
        self.assertIn("Converting", r.err)

    def test_levels_no_parent_and_accept_rules(self):
        for args, url in ((["-r", "-l", "2"], "/"), (["-r", "-np", "-l", "inf"], "/a/"),
                          (["-r", "-R", "*.png"], "/"), (["-r", "-A", "*.png,*.html", "-l", "3"], "/"),
                          (["-r", "-nd", "-l", "inf"], "/")):
            with self.subTest(args=args):
                self.compare(args, url)

    def test_quota(self):
        r, tree = self.compare(["-r", "-Q", "20k"])
        self.assertIn("Download quota (20,480 bytes) EXCEEDED!", r.err)

    def test_robots_off_and_delete_after(self):
        self.compare(["-r", "-e", "robots=off", "-l", "2"])
        self.compare(["-r", "--delete-after", "-l", "2"])

    def test_a_second_run_with_no_clobber_and_time_stamps(self):
        def mirrored(cwd):
            r = self.vorn("-r", "-l", "2", self.srv.url("/"), cwd=cwd)
            self.assertExit(r, 0)
        self.compare(["-r", "-l", "2", "-nc"], prepare=mirrored)
        self.compare(["-r", "-l", "2", "-N"], prepare=mirrored)

    def test_a_list(self):
        urls = os.path.join(self.tmp, "urls.txt")
        with open(urls, "w") as fh:
            for n in ["index.html", "img/1.png", "missing.html", "a/p0.html", "img/1.png",
                      "a"]:
                fh.write(self.srv.url(n) + "\n")
        results = []
        for jobs in ("1", "4"):
            cwd = self.mkdir("list" + jobs)
            r = self.vorn("-j", jobs, "-i", urls, cwd=cwd)
            results.append((r, tree_of(cwd)))
        self.assertEqual(results[0][1], results[1][1])
        self.assertIn("1.png.1", results[0][1])
        self.assertEqual(results[0][0].code, results[1][0].code)
        self.assertEqual(comparable_log(results[0][0].err), comparable_log(results[1][0].err))


class FtpTreesGiveTheSameResult(VornTestCase):

    def setUp(self):
        super().setUp()
        self.anon = self.mkdir("anon")
        rnd = random.Random(3)
        for d in ["pub", "pub/x", "pub/x/y", "pub/z", "pub/empty"]:
            os.makedirs(os.path.join(self.anon, d), exist_ok=True)
        for i in range(30):
            d = rnd.choice(["pub", "pub/x", "pub/x/y", "pub/z"])
            with open(os.path.join(self.anon, d, f"f{i}.dat"), "wb") as fh:
                fh.write(payload(1000 + 97 * i, seed=i))
        os.chmod(os.path.join(self.anon, "pub/f1.dat") if os.path.exists(
            os.path.join(self.anon, "pub/f1.dat")) else os.path.join(self.anon, "pub/x"), 0o750)
        os.symlink("x", os.path.join(self.anon, "pub/xlink"))
        for dirpath, dirnames, filenames in os.walk(self.anon):
            for name in dirnames + filenames:
                os.utime(os.path.join(dirpath, name), (1_000_000_000, 1_000_000_000),
                         follow_symlinks=False)
        self.srv = ProftpdServer(self.anon).start()
        self.addCleanup(self.srv.stop)

    def test_trees(self):
        for args in (["-r", "-nH"], ["-r", "-nH", "-l", "2"], ["-r", "-nH", "-Q", "10k"],
                     ["-m", "-nH"], ["-r", "-nH", "-A", "f1*"]):
            with self.subTest(args=args):
                results = []
                for jobs in ("1", "4"):
                    cwd = self.mkdir("ftp" + jobs + str(abs(hash(tuple(args)))))
                    r = self.vorn("-e", "passwd=t@example.org", "-j", jobs, *args,
                                  self.srv.url("pub/"), cwd=cwd)
                    results.append((r, tree_of(cwd)))
                (r1, t1), (r4, t4) = results
                self.assertEqual(r4.code, r1.code, f"{r1!r}\n{r4!r}")
                self.assertEqual(t4, t1)
                self.assertEqual(comparable_log(r4.err), comparable_log(r1.err))


class CookiesWithWorkers(VornTestCase):
    """A session cookie set on the way is sent by every later request, as one process sends
    it: a link started ahead before the cookie came is fetched again in its turn."""

    LOCATIONS = """
        location = /login.html {
            default_type text/html;
            add_header Set-Cookie "sid=s3cret; Path=/";
            return 200 '<p>welcome</p>\\n';
        }
        location /members/ {
            if ($cookie_sid != "s3cret") { return 403; }
        }
"""

    def test_a_walk_whose_first_link_logs_in(self):
        self.serve("index.html", b'<a href="login.html">in</a>\n' +
                   b"".join(b'<a href="members/p%d.html">m</a>\n' % i for i in range(12)))
        for i in range(12):
            self.serve(f"members/p{i}.html", f"<p>page {i}</p>\n".encode())
        srv = NginxServer(self.docroot, extra_locations=self.LOCATIONS).start()
        self.addCleanup(srv.stop)
        results = {}
        for jobs in ("1", "4"):
            cwd = self.mkdir("c" + jobs)
            r = self.vorn("-j", jobs, "-r", "-nH", "--keep-session-cookies", "--save-cookies",
                          "jar.txt", srv.url("/index.html"), cwd=cwd)
            results[jobs] = (r, tree_of(cwd))
        (r1, t1), (r4, t4) = results["1"], results["4"]
        self.assertExit(r1, 0)
        self.assertExit(r4, 0)
        self.assertIn("members/p11.html", t1)
        self.assertEqual(sorted(t4), sorted(t1))
        for rel in t1:
            if rel != "jar.txt":
                self.assertEqual(t4[rel], t1[rel], rel)
        jar = lambda tree: [l for l in tree["jar.txt"][1].split(b"\n") if l and not l.startswith(b"#")]
        self.assertEqual(jar(t4), jar(t1))
        self.assertEqual(comparable_log(r4.err), comparable_log(r1.err))


class Politeness(VornTestCase):
    """With workers, -w spaces the starts of the requests to one host across all of them, and
    no host gets more connections than there are workers."""

    def test_wait_spaces_the_requests_to_a_host(self):
        import threading
        import time as clock
        from faultserver import FaultServer, document
        starts, lock = [], threading.Lock()

        def timed(body):
            inner = document(body)

            def behave(conn, req, index):
                with lock:
                    starts.append(clock.monotonic())
                inner(conn, req, index)
            return behave

        routes = {f"/f{i}": timed(payload(100, seed=i)) for i in range(4)}
        with FaultServer(routes) as srv:
            r = self.vorn("-j", "4", "-w", "1", *[srv.url(p) for p in routes])
            connections = {q.connection for q in srv.requests}
        self.assertExit(r, 0)
        starts.sort()
        gaps = [b - a for a, b in zip(starts, starts[1:])]
        self.assertEqual(len(gaps), 3)
        # The first goes at once, each next one a second after the one before (a little
        # slack for the clock of the server's thread).
        self.assertTrue(all(g >= 0.9 for g in gaps), gaps)
        self.assertLessEqual(len(connections), 4)


class NamesThatMeet(VornTestCase):
    """A link to a directory without its slash is named by what the disk holds in its turn:
    after the pages of that directory, beside them ("a.1"), as one retrieval at a time
    names it, however early it was started."""

    def test_a_directory_link_after_its_slow_pages(self):
        import time as clock
        from faultserver import FaultServer, document, redirect

        def slow(body):
            inner = document(body, content_type="text/html", last_modified=1_000_000_000)

            def behave(conn, req, index):
                clock.sleep(0.4)
                inner(conn, req, index)
            return behave

        page = lambda text: document(text.encode(), content_type="text/html",
                                     last_modified=1_000_000_000)
        # The pages come first, or a link ahead of them leads into the directory (a
        # redirection to one of them): either way the directory stands when "a" has its turn.
        for index in ('<a href="a/p1.html">1</a> <a href="a/p2.html">2</a> <a href="a">a</a>\n',
                      '<a href="x">x</a> <a href="a">a</a>\n'):
            with self.subTest(index=index):
                routes = {"/index.html": page(index), "/x": redirect(302, "/a/p1.html"),
                          "/a/p1.html": slow(b"<p>one</p>\n"), "/a/p2.html": slow(b"<p>two</p>\n"),
                          "/a": redirect(301, "/a/"), "/a/": page("<p>a</p>\n")}
                results = {}
                with FaultServer(routes) as srv:
                    for jobs in ("1", "4"):
                        cwd = self.mkdir("m" + jobs + str(len(index)))
                        r = self.vorn("-j", jobs, "-r", "-nH", "-e", "robots=off",
                                      srv.url("/index.html"), cwd=cwd)
                        results[jobs] = (r, tree_of(cwd))
                (r1, t1), (r4, t4) = results["1"], results["4"]
                self.assertIn("=> `a.1'", r1.err)
                self.assertEqual(t4, t1)
                self.assertEqual(comparable_log(r4.err), comparable_log(r1.err))
