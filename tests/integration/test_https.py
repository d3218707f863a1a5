"""https: certificates checked against a test authority, TLS faults, the CONNECT proxy and
what a redirection to plain http may carry.

nginx serves https with certificates of a test CA made by openssl for each run (a good
one, one for another host name, an expired one and a self-signed one); a fault server
speaks TLS (Python's ssl) for the cuts and stalls nginx never makes; squid relays the
CONNECT tunnels.
"""

import os
import socket
import ssl
import threading
import unittest

# harness first: it puts the test servers on the import path.
from harness import TIME, VornTestCase, payload, saved_line
from faultserver import FaultServer, cut_then_serve, document, redirect, stall
from servers import PROXY_PASSWORD, PROXY_USER, NginxServer, SquidServer, TestPKI


def setUpModule():
    global PKI
    PKI = TestPKI()


def tearDownModule():
    PKI.remove()


def server_context(name="good"):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(*PKI.cert(name))
    return ctx


class Certificates(VornTestCase):
    """What each kind of certificate gives, with the check on and off."""

    @classmethod
    def setUpClass(cls):
        cls.docroot_all = os.path.join(PKI.dir, "www")
        os.makedirs(cls.docroot_all, exist_ok=True)
        cls.body = payload(150_000, 31)
        with open(os.path.join(cls.docroot_all, "f.bin"), "wb") as fh:
            fh.write(cls.body)
        cls.servers = {name: NginxServer(cls.docroot_all, tls=PKI.cert(name), ipv6=True).start()
                       for name in ("good", "wrong-host", "expired", "self-signed")}

    @classmethod
    def tearDownClass(cls):
        for srv in cls.servers.values():
            srv.stop()

    def test_verification(self):
        ca = f"--ca-certificate={PKI.ca_file}"
        cases = [
            # (certificate, host, arguments, the reason logged, or None for a good one)
            ("good", "127.0.0.1", [ca], None),
            ("good", "::1", [ca], None),
            ("good", "localhost", [ca], None),
            ("good", "127.0.0.1", [f"--ca-directory={PKI.ca_dir}"], None),
            ("good", "127.0.0.1", ["-e", f"cacertificate={PKI.ca_file}"], None),
            ("good", "127.0.0.1", [], "unable to get local issuer certificate"),
            ("wrong-host", "127.0.0.1", [ca], "IP address mismatch"),
            ("wrong-host", "localhost", [ca], "hostname mismatch"),
            ("expired", "127.0.0.1", [ca], "certificate has expired"),
            ("self-signed", "127.0.0.1", [ca], "self-signed certificate"),
        ]
        for cert, host, args, reason in cases:
            with self.subTest(cert=cert, host=host, args=args):
                srv = self.servers[cert]
                before = len(srv.access_log())
                cwd = self.mkdir(f"v-{cert}-{host}-{len(args)}-{args[-1][:8] if args else ''}")
                r = self.vorn("-t", "3", *args, srv.url("/f.bin", host=host), cwd=cwd)
                shown = f"[{host}]" if ":" in host else host
                self.assertIn(f"Connecting to {shown}:{srv.port}... connected!\n", r.err)
                if reason is None:
                    self.assertExit(r, 0)
                    with open(os.path.join(cwd, "f.bin"), "rb") as fh:
                        self.assertEqual(fh.read(), self.body)
                    self.assertLogLacks(r, "WARNING")
                    self.assertEqual(len(srv.wait_log(before + 1)) - before, 1)
                else:
                    self.assertExit(r, 1)
                    self.assertIn(f"ERROR: cannot verify the certificate of {host}: {reason}.\n", r.err)
                    self.assertIn("--no-check-certificate", r.err)
                    # Not retried, and no request went out.
                    self.assertEqual(r.err.count("Connecting to"), 1, repr(r))
                    self.assertEqual(os.listdir(cwd), [])
                    self.assertEqual(len(srv.access_log()), before)

    def test_without_the_check_a_warning_says_what_was_wrong(self):
        for cert, host, warning in [
                ("self-signed", "127.0.0.1",
                 "WARNING: not checking the certificate of 127.0.0.1 (self-signed certificate).\n"),
                ("wrong-host", "::1",
                 "WARNING: not checking the certificate of ::1 (IP address mismatch).\n"),
                ("good", "127.0.0.1", "WARNING: not checking the certificate of 127.0.0.1.\n")]:
            for args in (["--no-check-certificate"], ["-e", "checkcertificate=off"]):
                with self.subTest(cert=cert, args=args):
                    cwd = self.mkdir(f"nc-{cert}-{len(args)}")
                    r = self.vorn(*args, f"--ca-certificate={PKI.ca_file}",
                                  self.servers[cert].url("/f.bin", host=host), cwd=cwd)
                    self.assertExit(r, 0)
                    self.assertIn(warning, r.err)
                    with open(os.path.join(cwd, "f.bin"), "rb") as fh:
                        self.assertEqual(fh.read(), self.body)

    def test_unreadable_trust_anchors(self):
        missing = os.path.join(self.tmp, "missing.pem")
        junk = self.put_local("junk.pem", b"not a certificate\n")
        for args, message in [
                ([f"--ca-certificate={missing}"],
                 f"Cannot read CA certificates from {missing}: No such file or directory.\n"),
                ([f"--ca-directory={junk}"],
                 f"Cannot read CA certificates from {junk}: Not a directory.\n"),
                ([f"--ca-certificate={junk}"], f"Cannot read CA certificates from {junk}: ")]:
            with self.subTest(args=args):
                r = self.vorn(*args, self.servers["good"].url("/f.bin"))
                self.assertExit(r, 1)
                self.assertIn(message, r.err)
                self.assertEqual(r.err.count("Connecting to"), 1, repr(r))


