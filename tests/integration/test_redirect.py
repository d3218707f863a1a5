"""Redirections: which ones are followed, where the file goes, where credentials go, and the bound."""

import os
import unittest

# harness first: it puts the test servers on the import path.
from harness import NEWER_TIME, OLD_TIME, TIME, VornTestCase, payload
from faultserver import FaultServer, basic_auth, document, redirect, status
from servers import BASIC_PASSWORD, BASIC_USER, NginxServer

EXTRA = """
        location = /old/name.bin { return 302 /new/other.bin; }
        location = /old/perm.bin { return 301 /new/other.bin; }
        location = /self.bin { return 302 /self.bin; }
        location = /auth/moved.bin { return 302 /auth/real.bin; }
"""


class NginxRedirects(VornTestCase):

    def setUp(self):
        super().setUp()
        self.body = payload(7777, 5)
        self.serve("new/other.bin", self.body, mtime=NEWER_TIME)
        self.serve("auth/real.bin", self.body, mtime=NEWER_TIME)
        self.srv = NginxServer(self.docroot, extra_locations=EXTRA).start()
        self.addCleanup(self.srv.stop)

    def test_local_name_of_a_redirected_file(self):
        cases = [
            # (name, args, path, local name)
            ("302 keeps the name first asked for", [], "/old/name.bin", "name.bin"),
            ("301 too", [], "/old/perm.bin", "perm.bin"),
            ("under a prefix", ["-P", "dl"], "/old/name.bin", "dl/name.bin"),
            ("a mirrored tree takes the new name", ["-x"], "/old/name.bin",
             f"127.0.0.1:{self.srv.port}/new/other.bin"),
        ]
        for i, (name, args, path, rel) in enumerate(cases):
            with self.subTest(name):
                cwd = self.mkdir(f"case-{i}")
                # A file named like the redirection's target must stay untouched.
                with open(f"{cwd}/other.bin", "wb") as fh:
                    fh.write(b"precious")
                r = self.vorn(*args, self.url(path), cwd=cwd)
                self.assertExit(r, 0)
                with open(f"{cwd}/{rel}", "rb") as fh:
                    self.assertEqual(fh.read(), self.body)
                with open(f"{cwd}/other.bin", "rb") as fh:
                    self.assertEqual(fh.read(), b"precious")
                self.assertIn(f"Location: {self.url('/new/other.bin')} [following]\n", r.err)
                self.assertNotIn("FINISHED", r.err)

    def url(self, path):
        return self.srv.url(path)

    def test_saved_time_is_the_target_s(self):
        r = self.vorn(self.url("/old/name.bin"))
        self.assertExit(r, 0)
        self.assertSaved("name.bin", self.body, mtime=NEWER_TIME, result=r)

    def test_redirection_to_itself(self):
        r = self.vorn("-t", "5", self.url("/self.bin"))
        self.assertExit(r, 1)
        self.assertIn(f"{self.url('/self.bin')}: Redirection to itself.\n", r.err)
        self.assertEqual(len(self.srv.access_log()), 1)
        self.assertEqual(self.local_files(), [])

    def test_cycles_and_endless_chains_end(self):
        for path in ("/cycle/a", "/chain/x"):
            with self.subTest(path):
                before = len(self.srv.access_log())
                r = self.vorn(self.url(path), timeout=60)
                self.assertExit(r, 1)
                followed = len(self.srv.access_log()) - before
                self.assertGreaterEqual(followed, 2)
                self.assertLessEqual(followed, 32, "the redirections were not bounded")
                last_lines = r.err.strip().splitlines()[-3:]
                self.assertRegex("\n".join(last_lines), r"(?i)redirect", repr(r))
                self.assertEqual(self.local_files(), [])

    def test_credentials_follow_a_redirection_on_the_same_host(self):
        r = self.vorn(f"--http-user={BASIC_USER}", f"--http-passwd={BASIC_PASSWORD}",
                      self.url("/auth/moved.bin"))
        self.assertExit(r, 0)
        self.assertSaved("moved.bin", self.body)


class CrossHost(VornTestCase):

    def test_credentials_are_not_sent_to_another_host(self):
        body = payload(1000, 9)
        self.serve("start.bin", b"unused")
        with FaultServer() as other:
            # The other host asks for credentials; it must not get them.
            other.routes["/landing.bin"] = basic_auth(document(body), BASIC_USER, BASIC_PASSWORD)
            target = other.url("/landing.bin", host="localhost")
            with NginxServer(self.docroot, redirect_to={"/go.bin": target}) as srv:
                cases = [
                    ("options", [f"--http-user={BASIC_USER}", f"--http-passwd={BASIC_PASSWORD}",
                                 srv.url("/go.bin")]),
                    ("in the URL", [srv.url("/go.bin").replace(
                        "http://", f"http://{BASIC_USER}:{BASIC_PASSWORD}@")]),
                ]
                for name, args in cases:
                    with self.subTest(name):
                        other.requests.clear()
                        r = self.vorn(*args)
                        self.assertIn(f"Location: {target} [following]", r.err)
                        self.assertGreaterEqual(len(other.requests), 1, repr(r))
                        for req in other.requests:
                            self.assertIsNone(req.header("Authorization"), repr(r))
                            self.assertEqual(req.header("Host"), f"localhost:{other.port}")
                        self.assertExit(r, 1)
                        self.assertIn("Authorization failed.\n", r.err)


class OddRedirections(VornTestCase):

    def test_status_table(self):
        body = b"<html>the target</html>\n"
        with FaultServer() as srv:
            target = srv.url("/target.html")
            srv.routes.update({
                "/target.html": document(body, OLD_TIME, content_type="text/html"),
                "/300": redirect(300, target, "Multiple Choices"),
                "/300-bare": status(300, "Multiple Choices", [("Content-Type", "text/html")],
                                    b"<html>choices</html>"),
                "/302-bare": redirect(302, None, "Found"),
                "/303": redirect(303, target, "See Other"),
                "/307": redirect(307, target, "Temporary Redirect"),
            })
            cases = [
                # (path, status, local file and its contents or None, message regex)
                ("/300", 0, ("300", body), rf"Location: {target} \[following\]\n"),
                ("/300-bare", 0, ("300-bare", b"<html>choices</html>"), r"300 Multiple Choices\n"),
                ("/302-bare", 1, None,
                 r"Location: unspecified\nERROR: Redirection \(302\) without location\.\n"),
                ("/303", 1, None, rf"{TIME} ERROR 303: See Other\.\n"),
                ("/307", 1, None, rf"{TIME} ERROR 307: Temporary Redirect\.\n"),
            ]
            for path, code, saved, message in cases:
                with self.subTest(path):
                    cwd = self.mkdir("c" + path.replace("/", "-"))
                    r = self.vorn(srv.url(path), cwd=cwd)
                    self.assertExit(r, code)
                    self.assertRegex(r.err, message)
                    if saved:
                        rel, data = saved
                        with open(f"{cwd}/{rel}", "rb") as fh:
                            self.assertEqual(fh.read(), data)
                    else:
                        self.assertEqual(os.listdir(cwd), [])


if __name__ == "__main__":
    unittest.main()
