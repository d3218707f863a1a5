"""Vorn on today's web: cookies against nginx and hostile servers, cookies.txt files,
compressed bodies from nginx and hostile ones (corrupt, cut, a bomb), chunked answers
(well formed, malformed, on kept connections), local names from Content-Disposition,
connect and read time-outs apart, and the version line."""

import os
import re
import socket
import stat
import time
import unittest
import zlib

from harness import VornTestCase, payload
from faultserver import FaultServer, document, kept, sequence, stall, status
from servers import NginxServer

# A site that keeps its visitors in a session: /login sets the cookies and sends the
# visitor on; /members/ is there only for a visitor who sends the session cookie back.
SESSION_SITE = r"""
        location = /login {
            add_header Set-Cookie "sid=s3cr3t-session; Path=/" always;
            add_header Set-Cookie "theme=dark; Path=/members/; Max-Age=3600" always;
            return 302 /members/index.html;
        }
        location /members/ {
            if ($cookie_sid != "s3cr3t-session") { return 403; }
        }
"""

INDEX = b'<html><body><a href="page.html">page</a> <a href="/login">again</a></body></html>\n'


class CookieSessions(VornTestCase):
    """A session kept by cookies, through a redirection, a walk, and cookies.txt files."""

    def setUp(self):
        super().setUp()
        self.serve("members/index.html", INDEX)
        self.page = payload(5000)
        self.serve("members/page.html", self.page)

    @staticmethod
    def read_text(path):
        with open(path) as fh:
            return fh.read()

    def test_the_session_follows_the_redirection_and_the_walk(self):
        with NginxServer(self.docroot, extra_locations=SESSION_SITE) as srv:
            r = self.vorn("-r", "-nH", "-d", srv.url("/login"))
            self.assertExit(r, 0)
            self.assertSaved("members/index.html", INDEX)
            self.assertSaved("members/page.html", self.page)
            # The value is a secret: -d names the cookie and hides its value.
            self.assertLogLacks(r, "s3cr3t-session")
            self.assertLogHas(r, "sid=<hidden>")
            self.assertLogHas(r, "Cookie sid=<hidden> stored for 127.0.0.1.")

            r = self.vorn("--no-cookies", "-O", "denied.html", srv.url("/login"))
            self.assertExit(r, 1)
            self.assertLogHas(r, "ERROR 403: Forbidden.")

    def test_saved_cookies_serve_a_later_run(self):
        with NginxServer(self.docroot, extra_locations=SESSION_SITE) as srv:
            jar = os.path.join(self.tmp, "jar.txt")
            r = self.vorn("--save-cookies", jar, "-O", "first.html", srv.url("/login"))
            self.assertExit(r, 0)
            text = self.read_text(jar)
            self.assertEqual(stat.S_IMODE(os.stat(jar).st_mode), 0o600)
            self.assertTrue(text.startswith("# Netscape HTTP Cookie File\n"), text)
            # Without --keep-session-cookies the session cookie is not kept.
            self.assertNotIn("sid", text)
            self.assertRegex(text, r"\n127\.0\.0\.1\tFALSE\t/members/\tFALSE\t\d{10}\ttheme\tdark\n")

            r = self.vorn("--save-cookies", jar, "--keep-session-cookies", "-O", "second.html",
                          srv.url("/login"))
            self.assertExit(r, 0)
            self.assertIn("\n127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\ts3cr3t-session\n", self.read_text(jar))

            r = self.vorn("--load-cookies", jar, srv.url("/members/page.html"))
            self.assertExit(r, 0)
            self.assertSaved("page.html", self.page)
            r = self.vorn("--load-cookies", jar, "-e", "cookies=off", "-O", "x", srv.url("/members/page.html"))
            self.assertExit(r, 1)

    def test_a_cookies_txt_as_curl_writes_it(self):
        jar = os.path.join(self.tmp, "curl.txt")
        with open(jar, "w") as fh:
            fh.write("# Netscape HTTP Cookie File\n# Written by another program\n\n"
                     "127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\ts3cr3t-session\n")
        with NginxServer(self.docroot, extra_locations=SESSION_SITE) as srv:
            with open(os.path.join(self.home, ".vornrc"), "w") as fh:
                fh.write(f"load_cookies = {jar}\n")
            r = self.vorn(srv.url("/members/page.html"))
            self.assertExit(r, 0)
            self.assertSaved("page.html", self.page)

    def test_files_that_cannot_be_read_or_written(self):
        with NginxServer(self.docroot, extra_locations=SESSION_SITE) as srv:
            r = self.vorn("--load-cookies", os.path.join(self.tmp, "missing.txt"),
                          "--save-cookies", os.path.join(self.tmp, "no", "dir", "jar.txt"),
                          "-O", "f.html", srv.url("/login"))
            self.assertLogHas(r, "Cannot read cookies from `")
            self.assertLogHas(r, "Cannot save cookies to `")
            # The document was retrieved, but what was asked for was not all done.
            self.assertExit(r, 1)
            self.assertSaved("f.html", INDEX)


