"""Time-stamps: -N asks with HEAD first and fetches only what changed; saved files carry the server's time."""

import os
import time
import unittest

# harness first: it puts the test servers on the import path.
from harness import NEWER_TIME, OLD_TIME, VornTestCase, payload
from faultserver import FaultServer, document


class Timestamping(VornTestCase):

    def test_head_first_then_get_only_when_needed(self):
        from servers import NginxServer
        remote = payload(2000, 31)
        self.serve("t.bin", remote, mtime=NEWER_TIME)
        same_size_other_bytes = payload(2000, 32)
        cases = [
            # (name, local bytes or None, local time, requests, message, fetched)
            ("no local file", None, None, ["GET"], None, True),
            ("local as new, same size", same_size_other_bytes, NEWER_TIME, ["HEAD"],
             "Local file `t.bin' is more recent, not retrieving.\n\n", False),
            ("local newer, same size", same_size_other_bytes, NEWER_TIME + 3600, ["HEAD"],
             "Local file `t.bin' is more recent, not retrieving.\n\n", False),
            ("local older", same_size_other_bytes, OLD_TIME, ["HEAD", "GET"],
             "Remote file is newer, retrieving.\n", True),
            ("same time, other size", b"short", NEWER_TIME, ["HEAD", "GET"],
             "The sizes do not match (local 5), retrieving.\n", True),
        ]
        with NginxServer(self.docroot) as srv:
            for i, (name, local, mtime, methods, message, fetched) in enumerate(cases):
                with self.subTest(name):
                    cwd = self.mkdir(f"case-{i}")
                    path = os.path.join(cwd, "t.bin")
                    if local is not None:
                        with open(path, "wb") as fh:
                            fh.write(local)
                        os.utime(path, (mtime, mtime))
                    before = len(srv.access_log())
                    r = self.vorn("-N", srv.url("/t.bin"), cwd=cwd)
                    self.assertExit(r, 0)
                    seen = [e["request"].split(" ")[0] for e in srv.access_log()[before:]]
                    self.assertEqual(seen, methods, repr(r))
                    if message:
                        self.assertIn(message, r.err)
                    with open(path, "rb") as fh:
                        self.assertEqual(fh.read(), remote if fetched else local)
                    self.assertEqual(os.listdir(cwd), ["t.bin"])
                    if fetched:
                        self.assertEqual(int(os.stat(path).st_mtime), NEWER_TIME)
                        # The HEAD check does not count as a try of the GET.
                        self.assertNotIn("(try:", r.err)

    def test_without_a_usable_last_modified(self):
        body = payload(1200, 33)
        cases = [
            # (name, -N over an old local copy, headers, message)
            ("missing, with -N", True, (),
             "Last-modified header missing -- time-stamps turned off.\n"),
            ("invalid, with -N", True, (("Last-Modified", "yesterday"),),
             "Last-modified header invalid -- time-stamp ignored.\n"),
            ("invalid, without -N", False, (("Last-Modified", "Sun, 06 Nov 1994 08:49:37 PST"),),
             "Last-modified header invalid -- time-stamp ignored.\n"),
        ]
        for i, (name, stamping, headers, message) in enumerate(cases):
            with self.subTest(name):
                cwd = self.mkdir(f"case-{i}")
                path = os.path.join(cwd, "n.bin")
                if stamping:
                    with open(path, "wb") as fh:
                        fh.write(b"old local copy")
                    os.utime(path, (OLD_TIME, OLD_TIME))
                with FaultServer({"/n.bin": document(body, headers=headers)}) as srv:
                    started = time.time()
                    r = self.vorn(*(["-N"] if stamping else []), srv.url("/n.bin"), cwd=cwd)
                self.assertExit(r, 0)
                self.assertIn(message, r.err)
                self.assertEqual([q.method for q in srv.requests],
                                 ["HEAD", "GET"] if stamping else ["GET"])
                with open(path, "rb") as fh:
                    self.assertEqual(fh.read(), body)
                # Nothing to set the time from: the file keeps the time it was written.
                self.assertGreaterEqual(os.stat(path).st_mtime, started - 5)

    def test_dates_in_every_accepted_form(self):
        body = b"dated\n"
        expected = 784111777
        forms = ["Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                 "Sun Nov  6 08:49:37 1994", "Sun, 06 Nov 1994 08:49:37 -0500"]
        for i, form in enumerate(forms):
            with self.subTest(form):
                cwd = self.mkdir(f"form-{i}")
                with FaultServer({"/d.txt": document(body, headers=(("Last-Modified", form),))}) \
                        as srv:
                    r = self.vorn(srv.url("/d.txt"), cwd=cwd)
                self.assertExit(r, 0)
                self.assertEqual(int(os.stat(f"{cwd}/d.txt").st_mtime), expected, repr(r))


if __name__ == "__main__":
    unittest.main()