class Faults(VornTestCase):
    """A TLS body cut short, handshakes that stall, a server that speaks no TLS."""

    def test_a_cut_transfer_continues_with_a_range(self):
        body = payload(700_000, 32)
        with FaultServer({"/f": cut_then_serve(body, 250_000)}, tls=server_context()) as srv:
            r = self.vorn("-w", "0", f"--ca-certificate={PKI.ca_file}", srv.url("/f"))
        self.assertExit(r, 0)
        self.assertSaved("f", body, result=r)
        self.assertEqual([q.range_start() for q in srv.requests], [None, 250_000])
        self.assertRegex(r.err, rf"Read error at byte 250000/700000 \(Connection reset by peer\)\. "
                                rf"Retrying\.\n\n")
        self.assertRegex(r.err, saved_line("f", 700_000))

    def test_the_time_limit_bounds_the_handshake_and_the_reads(self):
        # A peer that accepts and never speaks holds the handshake; a TLS peer that sends
        # half a head holds a read. Both end at -T and are retried.
        with socket.socket() as mute:
            mute.bind(("127.0.0.1", 0))
            mute.listen(8)
            port = mute.getsockname()[1]
            r = self.vorn("-T", "1", "-t", "2", f"--ca-certificate={PKI.ca_file}",
                          f"https://127.0.0.1:{port}/f", timeout=60)
        self.assertExit(r, 1)
        self.assertEqual(r.err.count(
            "TLS handshake with 127.0.0.1 failed: Connection timed out.\n"), 2, repr(r))
        self.assertIn("Giving up.\n\n", r.err)

        with FaultServer({"/f": stall(60, b"HTTP/1.0 200 OK\r\n")}, tls=server_context()) as srv:
            r = self.vorn("-T", "1", "-t", "1", f"--ca-certificate={PKI.ca_file}", srv.url("/f"),
                          timeout=60)
        self.assertExit(r, 1)
        self.assertIn("Read error (Connection timed out) in headers.\n", r.err)

    def test_a_server_without_tls(self):
        with FaultServer({"/f": document(b"plain")}) as plain:
            r = self.vorn("-t", "3", f"https://127.0.0.1:{plain.port}/f")
        self.assertExit(r, 1)
        self.assertRegex(r.err, r"TLS handshake with 127\.0\.0\.1 failed: [a-z ]+\.\n")
        self.assertEqual(r.err.count("Connecting to"), 1, "a peer without TLS is not retried")


class Redirections(VornTestCase):

    def test_https_to_http_drops_the_credentials_and_the_referrer(self):
        with FaultServer({"/x": document(b"plain text")}) as plain:
            target = plain.url("/x")
            with FaultServer({"/start": redirect(302, target)}, tls=server_context()) as secure:
                start = secure.url("/start").replace("https://", "https://sam:pw@")
                r = self.vorn(f"--ca-certificate={PKI.ca_file}", "--http-user=hugo",
                              "--http-passwd=hpw", start)
        self.assertExit(r, 0)
        self.assertSaved("start", b"plain text", result=r)
        [first] = secure.requests
        self.assertTrue(first.header("Authorization") is None)   # sent after a 401 only
        [second] = plain.requests
        self.assertEqual(second.request_line, "GET /x HTTP/1.0")
        for name in ("Authorization", "Referer"):
            self.assertIsNone(second.header(name), second.raw)
        self.assertLogLacks(r, "sam:pw")

    def test_http_to_https_and_back_on_nginx(self):
        body = payload(5_000, 33)
        self.serve("doc.bin", body)
        with NginxServer(self.docroot, tls=PKI.cert("good")) as secure:
            with NginxServer(self.docroot,
                             redirect_to={"/go": secure.url("/doc.bin")}) as plain:
                r = self.vorn(f"--ca-certificate={PKI.ca_file}", plain.url("/go"))
        self.assertExit(r, 0)
        self.assertIn(f"Location: {secure.url('/doc.bin')} [following]\n", r.err)
        self.assertIn(f"https://127.0.0.1:{secure.port}/doc.bin\n", r.err)
        self.assertSaved("go", body, result=r)

    def test_force_directories_names_the_host_as_for_http(self):
        body = payload(3_000, 34)
        self.serve("d/e/f.txt", body)
        with NginxServer(self.docroot, tls=PKI.cert("good"), ipv6=True) as secure:
            r = self.vorn("-x", f"--ca-certificate={PKI.ca_file}", secure.url("/d/e/f.txt"),
                          secure.url("/d/e/f.txt", host="::1"))
        self.assertExit(r, 0)
        self.assertSaved(f"127.0.0.1:{secure.port}/d/e/f.txt", body, result=r)
        self.assertSaved(f"[::1]:{secure.port}/d/e/f.txt", body, result=r)


