"""Vorn on today's web: cookies against nginx and hostile servers, cookies.txt files,
the codings a request offers, connect and read time-outs apart, and the version line."""

import os
import re
import socket
import stat
import time
import unittest
import zlib

from harness import VornTestCase, payload
from faultserver import FaultServer, document, stall, status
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


class Compression(VornTestCase):
    """Only the request side for now: what is offered, and never on a continuation."""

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
