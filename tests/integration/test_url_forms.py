"""URL texts that must come out as they went in: a "/" in the user name or password
(written %2F) stays encoded, so a relative redirection stays on the host asked for and no
message shows the password; "." segments and doubled slashes leave no trace in the path."""

import unittest

# harness first: it puts the test servers on the import path.
from harness import VornTestCase
from faultserver import FaultServer, basic_auth, document, redirect


class SlashInCredentials(VornTestCase):

    def test_relative_redirection_stays_on_the_host(self):
        body = b"the next page\n"
        routes = {"/start": redirect(302, "/next"),
                  "/next": basic_auth(document(body), "127.0.0.2/", "secret")}
        with FaultServer(routes) as srv:
            url = f"http://127.0.0.2%2F:secret@127.0.0.1:{srv.port}/start"
            r = self.vorn("-t", "1", url)
        self.assertExit(r, 0)
        self.assertSaved("start", body, result=r)
        self.assertEqual([q.target for q in srv.requests], ["/start", "/next", "/next"])
        for q in srv.requests:
            self.assertEqual(q.header("Host"), f"127.0.0.1:{srv.port}")
        self.assertNotIn("secret", r.err)
        self.assertIn(f"http://127.0.0.2%2F:xxxxxx@127.0.0.1:{srv.port}/next", r.err)

    def test_no_message_shows_the_password(self):
        with FaultServer({"/loop": redirect(302, "/loop")}) as srv:
            url = f"http://user:pa%2Fsecret@127.0.0.1:{srv.port}/loop"
            r = self.vorn("-t", "1", url)
        self.assertExit(r, 1)
        self.assertIn(f"http://user:xxxxxxxxxxx@127.0.0.1:{srv.port}/loop: Redirection to itself.\n",
                      r.err)
        self.assertNotIn("secret", r.err)
        r = self.vorn("http://user:pa%2Fsecret@127.0.0.1:12a/")
        self.assertExit(r, 1)
        self.assertEqual(r.err, "http://user:xxxxxxxxxxx@127.0.0.1:12a/: Invalid port specification.\n")



class DotSegments(VornTestCase):

    def test_the_path_sent_is_simplified(self):
        body = b"found\n"
        cases = [
            # (path asked for, path sent)
            ("/a/.//b/f", "/a/b/f"),
            ("/a/./b/./f", "/a/b/f"),
            ("/.//2", "/2"),
            ("/a/x/..//b/f", "/a/b/f"),
        ]
        with FaultServer({"/a/b/f": document(body), "/2": document(body)}) as srv:
            for i, (asked, sent) in enumerate(cases):
                with self.subTest(asked):
                    r = self.vorn(srv.url(asked), cwd=self.mkdir(f"case-{i}"))
                    self.assertExit(r, 0)
                    self.assertEqual(srv.requests[-1].target, sent)


if __name__ == "__main__":
    unittest.main()
