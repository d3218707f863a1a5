"""An unreliable network: dropped heads, stalls, cut bodies, bad ranges and odd replies."""

import base64
import unittest

# harness first: it puts the test servers on the import path.
from harness import OLD_TIME, TIME, VornTestCase, payload, saved_line
from faultserver import (FaultServer, basic_auth, challenge, cut_body, cut_then_serve, document,
                         endless_header, huge_length, pattern_bytes, raw, sequence, stall,
                         wrong_range)

HEAD_CUT = raw(b"HTTP/1.0 200 OK\r\nContent-Le")   # the head ends in the middle of a line


def head_for(body, extra=b""):
    return (b"HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n"
            b"Content-Length: " + str(len(body)).encode() + b"\r\n" + extra + b"\r\n")


class Retries(VornTestCase):

    def test_dropped_heads_are_retried_until_the_tries_run_out(self):
        with FaultServer({"/f": HEAD_CUT}) as srv:
            r = self.vorn("-t", "3", "-w", "1", srv.url("/f"))
        self.assertExit(r, 1)
        self.assertEqual(len(srv.requests), 3)
        self.assertEqual(r.err.count("End of file while parsing headers.\n"), 3, repr(r))
        self.assertRegex(r.err, r"(?s)Retrying\.\n\n.*Retrying\.\n\n.*Giving up\.\n\n")
        self.assertIn("(try: 2) => `f'", r.err)
        self.assertIn("(try: 3) => `f'", r.err)
        self.assertEqual(self.local_files(), [])

    def test_a_later_try_succeeds(self):
        body = payload(20_000)
        cases = [
            ("head cut", HEAD_CUT, "End of file while parsing headers.\n"),
            ("head stalls past -T", stall(60, b"HTTP/1.0 200 OK\r\n"),
             "Read error (Connection timed out) in headers.\n"),
        ]
        for name, fault, message in cases:
            with self.subTest(name):
                cwd = self.mkdir(name.replace(" ", "-"))
                with FaultServer({"/f.bin": sequence(fault, document(body, OLD_TIME))}) as srv:
                    r = self.vorn("-t", "2", "-T", "1", srv.url("/f.bin"), cwd=cwd)
                self.assertExit(r, 0)
                self.assertIn(message, r.err)
                self.assertIn("Retrying.\n\n", r.err)
                with open(f"{cwd}/f.bin", "rb") as fh:
                    self.assertEqual(fh.read(), body)

    def test_replies_that_are_no_replies(self):
        cases = [
            ("empty", raw(b""), "No data received"),
            ("no space before the reason", raw(b"HTTP/1.0 200OK\r\n\r\nbody"), "Malformed status line"),
            ("version 0.9", raw(b"HTTP/0.9 200 OK\r\n\r\nbody"), "Malformed status line"),
            ("not HTTP at all", raw(b"SSH-2.0-OpenSSH\r\n"), "Malformed status line"),
        ]
        for name, fault, reason in cases:
            with self.subTest(name):
                with FaultServer({"/x": fault}) as srv:
                    r = self.vorn("-t", "3", srv.url("/x"))
                self.assertExit(r, 1)
                self.assertRegex(r.err, rf"{TIME} ERROR -1: {reason}\.\n")
                self.assertEqual(len(srv.requests), 1)
                self.assertEqual(self.local_files(), [])


