"""Kept connections: a list and a walk each use one connection to nginx, --no-keep-alive
and keep_alive = off bring back one connection per request, and the faults of servers
that keep connections badly (closed while idle, no length, extra body bytes, closed after
a few requests, reset before the answer) cost neither a try nor a byte."""

import os

# harness first: it puts the test servers on the import path.
from harness import VornTestCase, payload
from faultserver import FaultServer, keep_alive_document, kept, reset, sequence, status
from servers import NginxServer, TestPKI


def connections(log):
    return {rec["connection"] for rec in log}


class WithNginx(VornTestCase):

    def setUp(self):
        super().setUp()
        self.files = {f"f{i}.bin": payload(5000 + 137 * i, seed=i) for i in range(6)}
        for name, data in self.files.items():
            self.serve(name, data)
        self.serve("site/index.html", b'<a href="a.html">a</a> <a href="sub/b.html">b</a>\n'
                                      b'<img src="f0.bin"> <a href="missing.html">m</a>\n')
        self.serve("site/a.html", b'<a href="sub/b.html">b</a> <a href="index.html">i</a>\n')
        self.serve("site/sub/b.html", b'<a href="../a.html">a</a> <a href="c.txt">c</a>\n')
        self.serve("site/sub/c.txt", b"see\n")
        self.serve("site/f0.bin", self.files["f0.bin"])
        self.srv = NginxServer(self.docroot).start()
        self.addCleanup(self.srv.stop)

    def list_file(self):
        path = os.path.join(self.tmp, "urls.txt")
        with open(path, "w") as fh:
            fh.write("".join(self.srv.url(name) + "\n" for name in self.files))
        return path

    def test_a_list_uses_one_connection(self):
        r = self.vorn("-i", self.list_file())
        self.assertExit(r, 0)
        for name, data in self.files.items():
            self.assertSaved(name, data)
        log = self.srv.wait_log(len(self.files))
        self.assertEqual(len(connections(log)), 1, log)
        self.assertEqual(r.err.count("Connecting to 127.0.0.1"), 1)
        self.assertEqual(r.err.count(f"Reusing existing connection to 127.0.0.1:{self.srv.port}.\n"),
                         len(self.files) - 1)

    def test_a_walk_uses_one_connection_with_its_robots_file_and_errors(self):
        r = self.vorn("-r", "-nH", self.srv.url("site/"))
        self.assertExit(r, 0)
        self.assertSaved("site/sub/c.txt", b"see\n")
        self.assertSaved("site/f0.bin", self.files["f0.bin"])
        log = self.srv.wait_log(7)
        paths = [rec["request"].split()[1] for rec in log]
        self.assertIn("/robots.txt", paths)
        self.assertIn("/site/missing.html", paths)
        self.assertEqual(len(connections(log)), 1, log)

    def test_https_connections_are_kept_with_their_tls(self):
        pki = TestPKI()
        self.addCleanup(pki.remove)
        ca = pki.ca_file
        tls = NginxServer(self.docroot, tls=pki.cert("good")).start()
        self.addCleanup(tls.stop)
        urls = os.path.join(self.tmp, "tls-urls.txt")
        with open(urls, "w") as fh:
            fh.write("".join(tls.url(name) + "\n" for name in self.files))
        r = self.vorn("--ca-certificate", ca, "-i", urls)
        self.assertExit(r, 0)
        for name, data in self.files.items():
            self.assertSaved(name, data)
        self.assertEqual(len(connections(tls.wait_log(len(self.files)))), 1)

    def test_no_keep_alive_uses_a_connection_per_request(self):
        for args in (["--no-keep-alive"], ["-e", "keep_alive = off"]):
            with self.subTest(args=args):
                before = len(self.srv.access_log())
                cwd = self.mkdir("off" + str(len(args)))
                r = self.vorn(*args, "-i", self.list_file(), cwd=cwd)
                self.assertExit(r, 0)
                log = self.srv.wait_log(before + len(self.files))[before:]
                self.assertEqual(len(connections(log)), len(self.files))
                self.assertNotIn("Reusing existing connection", r.err)
                self.assertEqual(r.err.count("Connecting to 127.0.0.1"), len(self.files))