def cookie_page(*set_cookies):
    return status(200, "OK", headers=[("Set-Cookie", c) for c in set_cookies], body=b"ok\n")


class CookieRules(VornTestCase):
    """Cookies no browser would keep, from a server that vorn reaches as its proxy, so
    that the requests can name any host."""

    def run_through(self, srv, *urls, args=()):
        r = self.vorn("-nv", "-O", "out", *args, *urls, env={"http_proxy": srv.url("/")})
        self.assertExit(r, 0)
        return r

    def test_what_is_refused_and_where_the_rest_goes(self):
        routes = {
            "/set": cookie_page(
                "suffix=1; Domain=co.uk",
                "other=1; Domain=example.org",
                "secure=1; Secure",
                "expired=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT",
                "huge=" + "h" * 5000,
                "wide=1; Domain=example.co.uk",
                "host=1",
                "deep=1; Path=/deep"),
            "/check": status(200, "OK", body=b"checked\n"),
            "/deep/check": status(200, "OK", body=b"checked\n"),
        }
        with FaultServer(routes) as srv:
            self.run_through(srv, "http://www.example.co.uk/set", "http://www.example.co.uk/check",
                             "http://shop.example.co.uk/check", "http://example.org/check",
                             "http://www.example.co.uk/deep/check")
        sent = {r.header("Host").split(":")[0] + r.path: r.header("Cookie") for r in srv.requests}
        self.assertIsNone(sent["www.example.co.uk/set"])
        self.assertEqual(sent["www.example.co.uk/check"], "wide=1; host=1")
        self.assertEqual(sent["shop.example.co.uk/check"], "wide=1")
        self.assertIsNone(sent["example.org/check"])
        self.assertEqual(sent["www.example.co.uk/deep/check"], "deep=1; wide=1; host=1")

    def test_a_huge_head_costs_nothing_stored(self):
        routes = {"/set": cookie_page("big=" + "b" * 30000, "fine=1"),
                  "/check": status(200, "OK", body=b"checked\n")}
        with FaultServer(routes) as srv:
            self.run_through(srv, "http://h.example/set", "http://h.example/check")
        self.assertEqual(srv.requests[1].header("Cookie"), "fine=1")

    def test_without_a_server_setting_one_the_request_is_unchanged(self):
        with FaultServer({"/f": document(b"x")}) as srv:
            self.run_through(srv, "http://h.example/f", "http://h.example/f")
            self.assertEqual(srv.requests[0].raw, srv.requests[1].raw)
            self.assertNotIn(b"Cookie", srv.requests[1].raw)


def gzip_bytes(data):
    c = zlib.compressobj(6, zlib.DEFLATED, 31)
    return c.compress(data) + c.flush()


def head_bytes(status_line, headers):
    return (status_line + "\r\n" + "".join(f"{k}: {v}\r\n" for k, v in headers) + "\r\n").encode("latin-1")