class Continuation(VornTestCase):

    BODY = payload(10_000, 42)

    def test_cut_body_is_continued_with_a_range(self):
        body = self.BODY
        with FaultServer({"/c.bin": cut_then_serve(body, 5000, OLD_TIME)}) as srv:
            r = self.vorn("-t", "3", srv.url("/c.bin"))
        self.assertExit(r, 0)
        self.assertSaved("c.bin", body, mtime=OLD_TIME, result=r)
        first, second = srv.requests
        self.assertIsNone(first.header("Range"))
        self.assertEqual(second.header("Range"), "bytes=5000-")
        self.assertRegex(r.err, rf"{TIME} \([\d.]+ [KM]?B/s\) - Connection closed at byte 5000\. Retrying\.\n\n")
        self.assertIn("Length: 10,000 (5,000 to go) [application/octet-stream]\n", r.err)
        self.assertRegex(r.err, saved_line("c.bin", 10000))

    def test_body_stall_is_a_read_error_then_continued(self):
        body = self.BODY
        srv_routes = {"/s.bin": sequence(stall(60, head_for(body) + body[:4000]),
                                         document(body, OLD_TIME))}
        with FaultServer(srv_routes) as srv:
            r = self.vorn("-t", "2", "-T", "1", srv.url("/s.bin"))
        self.assertExit(r, 0)
        self.assertSaved("s.bin", body, mtime=OLD_TIME, result=r)
        self.assertIn("Read error at byte 4000/10000 (Connection timed out). Retrying.\n\n", r.err)
        self.assertEqual(srv.requests[1].header("Range"), "bytes=4000-")

    def test_continue_an_existing_file(self):
        body = self.BODY
        cases = [
            # (name, server, local start, Range sent, file after)
            ("server honours the range", document(body, OLD_TIME), body[:3000], "bytes=3000-",
             "Length: 10,000 (7,000 to go)"),
            ("server ignores the range", document(body, OLD_TIME, ranges=False), body[:3000],
             "bytes=3000-", "Length: 10,000 [application/octet-stream]"),
            ("nothing there yet", document(body, OLD_TIME), None, None,
             "Length: 10,000 [application/octet-stream]"),
        ]
        for name, behaviour, start, sent_range, length_line in cases:
            with self.subTest(name):
                cwd = self.mkdir(name.replace(" ", "-"))
                if start is not None:
                    with open(f"{cwd}/p.bin", "wb") as fh:
                        fh.write(start)
                with FaultServer({"/p.bin": behaviour}) as srv:
                    r = self.vorn("-c", srv.url("/p.bin"), cwd=cwd)
                self.assertExit(r, 0)
                self.assertEqual(srv.requests[0].header("Range"), sent_range)
                self.assertIn(length_line, r.err)
                with open(f"{cwd}/p.bin", "rb") as fh:
                    self.assertEqual(fh.read(), body, "the continued file is wrong")

    def test_range_ignored_after_a_cut_rewrites_the_file(self):
        body = self.BODY
        routes = {"/i.bin": sequence(cut_body(body, 5000), document(body, OLD_TIME, ranges=False))}
        with FaultServer(routes) as srv:
            r = self.vorn("-t", "2", srv.url("/i.bin"))
        self.assertExit(r, 0)
        self.assertEqual(srv.requests[1].header("Range"), "bytes=5000-")
        self.assertSaved("i.bin", body, result=r)

    def test_wrong_range_is_never_appended(self):
        body = self.BODY
        routes = {"/w.bin": sequence(cut_body(body, 5000), wrong_range(body, 0))}
        with FaultServer(routes) as srv:
            r = self.vorn("-t", "3", srv.url("/w.bin"))
        self.assertExit(r, 1)
        self.assertEqual(len(srv.requests), 3)
        self.assertIn("Giving up.\n\n", r.err)
        self.assertEqual(self.read_local("w.bin"), body[:5000])

        routes = {"/w2.bin": sequence(cut_body(body, 5000), wrong_range(body, 4000),
                                      document(body, OLD_TIME))}
        with FaultServer(routes) as srv:
            r = self.vorn("-t", "3", srv.url("/w2.bin"))
        self.assertExit(r, 0)
        self.assertSaved("w2.bin", body, mtime=OLD_TIME, result=r)

    def test_three_gibibytes_announced_and_continued(self):
        total = 3 << 30
        with FaultServer({"/big": huge_length(total, 100_000)}) as srv:
            r = self.vorn("-t", "2", srv.url("/big"))
        self.assertExit(r, 1)
        self.assertIn("Length: 3,221,225,472 [application/octet-stream]\n", r.err)
        self.assertIn("Connection closed at byte 100000. Retrying.\n\n", r.err)
        self.assertIn(b"\r\nRange: bytes=100000-\r\n", srv.requests[1].raw)
        self.assertIn("Length: 3,221,225,472 (3,221,125,472 to go) [application/octet-stream]\n",
                      r.err)
        self.assertIn("\n          [ skipping 50K ]", r.err)
        self.assertIn("Connection closed at byte 200000. Giving up.\n\n", r.err)
        self.assertEqual(self.read_local("big"), pattern_bytes(0, 200_000))

    def test_endless_header_line_is_cut_off(self):
        for name, start in (("header line", b"HTTP/1.0 200 OK\r\nX-Filler: "),
                            ("status line", b"HTTP/1.0 200 ")):
            with self.subTest(name):
                fault = endless_header(start=start)
                with FaultServer({"/e": fault}) as srv:
                    r = self.vorn("-t", "2", srv.url("/e"))
                self.assertExit(r, 1)
                self.assertEqual(len(srv.requests), 2)   # a read error in the head is retried
                self.assertNotIn("End of file while parsing headers", r.err)
                self.assertRegex(r.err, r"in headers\.\n(.|\n)*Giving up\.\n\n")
                # vorn hung up long before the server ran out of header to send.
                self.assertIsNotNone(fault.sent_before_close)
                self.assertLess(fault.sent_before_close, 32 << 20)
                self.assertEqual(self.local_files(), [])