class BadlyKeptConnections(VornTestCase):
    """Each case fetches A then B from one fault server; both must arrive whole, with
    status 0 and no retry, whatever the server did with the connection in between."""

    A = payload(3000, seed=11)
    B = payload(4000, seed=12)

    def fetch_both(self, routes, *args):
        with FaultServer(routes) as srv:
            r = self.vorn(*args, srv.url("/a"), srv.url("/b"))
        self.assertExit(r, 0)
        self.assertSaved("a", self.A)
        self.assertSaved("b", self.B)
        self.assertNotIn("Retrying", r.err)
        self.assertNotIn("(try:", r.err)
        return srv, r

    def test_kept_connection_closed_while_idle(self):
        # The server waits a tenth of a second for the next request; -w makes it longer.
        srv, r = self.fetch_both({"/a": kept(keep_alive_document(self.A), linger=0.1),
                                  "/b": kept(keep_alive_document(self.B))}, "-w", "1")
        self.assertEqual([q.connection for q in srv.requests], [0, 1])

    def test_keep_alive_answer_without_a_length_is_read_to_its_end(self):
        srv, r = self.fetch_both({"/a": keep_alive_document(self.A, send_length=False),
                                  "/b": kept(keep_alive_document(self.B))})
        self.assertEqual([q.connection for q in srv.requests], [0, 1])
        self.assertNotIn("Reusing existing connection", r.err)

    def test_server_that_closes_after_two_requests(self):
        names = [f"/p{i}" for i in range(5)]
        body = {n: payload(1000 + i, seed=20 + i) for i, n in enumerate(names)}
        routes = {n: kept(keep_alive_document(body[n]), upto=2) for n in names}
        with FaultServer(routes) as srv:
            r = self.vorn(*[srv.url(n) for n in names])
        self.assertExit(r, 0)
        for n in names:
            self.assertSaved(n[1:], body[n])
        self.assertEqual([q.connection for q in srv.requests], [0, 0, 1, 1, 2])
        self.assertNotIn("Retrying", r.err)

    def test_more_body_than_announced_ends_the_connection(self):
        srv, r = self.fetch_both({"/a": kept(keep_alive_document(self.A, extra=b"GARBAGE")),
                                  "/b": kept(keep_alive_document(self.B))})
        self.assertEqual([q.connection for q in srv.requests], [0, 1])
        self.assertRegex(r.err, r"`a' saved \[3000/3000\]")

    def test_reused_connection_reset_before_the_answer(self):
        # The second request on the connection gets a reset: it goes again on a new one.
        def on_second_reset(conn, req, index):
            if req.on_connection:
                reset()(conn, req, index)
            else:
                kept(keep_alive_document(self.A))(conn, req, index)
        srv, r = self.fetch_both({"/a": on_second_reset,
                                  "/b": sequence(reset(), kept(keep_alive_document(self.B)))})
        self.assertEqual([(q.path, q.connection) for q in srv.requests],
                         [("/a", 0), ("/b", 0), ("/b", 1)])
        self.assertEqual(r.err.count("Connecting to 127.0.0.1"), 2)

    def test_error_pages_and_redirections_keep_the_connection(self):
        routes = {"/missing": kept(status(404, "Not Found", [("Connection", "Keep-Alive")],
                                          b"<p>nothing here</p>")),
                  "/moved": kept(status(302, "Found", [("Location", "/a"),
                                                       ("Connection", "Keep-Alive")],
                                        b"<p>see /a</p>")),
                  "/a": kept(keep_alive_document(self.A)),
                  "/b": kept(keep_alive_document(self.B))}
        with FaultServer(routes) as srv:
            r = self.vorn(srv.url("/missing"), srv.url("/moved"), srv.url("/b"))
        self.assertExit(r, 0)  # the status of the last URL
        self.assertIn("ERROR 404: Not Found.", r.err)
        self.assertSaved("moved", self.A)
        self.assertSaved("b", self.B)
        self.assertEqual({q.connection for q in srv.requests}, {0})
