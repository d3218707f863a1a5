"""IPv6: literal addresses in URLs, servers on ::1, the -4 and -6 choices and what the log shows."""

import os
import socket
import unittest

# harness first: it puts the test servers on the import path.
from harness import VornTestCase, payload, saved_line
from faultserver import FaultServer, document
from servers import NginxServer


def localhost_addresses(port):
    """Where "localhost" leads on this machine, in the system's order: hosts files differ
    (some name ::1 localhost too, some do not)."""
    found = []
    for family, _type, _proto, _name, addr in socket.getaddrinfo(
            "localhost", port, type=socket.SOCK_STREAM):
        text = f"[{addr[0]}]:{port}" if family == socket.AF_INET6 else f"{addr[0]}:{port}"
        if text not in found:
            found.append(text)
    return found


class OverIPv6(VornTestCase):

    def setUp(self):
        super().setUp()
        self.body = payload(90_000, 41)
        self.serve("d/f.bin", self.body)
        self.srv = NginxServer(self.docroot, ipv6=True).start()
        self.addCleanup(self.srv.stop)

    def test_literal_address(self):
        url = self.srv.url("/d/f.bin", host="::1")
        self.assertEqual(url, f"http://[::1]:{self.srv.port}/d/f.bin")
        r = self.vorn(url)
        self.assertExit(r, 0)
        self.assertSaved("f.bin", self.body, result=r)
        self.assertIn(f"--  http://[::1]:{self.srv.port}/d/f.bin\n", r.err)
        self.assertIn(f"Connecting to [::1]:{self.srv.port}... connected!\n", r.err)
        self.assertRegex(r.err, saved_line("f.bin", len(self.body)))
        [entry] = self.srv.wait_log(1)
        self.assertEqual(entry["host"], f"[::1]:{self.srv.port}")
        self.assertEqual(entry["request"], "GET /d/f.bin HTTP/1.0")

    def test_canonical_form_and_directories(self):
        # A long form of the address prints back short, and -x makes a directory of it.
        r = self.vorn("-x", f"http://[0:0:0:0:0:0:0:1]:{self.srv.port}/d/f.bin")
        self.assertExit(r, 0)
        self.assertIn(f"http://[::1]:{self.srv.port}/d/f.bin\n", r.err)
        self.assertSaved(f"[::1]:{self.srv.port}/d/f.bin", self.body, result=r)

    def test_family_choice(self):
        v6 = self.srv.url("/d/f.bin", host="::1")
        v4 = self.srv.url("/d/f.bin")
        cases = [
            # (arguments, URL, exit status, text in the log)
            (["-6"], v6, 0, "connected!"),
            (["--inet6-only"], v6, 0, "connected!"),
            (["-4"], v4, 0, "connected!"),
            (["-e", "inet4only=on"], v4, 0, "connected!"),
            (["-4"], v6, 1, "[::1]: Host not found.\n"),
            (["-6"], v4, 1, "127.0.0.1: Host not found.\n"),
            (["-6"], self.srv.url("/d/f.bin", host="localhost"),
             *((0, "connected!") if any(a.startswith("[") for a in localhost_addresses(1))
               else (1, "localhost: Host not found.\n"))),
            # The one given last holds.
            (["-4", "-6"], v6, 0, "connected!"),
            (["-6", "-4"], v6, 1, "Host not found."),
        ]
        for i, (args, url, code, text) in enumerate(cases):
            with self.subTest(args=args, url=url):
                cwd = self.mkdir(f"c-{i}")
                r = self.vorn("-t", "2", *args, url, cwd=cwd)
                self.assertExit(r, code)
                self.assertIn(text, r.err)
                if code == 0:
                    with open(os.path.join(cwd, "f.bin"), "rb") as fh:
                        self.assertEqual(fh.read(), self.body)
                else:
                    self.assertEqual(r.err.count("Connecting to"), 1, "not retried")

    def test_debug_shows_the_address_used(self):
        r = self.vorn("-d", self.srv.url("/d/f.bin", host="localhost"))
        self.assertExit(r, 0)
        self.assertIn(f"Connecting to localhost:{self.srv.port}... ", r.err)
        self.assertIn(f"Connected to {localhost_addresses(self.srv.port)[0]}.\n", r.err)
        r = self.vorn("-d", self.srv.url("/d/f.bin", host="::1"), cwd=self.mkdir("d6"))
        self.assertIn(f"Connected to [::1]:{self.srv.port}.\n", r.err)

    def test_refused_and_fault_server_on_ipv6(self):
        with FaultServer({"/x": document(b"six")}, host="::1") as srv:
            port = srv.port
            r = self.vorn(srv.url("/x"))
            self.assertExit(r, 0)
            self.assertSaved("x", b"six", result=r)
            self.assertEqual(srv.requests[0].header("Host"), f"[::1]:{port}")
        r = self.vorn("-t", "2", f"http://[::1]:{port}/x", cwd=self.mkdir("gone"))
        self.assertExit(r, 1)
        self.assertIn(f"Connection to [::1]:{port} refused.\n", r.err)


if __name__ == "__main__":
    unittest.main()
