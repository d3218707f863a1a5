"""What a hostile server sends in the head: a head that never ends, and control bytes
meant for the user's terminal."""

import os
import re
import unittest

# harness first: it puts the test servers on the import path.
from harness import TIME, VornTestCase
from faultserver import CHUNK, FaultServer, document, status

# Anything a terminal acts on, apart from the line feeds of the log itself.
CONTROL = re.compile(r"[\x00-\x09\x0b-\x1f\x7f]|\xc2[\x80-\x9f]")


def endless_lines(seconds=20, line=b"X-Filler: " + b"a" * 1014 + b"\r\n"):
    """A status line, then 1 KiB header lines for SECONDS or until the client hangs up.

    Records the bytes sent before the client went in .sent_before_close."""

    def behave(conn, _req, _index):
        sent = 0
        if conn.send(b"HTTP/1.0 200 OK\r\n"):
            chunk = line * (CHUNK // len(line))
            while not conn.stopped.wait(0) and sent < seconds * (64 << 20):
                if not conn.send(chunk):
                    break
                sent += len(chunk)
        behave.sent_before_close = sent

    behave.sent_before_close = None
    return behave


class EndlessHead(VornTestCase):

    def test_a_head_that_never_ends_is_cut_off(self):
        for options in ([], ["-s"], ["-s", "-O", "out"]):
            with self.subTest(" ".join(options) or "plain"):
                cwd = self.mkdir("case-" + "-".join(o.strip("-") for o in options))
                fault = endless_lines()
                with FaultServer({"/e": fault}) as srv:
                    r = self.vorn("-t", "1", *options, srv.url("/e"), cwd=cwd)
                self.assertExit(r, 1)
                self.assertIn("Read error (response head longer than 1048576 bytes) in headers.\n",
                              r.err)
                self.assertIn("Giving up.\n\n", r.err)
                # vorn hung up after about a mebibyte, not when the server stopped.
                self.assertIsNotNone(fault.sent_before_close)
                self.assertLess(fault.sent_before_close, 32 << 20)
                names = os.listdir(cwd)
                self.assertNotIn("e", names)
                if "out" in names:
                    self.assertEqual(os.path.getsize(os.path.join(cwd, "out")), 0)

    def test_a_proxy_tunnel_head_that_never_ends_is_cut_off(self):
        fault = endless_lines()
        with FaultServer(default=fault) as proxy:
            r = self.vorn("-t", "1", "https://origin.invalid/f",
                          env={"https_proxy": proxy.url("/")})
        self.assertExit(r, 1)
        self.assertEqual(proxy.requests[0].request_line, "CONNECT origin.invalid:443 HTTP/1.0")
        self.assertIn("Read error (response head longer than 1048576 bytes) in headers.\n", r.err)
        self.assertLess(fault.sent_before_close, 32 << 20)


class ControlBytes(VornTestCase):
    """Escape sequences from the server are shown as text, never passed to the terminal."""

    def assertNoControls(self, text, result):
        found = CONTROL.search(text)
        self.assertIsNone(found, f"raw control byte {found and found.group()!r}\n{result!r}")

    def test_reason_phrase(self):
        reason = "Not Found\x1b]0;owned\x07\x1b[2J"
        with FaultServer({"/r": status(404, reason)}) as srv:
            for options in ([], ["-nv"], ["--spider"]):
                with self.subTest(" ".join(options) or "verbose"):
                    r = self.vorn(*options, srv.url("/r"))
                    self.assertExit(r, 1)
                    self.assertNoControls(r.err + r.out, r)
                    self.assertRegex(r.err, rf"{TIME} ERROR 404: Not Found\\x1B]0;owned\\x07"
                                            r"\\x1B\[2J\.\n")

    def test_location_header_lines_and_the_local_name(self):
        body = b"landed\n"
        # C1 controls written in UTF-8 count too (the server sends these two bytes).
        moved = "Moved\xc2\x9b"
        redirect = status(302, moved, [("Location", "/a%1B]2;t%07\x1b[1mb"),
                                       ("X-Evil", "\x1b]2;title\x07")])
        # The request path of the target, as vorn encodes it.
        with FaultServer({"/go": redirect, "/a%1B%5D2;t%07%1B%5B1mb": document(body)}) as srv:
            # -x: the local name is made from the URL the redirection leads to.
            r = self.vorn("-S", "-x", srv.url("/go"))
        self.assertExit(r, 0)
        self.assertNoControls(r.err, r)
        self.assertIn("Location: /a%1B]2;t%07\\x1B[1mb [following]\n", r.err)
        self.assertIn("302 Moved\\xC2\\x9B", r.err)
        self.assertIn("X-Evil: \\x1B]2;title\\x07", r.err)
        # The local name holds what the URL decodes to; the log shows it escaped.
        host = f"127.0.0.1:{srv.port}"
        name = f"{host}/a\x1b]2;t\x07\x1b[1mb"
        self.assertIn(f"=> `{host}/a\\x1B]2;t\\x07\\x1B[1mb'\n", r.err)
        self.assertIn(f"`{host}/a\\x1B]2;t\\x07\\x1B[1mb' saved [7/7]", r.err)
        with open(self.local(name), "rb") as fh:
            self.assertEqual(fh.read(), body)

    def test_reason_of_a_refused_proxy_tunnel(self):
        with FaultServer(default=status(403, "No\x1b[2J")) as proxy:
            r = self.vorn("-t", "1", "https://origin.invalid/f", env={"https_proxy": proxy.url("/")})
        self.assertExit(r, 1)
        self.assertNoControls(r.err, r)
        self.assertIn("Proxy tunnel to origin.invalid:443 refused: 403 No\\x1B[2J.\n", r.err)

    def test_printable_text_is_unchanged(self):
        # A UTF-8 name and reason, a backslash and a percent sign: all shown as they are.
        reason = "Nicht gefunden: Größe \\ 100%".encode("utf-8").decode("latin-1")
        with FaultServer({"/d": status(404, reason)}) as srv:
            r = self.vorn(srv.url("/d"))
        self.assertExit(r, 1)
        self.assertIn("ERROR 404: " + reason + ".\n", r.err)


if __name__ == "__main__":
    unittest.main()
