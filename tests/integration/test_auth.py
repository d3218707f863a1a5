"""Credentials: in the URL, from options, from netrc; Basic on nginx, Digest on lighttpd; never logged."""

import base64
import hashlib
import os
import unittest

# harness first: it puts the test servers on the import path.
from harness import VornTestCase, payload
from faultserver import FaultServer, basic_auth, challenge, document, sequence
from servers import (BASIC_PASSWORD, BASIC_USER, DIGEST_PASSWORD, DIGEST_USER,
                     LighttpdServer, NginxServer, basic_authorization)


def with_user(url, user, password=None):
    info = user if password is None else f"{user}:{password}"
    return url.replace("http://", f"http://{info}@", 1)


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


class Basic(VornTestCase):

    def setUp(self):
        super().setUp()
        self.body = payload(5000, 11)
        self.serve("auth/s.bin", self.body)
        self.srv = NginxServer(self.docroot).start()
        self.addCleanup(self.srv.stop)

    def netrc(self, text):
        path = os.path.join(self.home, ".netrc")
        with open(path, "w") as fh:
            fh.write(text)
        os.chmod(path, 0o600)

    def test_ways_to_give_credentials(self):
        url = self.srv.url("/auth/s.bin")
        machine = f"machine 127.0.0.1 login {BASIC_USER} password {BASIC_PASSWORD}\n"
        cases = [
            # (name, args, netrc text or None, succeeds)
            ("user and password in the URL", [with_user(url, BASIC_USER, BASIC_PASSWORD)],
             None, True),
            ("percent-encoded password in the URL",
             [with_user(url, BASIC_USER, BASIC_PASSWORD.replace("-", "%2D"))], None, True),
            ("options", [f"--http-user={BASIC_USER}", f"--http-passwd={BASIC_PASSWORD}", url],
             None, True),
            ("commands", ["-e", f"httpuser={BASIC_USER}", "-e", f"httppasswd={BASIC_PASSWORD}",
                          url], None, True),
            ("the URL's password over the option's", ["--http-passwd=wrong",
                                                      with_user(url, BASIC_USER, BASIC_PASSWORD)],
             None, True),
            ("netrc fills the password of a known user", [with_user(url, BASIC_USER)],
             "# mine\n" + machine, True),
            ("netrc host in another letter case",
             [with_user(self.srv.url("/auth/s.bin", host="localhost"), BASIC_USER)],
             machine.replace("127.0.0.1", "LocalHost"), True),
            ("netrc off", ["-e", "netrc=off", with_user(url, BASIC_USER)], machine, False),
            ("netrc entry of another user", [with_user(url, "mallory")], machine, False),
            ("netrc default entry is not for HTTP", [with_user(url, BASIC_USER)],
             f"default login {BASIC_USER} password {BASIC_PASSWORD}\n", False),
            ("wrong password", [f"--http-user={BASIC_USER}", "--http-passwd=wrong", url],
             None, False),
            ("no credentials", [url], None, False),
        ]
        for i, (name, args, netrc, ok) in enumerate(cases):
            with self.subTest(name):
                if netrc is None:
                    if os.path.exists(os.path.join(self.home, ".netrc")):
                        os.remove(os.path.join(self.home, ".netrc"))
                else:
                    self.netrc(netrc)
                cwd = self.mkdir(f"case-{i}")
                before = len(self.srv.access_log())
                r = self.vorn("-t", "3", *args, cwd=cwd)
                log = self.srv.wait_log(before + 2)[before:]
                # Credentials are offered only when asked for, and once.
                self.assertEqual(len(log), 2, repr(r))
                self.assertEqual(log[0]["authorization"], "")
                self.assertEqual(log[0]["status"], "401")
                if ok:
                    self.assertExit(r, 0)
                    self.assertEqual(log[1]["authorization"],
                                     basic_authorization(BASIC_USER, BASIC_PASSWORD))
                    with open(f"{cwd}/s.bin", "rb") as fh:
                        self.assertEqual(fh.read(), self.body)
                else:
                    self.assertExit(r, 1)
                    self.assertIn("Authorization failed.\n", r.err)
                    self.assertEqual(os.listdir(cwd), [])
                self.assertNotIn(BASIC_PASSWORD, r.err + r.out)

    def test_password_hidden_in_the_progress_line(self):
        url = with_user(self.srv.url("/auth/s.bin"), BASIC_USER, BASIC_PASSWORD)
        r = self.vorn(url)
        self.assertExit(r, 0)
        hidden = "x" * len(BASIC_PASSWORD)
        self.assertIn(f"  http://{BASIC_USER}:{hidden}@127.0.0.1:{self.srv.port}/auth/s.bin\n",
                      r.err)
        self.assertNotIn(BASIC_PASSWORD, r.err)