class ThroughTheProxy(VornTestCase):
    """https_proxy: CONNECT with the proxy's credentials, TLS to the origin inside."""

    @classmethod
    def setUpClass(cls):
        cls.squid = SquidServer().start()
        cls.auth_squid = SquidServer(auth=True).start()

    @classmethod
    def tearDownClass(cls):
        cls.squid.stop()
        cls.auth_squid.stop()

    def test_connect_tunnel(self):
        body = payload(60_000, 35)
        with FaultServer({"/p/f.bin": document(body)}, tls=server_context()) as origin:
            target = origin.url("/p/f.bin")
            authority = f"127.0.0.1:{origin.port}"
            cases = [
                # (name, arguments, environment, proxy, through the proxy, squid's user)
                ("https_proxy", [], {"https_proxy": self.squid.proxy_url()}, self.squid, True, ""),
                ("httpsproxy command", ["-e", f"httpsproxy={self.squid.proxy_url()}"], None,
                 self.squid, True, ""),
                ("proxy credentials", ["--proxy-user", PROXY_USER, "--proxy-passwd", PROXY_PASSWORD],
                 {"https_proxy": self.auth_squid.proxy_url()}, self.auth_squid, True, PROXY_USER),
                ("the http proxy is not asked", [], {"http_proxy": self.squid.proxy_url()},
                 self.squid, False, ""),
                ("no_proxy", [], {"https_proxy": self.squid.proxy_url(), "no_proxy": "127.0.0.1"},
                 self.squid, False, ""),
            ]
            for i, (name, args, env, squid, proxied, user) in enumerate(cases):
                with self.subTest(name):
                    cwd = self.mkdir(f"p-{i}")
                    squid_before = len(squid.access_log())
                    origin_before = len(origin.requests)
                    r = self.vorn(*args, f"--ca-certificate={PKI.ca_file}", target, env=env, cwd=cwd)
                    self.assertExit(r, 0)
                    with open(os.path.join(cwd, "f.bin"), "rb") as fh:
                        self.assertEqual(fh.read(), body)
                    request = origin.requests[origin_before]
                    # The request inside the tunnel is the one a server gets directly.
                    self.assertEqual(request.request_line, "GET /p/f.bin HTTP/1.0")
                    self.assertEqual(request.header("Host"), authority)
                    self.assertIsNone(request.header("Proxy-Authorization"))
                    self.assertIn("HTTP request sent, awaiting response... 200 OK\n", r.err)
                    if proxied:
                        seen = squid.wait_log(squid_before + 1)[squid_before:]
                        self.assertEqual([(e["method"], e["url"], e["user"]) for e in seen],
                                         [("CONNECT", authority, user)])
                        self.assertIn(f"Connecting to 127.0.0.1:{squid.port}... connected!\n", r.err)
                        self.assertIn(f"Proxy tunnel to {authority}... 200 ", r.err)
                    else:
                        self.assertEqual(squid.access_log()[squid_before:], [])
                        self.assertIn(f"Connecting to 127.0.0.1:{origin.port}... connected!\n", r.err)

    def test_a_refused_tunnel_is_not_retried(self):
        r = self.vorn("-t", "3", f"--ca-certificate={PKI.ca_file}", "https://127.0.0.1:9/x",
                      env={"https_proxy": self.auth_squid.proxy_url()})
        self.assertExit(r, 1)
        self.assertIn("Proxy tunnel to 127.0.0.1:9 refused: 407 ", r.err)
        self.assertEqual(r.err.count("Connecting to"), 1, repr(r))


if __name__ == "__main__":
    unittest.main()
