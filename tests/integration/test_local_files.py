"""The user's own files: links at the names vorn chooses, files where a directory must go,
saved heads in continued files, and files that are complete already."""

import os
import unittest

# harness first: it puts the test servers on the import path.
from harness import OLD_TIME, TIME, VornTestCase, payload, saved_line
from faultserver import FaultServer, cut_then_serve
from servers import NginxServer

VICTIM = b"the user's own file, which no download may change\n"
VICTIM_TIME = OLD_TIME - 100_000     # older than the server's file, so -N retrieves


class LinksAtLocalNames(VornTestCase):
    """A symbolic link at a name vorn chose is replaced, never written through."""

    def setUp(self):
        super().setUp()
        self.srv = NginxServer(self.docroot).start()
        self.addCleanup(self.srv.stop)
        self.body = payload(30_000, 7)
        self.serve("d/x", self.body)

    def plant(self, cwd, rel, target):
        path = os.path.join(cwd, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        os.symlink(target, path)

    def test_every_way_of_choosing_the_name(self):
        cases = [
            # (name, options, link planted, where the document goes)
            ("-x", ["-x"], f"127.0.0.1:{self.srv.port}/d/x", f"127.0.0.1:{self.srv.port}/d/x"),
            ("-N, server newer than the link's target", ["-N"], "x", "x"),
            ("-c of a link to a partial file", ["-c"], "x", "x"),
            ("-nc with a link that leads nowhere", ["-nc"], "x", "x"),
            ("-P with -c", ["-P", "dl", "-c"], "dl/x", "dl/x"),
            ("-x -P -nH --cut-dirs", ["-x", "-P", "dl", "-nH", "--cut-dirs=1"], "dl/x", "dl/x"),
            ("a numbered name", [], "x", "x.1"),
        ]
        for i, (name, options, link, saved) in enumerate(cases):
            with self.subTest(name):
                cwd = self.mkdir(f"case-{i}")
                victim = os.path.join(self.tmp, f"victim-{i}")
                with open(victim, "wb") as fh:
                    fh.write(VICTIM if "partial" not in name else self.body[:10_000])
                os.utime(victim, (VICTIM_TIME, VICTIM_TIME))
                before = open(victim, "rb").read()
                target = victim if "nowhere" not in name else os.path.join(self.tmp, f"made-{i}")
                self.plant(cwd, link, target)
                log_start = len(self.srv.access_log())
                r = self.vorn("-d", *options, self.srv.url("/d/x"), cwd=cwd)
                self.assertExit(r, 0)
                with open(victim, "rb") as fh:
                    self.assertEqual(fh.read(), before, "written through the link")
                self.assertEqual(int(os.stat(victim).st_mtime), VICTIM_TIME, "the target's time was set")
                self.assertFalse(os.path.exists(os.path.join(self.tmp, f"made-{i}")))
                path = os.path.join(cwd, saved)
                self.assertFalse(os.path.islink(path))
                with open(path, "rb") as fh:
                    self.assertEqual(fh.read(), self.body)
                self.assertEqual(int(os.stat(path).st_mtime), OLD_TIME)
                if saved == link:
                    self.assertIn(f"Unlinking {link} (symlink).\n", r.err)
                else:   # the link keeps its name; the document takes a free one
                    self.assertTrue(os.path.islink(os.path.join(cwd, link)))
                # A link is no partial file: nothing is asked to continue from it.
                ranges = [e["range"] for e in self.srv.access_log()[log_start:]]
                self.assertNotIn("bytes=10000-", ranges)

    def test_the_users_own_name_is_written_as_given(self):
        # -O names the file itself: a link there is the user's way of pointing elsewhere.
        victim = os.path.join(self.tmp, "chosen")
        with open(victim, "wb") as fh:
            fh.write(VICTIM)
        os.symlink(victim, self.local("out"))
        r = self.vorn("-O", "out", self.srv.url("/d/x"))
        self.assertExit(r, 0)
        self.assertTrue(os.path.islink(self.local("out")))
        with open(victim, "rb") as fh:
            self.assertEqual(fh.read(), self.body)


class DirectoriesInTheWay(VornTestCase):

    def test_a_file_where_a_directory_must_go_is_kept(self):
        body = payload(5000, 8)
        self.serve("d/e/f.bin", body)
        with NginxServer(self.docroot) as srv:
            host = f"127.0.0.1:{srv.port}"
            cases = [
                # (name, files before, blocking file, directory)
                ("the host directory", [host], host, f"{host}/d/e"),
                ("the last directory", [f"{host}/d/e"], f"{host}/d/e", f"{host}/d/e"),
            ]
            for i, (name, files, blocker, directory) in enumerate(cases):
                with self.subTest(name):
                    cwd = self.mkdir(f"case-{i}")
                    for rel in files:
                        os.makedirs(os.path.dirname(os.path.join(cwd, rel)) or cwd, exist_ok=True)
                        with open(os.path.join(cwd, rel), "wb") as fh:
                            fh.write(b"keep me\n")
                    r = self.vorn("-x", srv.url("/d/e/f.bin"), cwd=cwd)
                    self.assertExit(r, 1)
                    self.assertIn(f"Cannot create directory `{directory}': `{blocker}' is not a "
                                  "directory (left as it is).\n", r.err)
                    self.assertIn(f"Cannot write to `{host}/d/e/f.bin' (Not a directory).\n", r.err)
                    with open(os.path.join(cwd, blocker), "rb") as fh:
                        self.assertEqual(fh.read(), b"keep me\n")


class SavedHeads(VornTestCase):
    """-s puts the head at the start of the document, and only there."""

    def test_a_continued_file_gets_no_second_head(self):
        body = payload(10_000, 9)
        with FaultServer({"/h.bin": cut_then_serve(body, 4000, OLD_TIME)}) as srv:
            r = self.vorn("-s", "-t", "2", srv.url("/h.bin"))
        self.assertExit(r, 0)
        first, second = srv.requests
        # The head in the file is no part of the document: the range starts after the body bytes.
        self.assertEqual(second.header("Range"), "bytes=4000-")
        data = self.read_local("h.bin")
        head, sep, rest = data.partition(b"\n\n")
        self.assertTrue(head.startswith(b"HTTP/1.0 200 OK\n"), data[:200])
        self.assertEqual(rest, body)
        self.assertNotIn(b"HTTP/1.0", rest)
        self.assertRegex(r.err, saved_line("h.bin", 10000))

    def test_continue_an_existing_file_with_saved_heads(self):
        self.serve("p.bin", payload(8000, 10))
        body = payload(8000, 10)
        self.put_local("p.bin", body[:3000])
        with NginxServer(self.docroot) as srv:
            r = self.vorn("-s", "-c", srv.url("/p.bin"))
        self.assertExit(r, 0)
        self.assertSaved("p.bin", body, result=r)


class CompleteFiles(VornTestCase):
    """Continuing a file that is complete already ends well and keeps the file."""

    def test_continue_a_complete_output_document_as_the_window_does(self):
        body = payload(40_000, 11)
        self.serve("w.bin", body)
        self.put_local("chosen/w.bin", body, mtime=OLD_TIME)
        with NginxServer(self.docroot) as srv:
            r = self.vorn(srv.url("/w.bin"), "--output-document=chosen/w.bin", "--continue")
            (entry,) = srv.wait_log(1)
        self.assertExit(r, 0)
        self.assertEqual(entry["range"], "bytes=40000-")
        self.assertSaved("chosen/w.bin", body, mtime=OLD_TIME, result=r)
        self.assertIn("`chosen/w.bin' is complete already (40,000 bytes), nothing more to "
                      "retrieve.\n\n", r.err)
        self.assertNotIn("ERROR", r.err)

    def test_several_complete_files_count_as_success(self):
        a, b = payload(1000, 12), payload(2000, 13)
        self.serve("a.bin", a)
        self.serve("b.bin", b)
        self.put_local("a.bin", a)
        self.put_local("b.bin", b[:500])
        with NginxServer(self.docroot) as srv:
            # The last URL decides the status: the complete file.
            r = self.vorn("-c", srv.url("/b.bin"), srv.url("/a.bin"))
        self.assertExit(r, 0)
        self.assertSaved("a.bin", a)
        self.assertSaved("b.bin", b)
        # Only the file retrieved is counted.
        self.assertRegex(r.err, rf"\nFINISHED --{TIME}--\nDownloaded: 2,000 bytes in 1 files\n")


if __name__ == "__main__":
    unittest.main()