class Digest(VornTestCase):

    def test_digest_and_basic_on_lighttpd(self):
        body = payload(3000, 12)
        self.serve("digest/d.bin", body)
        self.serve("basic/b.bin", body)
        with LighttpdServer(self.docroot) as srv:
            cases = [
                ("digest", "/digest/d.bin", DIGEST_PASSWORD, True, "Digest username="),
                ("digest, wrong password", "/digest/d.bin", "nope", False, "Digest username="),
                ("basic", "/basic/b.bin", DIGEST_PASSWORD, True, "Basic "),
            ]
            for i, (name, path, password, ok, scheme) in enumerate(cases):
                with self.subTest(name):
                    cwd = self.mkdir(f"case-{i}")
                    before = len(srv.wait_log(2 * i))
                    r = self.vorn(f"--http-user={DIGEST_USER}", f"--http-passwd={password}",
                                  srv.url(path), cwd=cwd)
                    challenged, answered = srv.wait_log(before + 2)[before:]
                    self.assertEqual(challenged["authorization"], "")
                    self.assertTrue(answered["authorization"].startswith(scheme), answered)
                    self.assertNotIn("qop", answered["authorization"])
                    if ok:
                        self.assertExit(r, 0)
                        with open(os.path.join(cwd, os.path.basename(path)), "rb") as fh:
                            self.assertEqual(fh.read(), body)
                    else:
                        self.assertExit(r, 1)
                        self.assertIn("Authorization failed.\n", r.err)
                        self.assertEqual(os.listdir(cwd), [])

    def test_digest_answer_on_the_wire(self):
        # A challenge like lighttpd's, answered in the RFC 2069 form (no qop).
        nonce = "6b29e557:f96ae849b119dafd5d2e5dc253c1388e"
        routes = {"/dir/": sequence(
            challenge(f'Digest realm="vault", charset="UTF-8", algorithm=MD5, '
                      f'domain="/a, /b", nonce="{nonce}", opaque="op, aque", qop="auth"'),
            document(b"<html>dir</html>", content_type="text/html"))}
        with FaultServer(routes) as srv:
            r = self.vorn("--http-user=dora", "--http-passwd=digest:pw", srv.url("/dir/"))
        self.assertExit(r, 0)
        response = md5(f"{md5('dora:vault:digest:pw')}:{nonce}:{md5('GET:/dir/')}")
        self.assertEqual(srv.requests[1].header("Authorization"),
                         f'Digest username="dora", realm="vault", nonce="{nonce}", '
                         f'uri="/dir/", response="{response}", opaque="op, aque"')
        self.assertSaved("index.html", b"<html>dir</html>")


class DebugOutput(VornTestCase):
    """-d shows the requests but never a credential, in any form."""

    def test_debug_masks_credentials(self):
        secrets = {"server-secret": "srv-user", "proxy-secret": "prx-user"}
        forms = []
        for password, user in secrets.items():
            forms += [password, base64.b64encode(f"{user}:{password}".encode()).decode()]
        body = b"debug body\n"
        with FaultServer({"/d/f.txt": basic_auth(document(body), "srv-user", "server-secret")}) \
                as origin:
            direct = self.vorn("-d", with_user(origin.url("/d/f.txt"), "srv-user", "server-secret"))
            options = self.vorn("-d", "--http-user=srv-user", "--http-passwd=server-secret",
                                "-O", "opt.txt", origin.url("/d/f.txt"))
            with FaultServer({"/d/f.txt": document(body)}) as proxy:
                proxied = self.vorn("-d", "--proxy-user=prx-user", "--proxy-passwd=proxy-secret",
                                    "-O", "proxied.txt", "http://origin.invalid/d/f.txt",
                                    env={"http_proxy": proxy.url("/")})
                in_proxy_url = self.vorn("-d", "-O", "proxy-url.txt", "http://origin.invalid/d/f.txt",
                                         env={"http_proxy": with_user(proxy.url("/"), "prx-user",
                                                                      "proxy-secret")})
        for name, r in (("URL", direct), ("options", options), ("proxy options", proxied),
                        ("proxy URL", in_proxy_url)):
            with self.subTest(name):
                self.assertExit(r, 0)
                self.assertIn("DEBUG output created by Vorn 1.5.2", r.err)
                self.assertIn("---request begin---\n", r.err)
                self.assertIn("---request end---\n", r.err)
                for secret in forms:
                    self.assertNotIn(secret, r.err + r.out)
        self.assertIn("Authorization: ", options.err)
        self.assertIn("Proxy-Authorization: ", proxied.err)
        self.assertIn("Proxy-Authorization: ", in_proxy_url.err)
        self.assertSaved("f.txt", body)
        self.assertSaved("proxied.txt", body)


if __name__ == "__main__":
    unittest.main()