def encoded(body, coding="gzip", length=True, cut=None):
    """200 with BODY as sent (already encoded) and "Content-Encoding: CODING"; CUT sends
    only that many bytes of it and closes."""

    def behave(conn, req, _index):
        hdrs = [("Content-Type", "text/plain"), ("Content-Encoding", coding)]
        if length:
            hdrs.append(("Content-Length", str(len(body))))
        conn.send(head_bytes("HTTP/1.0 200 OK", hdrs) + (body if cut is None else body[:cut]))

    return behave


def chunked(wire, status_line="HTTP/1.1 200 OK", headers=(), extra=b""):
    """An answer framed by the chunked coding: WIRE is the framed body as sent, EXTRA
    bytes follow it unannounced. The answer agrees to keep the connection."""

    def behave(conn, req, _index):
        hdrs = [("Content-Type", "application/octet-stream"), ("Transfer-Encoding", "chunked"),
                ("Connection", "Keep-Alive")] + list(headers)
        conn.send(head_bytes(status_line, hdrs) + (b"" if req.method == "HEAD" else wire + extra))

    return behave


def frame(data, piece, size_form="%x", extension=b"", eol=b"\r\n", trailer=b""):
    out = b""
    for at in range(0, len(data), piece):
        part = data[at:at + piece]
        out += (size_form % len(part)).encode() + extension + eol + part + eol
    return out + b"0" + eol + trailer + eol