class Requests(VornTestCase):
    """The request bytes, whole, for the combinations that matter."""

    def test_golden_requests(self):
        body = b"golden\n"
        partial = body[:3]
        basic = base64.b64encode(b"u:p w").decode()
        cases = [
            # (name, args, path, routes extra, local file before, expected request template)
            ("plain", [], "/g", None, None,
             "GET /g HTTP/1.0\r\nUser-Agent: Vorn/1.5.2\r\nHost: 127.0.0.1:{port}\r\n"
             "Accept: */*\r\n\r\n"),
            ("agent and extra headers", ["-U", "Agent/9", "--header", "X-A: 1",
                                         "--header", "X-B: two words"], "/g", None, None,
             "GET /g HTTP/1.0\r\nUser-Agent: Agent/9\r\nHost: 127.0.0.1:{port}\r\n"
             "Accept: */*\r\nX-A: 1\r\nX-B: two words\r\n\r\n"),
            ("continuation", ["-c"], "/g", None, partial,
             "GET /g HTTP/1.0\r\nUser-Agent: Vorn/1.5.2\r\nHost: 127.0.0.1:{port}\r\n"
             "Accept: */*\r\nRange: bytes=3-\r\n\r\n"),
            ("encoded path", [], "/a%20b/c%7Ed", None, None,
             "GET /a%20b/c%7Ed HTTP/1.0\r\nUser-Agent: Vorn/1.5.2\r\nHost: 127.0.0.1:{port}\r\n"
             "Accept: */*\r\n\r\n"),
            ("credentials after a challenge", ["--http-user=u", "--http-passwd=p w",
                                               "--header", "X-A: 1"], "/auth", "basic", None,
             "GET /auth HTTP/1.0\r\nUser-Agent: Vorn/1.5.2\r\nHost: 127.0.0.1:{port}\r\n"
             "Accept: */*\r\nAuthorization: Basic " + basic + "\r\nX-A: 1\r\n\r\n"),
        ]
        # Without kept connections the request is exactly the one above; with them (the
        # default) one line is added, before the user's own header lines.
        modes = [("--no-keep-alive", ["--no-keep-alive"], False),
                 ("keep_alive = off", ["-e", "keep_alive = off"], False),
                 ("kept connections", [], True)]
        for name, args, path, extra, before, template in cases:
            for mode, mode_args, kept in modes:
                with self.subTest(name, mode=mode):
                    cwd = self.mkdir(name.replace(" ", "-") + "-" + mode.replace(" ", ""))
                    if before is not None:
                        with open(f"{cwd}/g", "wb") as fh:
                            fh.write(before)
                    routes = {path: document(body)}
                    if extra == "basic":
                        routes[path] = sequence(challenge('Basic realm="r"'), document(body))
                    with FaultServer(routes) as srv:
                        r = self.vorn(*mode_args, *args, srv.url(path), cwd=cwd)
                    self.assertExit(r, 0)
                    want = template.format(port=srv.port)
                    if kept:
                        at = want.find("X-A: ")
                        at = at if at >= 0 else len(want) - 2
                        want = want[:at] + "Connection: Keep-Alive\r\n" + want[at:]
                    self.assertEqual(srv.requests[-1].raw.decode("latin-1"), want)

    def test_golden_proxy_requests(self):
        body = b"via proxy\n"
        basic = base64.b64encode(b"pu:pp").decode()
        cases = [
            ("through a proxy", [], "GET http://origin.invalid:8080/d/f.txt HTTP/1.0\r\n"
             "User-Agent: Vorn/1.5.2\r\nHost: origin.invalid:8080\r\nAccept: */*\r\n\r\n"),
            ("proxy credentials and no cache", ["--proxy-user=pu", "--proxy-passwd=pp",
                                                "--cache=off"],
             "GET http://origin.invalid:8080/d/f.txt HTTP/1.0\r\nUser-Agent: Vorn/1.5.2\r\n"
             "Host: origin.invalid:8080\r\nAccept: */*\r\nProxy-Authorization: Basic " + basic +
             "\r\nPragma: no-cache\r\n\r\n"),
        ]
        for name, args, expected in cases:
            with self.subTest(name):
                cwd = self.mkdir(name.replace(" ", "-"))
                with FaultServer({"/d/f.txt": document(body)}) as proxy:
                    r = self.vorn("--no-keep-alive", *args, "http://origin.invalid:8080/d/f.txt", cwd=cwd,
                                  env={"http_proxy": proxy.url("/")})
                self.assertExit(r, 0)
                self.assertIn("Proxy request sent, awaiting response... ", r.err)
                self.assertEqual(proxy.requests[0].raw.decode("latin-1"), expected)
                with open(f"{cwd}/f.txt", "rb") as fh:
                    self.assertEqual(fh.read(), body)

    def test_url_credentials_stay_out_of_the_proxy_request_line(self):
        # Proxies log request lines; the password belongs in the Authorization
        # header that the origin asks for, nowhere else.
        body = b"for u only\n"
        with FaultServer({"/f": basic_auth(document(body), "u", "sekrit")}) as proxy:
            r = self.vorn("http://u:sekrit@origin.invalid/f", env={"http_proxy": proxy.url("/")})
        self.assertExit(r, 0)
        self.assertSaved("f", body)
        lines = [q.request_line for q in proxy.requests]
        self.assertEqual(lines, ["GET http://origin.invalid:80/f HTTP/1.0"] * 2)
        self.assertEqual(proxy.requests[1].header("Authorization"),
                         "Basic " + base64.b64encode(b"u:sekrit").decode())

    def test_unknown_authentication_scheme(self):
        with FaultServer({"/n": challenge('Negotiate realm="x"')}) as srv:
            r = self.vorn("--http-user=u", "--http-passwd=p", "-t", "3", srv.url("/n"))
        self.assertExit(r, 1)
        self.assertIn("Unknown authentication scheme.\n", r.err)
        self.assertEqual(len(srv.requests), 1)
        self.assertIsNone(srv.requests[0].header("Authorization"))


if __name__ == "__main__":
    unittest.main()