class Compression(VornTestCase):
    """What is offered, bodies decoded as they come, and what is never decoded."""

    def test_codings_offered(self):
        body = payload(10000)
        with FaultServer({"/f": document(body)}) as srv:
            for args, want in (((), None),
                               (("--compression=none",), None),
                               (("--compression=auto",), "gzip, deflate"),
                               (("-e", "compression=gzip"), "gzip, deflate")):
                with self.subTest(args=args):
                    r = self.vorn(*args, "-O", "f", srv.url("/f"))
                    self.assertExit(r, 0)
                    got = srv.requests[-1].header("Accept-Encoding")
                    if want is None:
                        self.assertIsNone(got)
                    else:
                        self.assertIn(got, (want, want + ", br"))
            self.put_local("part", body[:4000])
            r = self.vorn("--compression=auto", "-c", "-O", "part", srv.url("/f"))
            self.assertExit(r, 0)
            self.assertEqual(srv.requests[-1].header("Accept-Encoding"), "identity")
            self.assertEqual(srv.requests[-1].header("Range"), "bytes=4000-")
            self.assertSaved("part", body)

    def test_nginx_gzip_is_decoded_as_it_comes(self):
        page = b"<html><body>" + b"".join(b"<p>paragraph %d of the page</p>\n" % i for i in range(4000)) + b"</body></html>\n"
        notes = b"".join(b"note %d\n" % (i * 7919 % 1000) for i in range(20000))
        self.serve("gz/page.html", page)
        self.serve("gz/notes.txt", notes)
        site = """
        location /gz/ { gzip on; gzip_http_version 1.0; gzip_min_length 1; gzip_types text/plain; }
"""
        with NginxServer(self.docroot, extra_locations=site) as srv:
            r = self.vorn("--compression=auto", srv.url("/gz/page.html"), srv.url("/gz/notes.txt"))
            self.assertExit(r, 0)
            self.assertSaved("page.html", page)
            self.assertSaved("notes.txt", notes)
            self.assertLogHas(r, f"`page.html' saved [{len(page)}]")
            log = srv.wait_log(2)
            for rec, size in zip(log, (len(page), len(notes))):
                # What came over the wire was the compressed body.
                self.assertLess(int(rec["bytes"]), size // 4, rec)
            # Without the option nothing is offered, and nginx sends the page as it is.
            r = self.vorn("-O", "plain.html", srv.url("/gz/page.html"))
            self.assertExit(r, 0)
            self.assertSaved("plain.html", page)
            self.assertEqual(int(srv.wait_log(3)[-1]["bytes"]), len(page))

    def test_bodies_that_do_not_decode(self):
        data = payload(200000)
        gz = gzip_bytes(data)
        corrupt = bytearray(gz)
        for at in range(len(gz) // 2, len(gz) // 2 + 64):
            corrupt[at] ^= 0xA5
        routes = {
            "/corrupt": encoded(bytes(corrupt)),
            "/not-gzip": encoded(b"this was never gzip\n" * 100),
            "/deflate-as-gzip": encoded(zlib.compress(data)),
            "/fixed": sequence(encoded(bytes(corrupt)), encoded(gz)),
        }
        with FaultServer(routes) as srv:
            for path in ("/corrupt", "/not-gzip", "/deflate-as-gzip"):
                with self.subTest(path=path):
                    r = self.vorn("-t", "1", "--compression=auto", srv.url(path))
                    self.assertExit(r, 1)
                    self.assertLogHas(r, "(corrupt gzip body")
                    self.assertLogLacks(r, "saved [")
            # The next try starts the file afresh: what a corrupt stream decoded to is not kept.
            r = self.vorn("-t", "2", "--compression=auto", srv.url("/fixed"))
            self.assertExit(r, 0)
            self.assertSaved("fixed", data)
            fixed = srv.requests_for("/fixed")
            self.assertEqual(len(fixed), 2)
            self.assertIsNone(fixed[1].header("Range"))

    def test_a_gzip_bomb_is_cut_and_not_tried_again(self):
        c = zlib.compressobj(9, zlib.DEFLATED, 31)
        zeros = bytes(1 << 20)
        bomb = b"".join(c.compress(zeros) for _ in range(512)) + c.flush()   # 512 MiB of zeros
        with FaultServer({"/bomb.txt": encoded(bomb)}) as srv:
            r = self.vorn("--compression=auto", srv.url("/bomb.txt"))
            self.assertExit(r, 1)
            self.assertLogHas(r, "(decoded body more than 100 times larger than received "
                                 "(a decompression bomb)).Giving up.")
            self.assertEqual(len(srv.requests), 1)
            # The disk holds no more than the bound allows.
            size = os.path.getsize(os.path.join(self.cwd, "bomb.txt"))
            self.assertLessEqual(size, 100 * len(bomb) + (1 << 20))
            r = self.vorn("-nv", "-O", "b2", "--compression=auto", srv.url("/bomb.txt"))
            self.assertExit(r, 1)
            self.assertLogHas(r, "ERROR: decoded body more than 100 times larger than received")

    def test_a_cut_body_is_continued_in_the_identity_coding(self):
        data = payload(300000)
        gz = gzip_bytes(data)
        with FaultServer({"/cut.bin": sequence(encoded(gz, cut=len(gz) // 2), document(data))}) as srv:
            r = self.vorn("--compression=auto", srv.url("/cut.bin"))
            self.assertExit(r, 0)
            self.assertSaved("cut.bin", data)
            second = srv.requests[1]
            self.assertEqual(second.header("Accept-Encoding"), "identity")
            self.assertRegex(second.header("Range") or "", r"^bytes=[1-9]\d*-$")

    def test_an_encoding_not_offered_is_saved_as_it_came(self):
        gz = gzip_bytes(payload(5000))
        with FaultServer({"/f.gz": encoded(gz)}) as srv:
            r = self.vorn(srv.url("/f.gz"))
            self.assertExit(r, 0)
            self.assertSaved("f.gz", gz)


class ChunkedAnswers(VornTestCase):
    """Answers framed by the chunked coding, as some servers send them even to HTTP/1.0."""

    def test_saved_without_the_framing(self):
        data = payload(300000, seed=7)
        forms = {
            "/plain": frame(data, 4096),
            "/upper-hex-leading-zeros": frame(data, 70000, size_form="%08X"),
            "/extensions-and-trailers": frame(data, 1000, extension=b";name=\"v\";x",
                                              trailer=b"X-Sum: 1\r\nX-Other: 2\r\n"),
            "/bare-line-feeds": frame(data, 5000, eol=b"\n"),
            "/one-chunk": frame(data, len(data)),
        }
        routes = {path: chunked(wire) for path, wire in forms.items()}
        routes["/http10"] = chunked(frame(data, 999), status_line="HTTP/1.0 200 OK",
                                    headers=[("Content-Length", "17")])
        with FaultServer(routes) as srv:
            for path in routes:
                with self.subTest(path=path):
                    r = self.vorn("-O", "out", srv.url(path))
                    self.assertExit(r, 0)
                    self.assertSaved("out", data)
                    self.assertLogHas(r, f"`out' saved [{len(data)}]")

    def test_malformed_chunks_are_read_errors(self):
        cases = {
            "/overflow": (b"10000000000000000\r\n" + b"x" * 100, "chunk size too large"),
            "/overflow-ffff": (b"5\r\nhello\r\nffffffffffffffffffff\r\n", "chunk size too large"),
            "/negative": (b"-5\r\nhello\r\n0\r\n\r\n", "malformed chunk size"),
            "/cut-in-a-chunk": (b"5\r\nhello\r\n400\r\n" + b"y" * 100, "chunked body cut short in a chunk"),
            "/cut-before-the-end": (b"5\r\nhello\r\n", "chunked body cut short"),
            "/too-long": (b"3\r\nhello\r\n0\r\n\r\n", "chunk data longer than its size"),
        }

        def once(wire):
            def behave(conn, req, index):
                # Closed after the bytes: no keep-alive to wait on.
                conn.send(head_bytes("HTTP/1.1 200 OK", [("Transfer-Encoding", "chunked"),
                                                        ("Connection", "close")]) + wire)
            return behave

        with FaultServer({p: once(w) for p, (w, _) in cases.items()}) as srv:
            for path, (_wire, reason) in cases.items():
                with self.subTest(path=path):
                    r = self.vorn("-t", "1", "-O", "out", srv.url(path))
                    self.assertExit(r, 1)
                    self.assertLogHas(r, f"({reason}).")
                    self.assertLogLacks(r, "saved [")

    def test_a_kept_connection_goes_on_after_a_chunked_body(self):
        a, b = payload(50000, seed=1), payload(70000, seed=2)
        routes = {
            "/a": kept(chunked(frame(a, 8192))),
            "/missing": kept(chunked(frame(b"<html>not here</html>", 7), status_line="HTTP/1.1 404 Not Found")),
            "/b": kept(chunked(frame(b, 10000))),
            "/dirty": kept(chunked(frame(a, 8192), extra=b"HTTP/1.1 200 OK\r\n")),
        }
        with FaultServer(routes) as srv:
            r = self.vorn(srv.url("/a"), srv.url("/missing"), srv.url("/b"))
            self.assertExit(r, 0)
            self.assertSaved("a", a)
            self.assertSaved("b", b)
            self.assertLogHas(r, "ERROR 404: Not Found.")
            self.assertEqual([q.connection for q in srv.requests], [0, 0, 0])
            self.assertEqual([q.on_connection for q in srv.requests], [0, 1, 2])
            # Bytes after the end of a chunked body: the connection is not used again.
            r = self.vorn("-O", "d", srv.url("/dirty"), srv.url("/b"))
            self.assertExit(r, 0)
            self.assertNotEqual(srv.requests[-1].connection, srv.requests[-2].connection)
            self.assertEqual(srv.requests[-1].on_connection, 0)


class ServerGivenNames(VornTestCase):
    """--content-disposition: the name a server gives, as one safe name in the tree."""

    def test_hostile_names_stay_in_the_download_tree(self):
        # What follows "filename" in the header, and the name it must come to (None: the
        # URL's own).
        names = {
            '="../../x"': "x",
            '="/etc/passwd"': "passwd",
            "=.bashrc": "bashrc",
            '="..\\\\..\\\\win.ini"': "win.ini",
            "*=UTF-8''..%2F..%2Fy": "y",
            "*=UTF-8''a%0D%0AX-Injected%3A%201": "aX-Injected: 1",
            '="a\rb.txt"': "ab.txt",
            '="%2e%2e%2fz"': "%2e%2e%2fz",
            '="..."': None,
            '=""': None,
        }
        routes = {}
        for i, value in enumerate(names):
            routes[f"/get/{i}"] = status(200, "OK", headers=[("Content-Disposition", "attachment; filename" + value)],
                                         body=b"data %d\n" % i)
        with FaultServer(routes) as srv:
            for i, (value, want) in enumerate(names.items()):
                with self.subTest(value=value):
                    r = self.vorn("--content-disposition", "-P", "tree", srv.url(f"/get/{i}"))
                    self.assertExit(r, 0)
                    self.assertSaved(os.path.join("tree", want or str(i)), b"data %d\n" % i)
        # Nothing landed beside the tree, above it, or in HOME.
        self.assertEqual(sorted(os.listdir(self.cwd)), ["tree"])
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "x")))
        self.assertFalse(os.path.exists(os.path.join(self.home, ".bashrc")))
        self.assertFalse(any(n.startswith(".") for n in os.listdir(os.path.join(self.cwd, "tree"))))

    def test_numbered_and_not_clobbered(self):
        cd = [("Content-Disposition", 'attachment; filename="report.pdf"')]
        with FaultServer({"/dl": status(200, "OK", headers=cd, body=b"new\n")}) as srv:
            self.put_local("report.pdf", b"old\n")
            r = self.vorn("-e", "content_disposition=on", srv.url("/dl"))
            self.assertExit(r, 0)
            self.assertSaved("report.pdf", b"old\n")
            self.assertSaved("report.pdf.1", b"new\n")
            r = self.vorn("-nc", "--content-disposition", srv.url("/dl"))
            self.assertExit(r, 0)
            self.assertLogHas(r, "File `report.pdf' already there, will not retrieve.")
            self.assertFalse(os.path.exists(os.path.join(self.cwd, "report.pdf.2")))
            # Without the option the URL names the file.
            r = self.vorn(srv.url("/dl"))
            self.assertExit(r, 0)
            self.assertSaved("dl", b"new\n")


class TimeoutsApart(VornTestCase):
    """--connect-timeout bounds making the connection (the TLS handshake with it),
    --read-timeout the waits for data; -T sets both."""

    def test_tls_handshake_bounded_by_the_connect_time_out(self):
        # A server whose kernel takes the connection and that never says a word: the
        # handshake waits for it.
        quiet = socket.socket()
        quiet.bind(("127.0.0.1", 0))
        quiet.listen(8)
        self.addCleanup(quiet.close)
        url = f"https://127.0.0.1:{quiet.getsockname()[1]}/"
        start = time.monotonic()
        r = self.vorn("-t", "1", "--connect-timeout=1", "--read-timeout=60", url)
        took = time.monotonic() - start
        self.assertExit(r, 1)
        self.assertLess(took, 20)
        self.assertLogHas(r, "Connection timed out")

    def test_read_time_out_apart_from_the_connect_one(self):
        with FaultServer({"/s": stall(30, b"HTTP/1.0 200 OK\r\n")}) as srv:
            start = time.monotonic()
            r = self.vorn("-t", "1", "--connect-timeout=60", "--read-timeout=1", srv.url("/s"))
            took = time.monotonic() - start
            self.assertExit(r, 1)
            self.assertLess(took, 20)
            self.assertLogHas(r, "Read error (Connection timed out) in headers.")

    def test_max_redirect(self):
        with NginxServer(self.docroot) as srv:
            r = self.vorn("--max-redirect=3", srv.url("/chain/a"))
            self.assertExit(r, 1)
            self.assertLogHas(r, "Too many redirections (3), giving up.")
            self.assertEqual(len(srv.access_log()), 4)


class VersionLine(VornTestCase):
    def test_features_and_library_versions(self):
        r = self.vorn("--version")
        self.assertExit(r, 0)
        last = r.out.rstrip("\n").split("\n")[-1]
        m = re.fullmatch(r"\+ftp \+https \+ipv6 \+opie \+cookies \+gzip ([+-])br "
                         r"\((OpenSSL \S+), zlib (\S+), libpsl (\S+)(, brotli \S+)?\)", last)
        self.assertTrue(m, last)
        self.assertEqual(m.group(3), zlib.ZLIB_RUNTIME_VERSION)
        self.assertEqual(m.group(1) == "+", m.group(5) is not None)


if __name__ == "__main__":
    unittest.main()
