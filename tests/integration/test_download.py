"""Plain HTTP downloads from nginx: files, names, output documents, lists and the summary."""

import os
import unittest

from harness import (OLD_TIME, TIME, VornTestCase, legible, payload, saved_line)
from servers import NginxServer


class Downloads(VornTestCase):

    def setUp(self):
        super().setUp()
        self.srv = NginxServer(self.docroot).start()
        self.addCleanup(self.srv.stop)

    def url(self, path):
        return self.srv.url(path)

    def test_one_file_as_the_user_sees_it(self):
        body = payload(123_456)
        self.serve("dir/one.bin", body)
        r = self.vorn(self.url("/dir/one.bin"))
        self.assertExit(r, 0)
        self.assertSaved("one.bin", body, mtime=OLD_TIME, result=r)
        self.assertEqual(self.local_files(), ["one.bin"])
        port = self.srv.port
        self.assertRegex(r.err, (
            rf"^--{TIME}--  http://127\.0\.0\.1:{port}/dir/one\.bin\n"
            rf"  {' ' * 8} => `one\.bin'\n"
            rf"Connecting to 127\.0\.0\.1:{port}\.\.\. connected!\n"
            rf"HTTP request sent, awaiting response\.\.\. 200 OK\n"
            rf"Length: 123,456 \[application/octet-stream\]\n"))
        self.assertRegex(r.err, saved_line("one.bin", 123456) + "$")
        self.assertNotIn("FINISHED", r.err)
        self.assertEqual(r.out, "")
        # The request itself, as nginx saw it.
        (entry,) = self.srv.wait_log(1)
        self.assertEqual(entry["request"], "GET /dir/one.bin HTTP/1.0")
        self.assertEqual(entry["host"], f"127.0.0.1:{port}")
        self.assertEqual(entry["user_agent"], "Vorn/1.5.2")

    def test_empty_file_and_index(self):
        self.serve("empty.txt", b"")
        self.serve("sub/index.html", b"<html>index</html>\n")
        r = self.vorn(self.url("/empty.txt"), self.url("/sub/"))
        self.assertExit(r, 0)
        self.assertSaved("empty.txt", b"", mtime=OLD_TIME)
        self.assertSaved("index.html", b"<html>index</html>\n")

    def test_several_urls_and_the_summary(self):
        a, b = payload(1000, 1), payload(2345, 2)
        self.serve("a.bin", a)
        self.serve("b.bin", b)
        r = self.vorn(self.url("/a.bin"), self.url("/missing.bin"), self.url("/b.bin"))
        # The last URL succeeded, so the run did; the missing one was reported.
        self.assertExit(r, 0)
        self.assertSaved("a.bin", a)
        self.assertSaved("b.bin", b)
        self.assertRegex(r.err, rf"{TIME} ERROR 404: Not Found\.\n")
        self.assertRegex(r.err, rf"\nFINISHED --{TIME}--\nDownloaded: 3,345 bytes in 2 files\n$")

        r = self.vorn(self.url("/a.bin"), self.url("/missing.bin"))
        self.assertExit(r, 1)   # the status is that of the last URL

    def test_quiet_and_non_verbose(self):
        body = payload(4321)
        self.serve("q.bin", body)
        r = self.vorn("-q", self.url("/q.bin"))
        self.assertExit(r, 0)
        self.assertEqual((r.out, r.err), ("", ""))
        self.assertSaved("q.bin", body)

        r = self.vorn("-nv", self.url("/q.bin"))
        self.assertExit(r, 0)
        port = self.srv.port
        self.assertRegex(
            r.err,
            rf'\A{TIME} URL:http://127\.0\.0\.1:{port}/q\.bin \[4321/4321\] -> "q\.bin\.1" \[1\]\n\Z')

    def test_local_names(self):
        body = payload(999)
        self.serve("a/b/c/doc.bin", body)
        host = f"127.0.0.1:{self.srv.port}"
        cases = [
            # (name, args, local name)
            ("bare name", [], "doc.bin"),
            ("prefix", ["-P", "dl/sub"], "dl/sub/doc.bin"),
            ("directories", ["-x"], f"{host}/a/b/c/doc.bin"),
            ("directories under a prefix", ["-x", "-P", "dl"], f"dl/{host}/a/b/c/doc.bin"),
            ("no host directory", ["-x", "-nH"], "a/b/c/doc.bin"),
            ("cut one directory", ["-x", "--cut-dirs=1"], f"{host}/b/c/doc.bin"),
            ("cut more than there are", ["-x", "-nH", "--cut-dirs=5"], "doc.bin"),
            ("-nd after -x", ["-x", "-nd"], "doc.bin"),
            ("unsafe directory characters are encoded", ["-x"], None),
            ("long forms", ["--force-directories", "--no-host-directories",
                            "--directory-prefix=p", "--cut-dirs=2"], "p/c/doc.bin"),
        ]
        self.serve("a b/c d.bin", body)
        for i, (name, args, rel) in enumerate(cases):
            with self.subTest(name):
                cwd = self.mkdir(f"names-{i}")
                path = "/a/b/c/doc.bin"
                if rel is None:
                    path, rel = "/a%20b/c%20d.bin", f"{host}/a%20b/c d.bin"
                r = self.vorn(*args, self.url(path), cwd=cwd)
                self.assertExit(r, 0)
                path = os.path.join(cwd, rel)
                self.assertTrue(os.path.isfile(path), f"{rel} missing\n{r!r}")
                with open(path, "rb") as fh:
                    self.assertEqual(fh.read(), body)
                found = [os.path.relpath(os.path.join(d, f), cwd)
                         for d, _, fs in os.walk(cwd) for f in fs]
                self.assertEqual(found, [rel])

    def test_numbered_names_no_clobber_and_backups(self):
        new = payload(600, 7)
        self.serve("n.bin", new)
        url = self.url("/n.bin")

        # An existing file is kept; the download takes the first free number.
        self.put_local("n.bin", b"first")
        self.put_local("n.bin.1", b"second")
        r = self.vorn(url)
        self.assertExit(r, 0)
        self.assertEqual(self.read_local("n.bin"), b"first")
        self.assertEqual(self.read_local("n.bin.1"), b"second")
        self.assertSaved("n.bin.2", new)
        self.assertIn("=> `n.bin.2'", r.err)

        # -nc: nothing is fetched at all.
        requests = len(self.srv.access_log())
        r = self.vorn("-nc", url)
        self.assertExit(r, 0)
        self.assertIn("File `n.bin' already there, will not retrieve.\n", r.err)
        self.assertEqual(len(self.srv.access_log()), requests)
        self.assertEqual(self.read_local("n.bin"), b"first")

    def test_backups_rotate(self):
        new = payload(800, 8)
        self.serve("r.bin", new)
        for rel, data in [("r.bin", b"v3"), ("r.bin.1", b"v2"), ("r.bin.2", b"v1")]:
            self.put_local(rel, data)
        r = self.vorn("--backups=2", "-x", "-nH", self.url("/r.bin"))
        self.assertExit(r, 0)
        self.assertSaved("r.bin", new)
        self.assertEqual(self.read_local("r.bin.1"), b"v3")
        self.assertEqual(self.read_local("r.bin.2"), b"v2")
        self.assertFalse(os.path.exists(self.local("r.bin.3")))

    def test_output_document(self):
        a, b = payload(1500, 3), payload(2500, 4)
        self.serve("a.bin", a)
        self.serve("b.bin", b)
        self.put_local("all.out", b"old contents that must go")
        r = self.vorn("-O", "all.out", self.url("/a.bin"), self.url("/b.bin"))
        self.assertExit(r, 0)
        self.assertSaved("all.out", a + b)
        self.assertEqual(self.local_files(), ["all.out"])
        self.assertIn("=> `all.out'", r.err)

        r = self.vorn("-O", "-", self.url("/a.bin"), self.url("/b.bin"))
        self.assertExit(r, 0)
        self.assertEqual(r.stdout_bytes, a + b)   # the log stays on stderr
        self.assertIn("=> `-'", r.err)
        self.assertEqual(self.local_files(), ["all.out"])

    def test_continue_against_nginx(self):
        body = payload(70_000, 9)
        self.serve("c.bin", body)
        cases = [
            # (name, local start, status, Range sent, message)
            ("partial file", body[:12_345], 0, "bytes=12345-", saved_line("c.bin", 70000)),
            # nginx answers 416 with "Content-Range: bytes */70000": nothing is missing.
            ("complete file", body, 0, "bytes=70000-",
             r"416 Requested Range Not Satisfiable\n`c\.bin' is complete already "
             r"\(70,000 bytes\), nothing more to retrieve\.\n\n$"),
            # A file longer than the document is no part of it.
            ("file longer than the document", body + b"tail", 1, "bytes=70004-",
             rf"{TIME} ERROR 416: Requested Range Not Satisfiable\.\n"),
        ]
        for i, (name, start, code, sent, message) in enumerate(cases):
            with self.subTest(name):
                cwd = self.mkdir(f"cont-{i}")
                with open(f"{cwd}/c.bin", "wb") as fh:
                    fh.write(start)
                before = len(self.srv.access_log())
                r = self.vorn("-c", self.url("/c.bin"), cwd=cwd)
                self.assertExit(r, code)
                self.assertEqual([e["range"] for e in self.srv.access_log()[before:]], [sent])
                self.assertRegex(r.err, message)
                with open(f"{cwd}/c.bin", "rb") as fh:
                    self.assertEqual(fh.read(), body if code == 0 else start)
                self.assertEqual(os.listdir(cwd), ["c.bin"])

    def test_input_files(self):
        a, b = payload(3000, 5), payload(4000, 6)
        self.serve("a.bin", a)
        self.serve("b.bin", b)
        listing = f"{self.url('/a.bin')}\n\n  {self.url('/b.bin')}  \n"
        with open(os.path.join(self.tmp, "list.txt"), "w") as fh:
            fh.write(listing)
        with open(os.path.join(self.tmp, "empty.txt"), "w") as fh:
            fh.write("\n\n")
        cases = [
            ("file", ["-i", os.path.join(self.tmp, "list.txt")], None),
            ("standard input", ["-i", "-"], listing.encode()),
        ]
        for name, args, stdin in cases:
            with self.subTest(name):
                cwd = self.mkdir(f"input-{name.replace(' ', '-')}")
                r = self.vorn(*args, cwd=cwd, input=stdin)
                self.assertExit(r, 0)
                for rel, data in (("a.bin", a), ("b.bin", b)):
                    with open(os.path.join(cwd, rel), "rb") as fh:
                        self.assertEqual(fh.read(), data)
                self.assertRegex(r.err, rf"\nFINISHED --{TIME}--\nDownloaded: 7,000 bytes in 2 files\n$")

        empty = os.path.join(self.tmp, "empty.txt")
        r = self.vorn("-i", empty)
        self.assertExit(r, 0)
        self.assertIn(f"No URLs found in {empty}.\n", r.err)
        self.assertNotIn("FINISHED", r.err)

    def test_quota_stops_an_input_list(self):
        files = [payload(10_000, 10 + i) for i in range(4)]
        for i, data in enumerate(files):
            self.serve(f"q{i}.bin", data)
        listing = os.path.join(self.tmp, "list.txt")
        with open(listing, "w") as fh:
            fh.write("".join(self.url(f"/q{i}.bin") + "\n" for i in range(4)))
        r = self.vorn("-Q", "15k", "-i", listing)
        # 10,000 then 20,000 bytes: over 15,360 after the second; the third is never asked for.
        self.assertExit(r, 1)
        self.assertSaved("q0.bin", files[0])
        self.assertSaved("q1.bin", files[1])
        self.assertFalse(os.path.exists(self.local("q2.bin")))
        self.assertEqual([e["request"] for e in self.srv.wait_log(2)],
                         ["GET /q0.bin HTTP/1.0", "GET /q1.bin HTTP/1.0"])
        self.assertRegex(r.err, (rf"\nFINISHED --{TIME}--\nDownloaded: 20,000 bytes in 2 files\n"
                                 r"Download quota \(15,360 bytes\) EXCEEDED!\n$"))

    def test_headers_user_agent_and_saved_headers(self):
        body = b"<html>hello</html>\n"
        self.serve("page.html", body)
        r = self.vorn("--header=X-First: one", "--header", "X-Second: two", "-U", "Probe/0.1",
                      "-s", self.url("/page.html"))
        self.assertExit(r, 0)
        saved = self.read_local("page.html")
        head, sep, rest = saved.partition(b"\n\n")
        self.assertEqual(sep, b"\n\n")
        self.assertEqual(rest, body)
        lines = head.decode().split("\n")
        self.assertRegex(lines[0], r"^HTTP/1\.[01] 200 OK\r?$")
        self.assertIn(f"Content-Length: {len(body)}", [l.rstrip("\r") for l in lines])
        (entry,) = self.srv.wait_log(1)
        self.assertEqual(entry["user_agent"], "Probe/0.1")

    def test_server_response(self):
        self.serve("s.txt", b"shown\n")
        r = self.vorn("-S", self.url("/s.txt"))
        self.assertExit(r, 0)
        # Every line after the status line, numbered from 2, the empty last one too.
        self.assertRegex(r.err, r"\n2 Server: nginx")
        self.assertRegex(r.err, r"\n\d+ Content-Length: 6")
        self.assertRegex(r.err, r"\n\d+ Last-Modified: Sun, 09 Sep 2001 01:46:40 GMT")
        self.assertNotIn("Length: 6 [", r.err)   # no length line with -S

    def test_spider(self):
        self.serve("sp.bin", payload(5000))
        r = self.vorn("--spider", self.url("/sp.bin"))
        self.assertExit(r, 0)
        self.assertIn("200 OK\n\n", r.err)
        self.assertEqual(self.local_files(), [])
        self.assertEqual([e["request"] for e in self.srv.wait_log(1)], ["HEAD /sp.bin HTTP/1.0"])

        r = self.vorn("--spider", self.url("/none.bin"))
        self.assertExit(r, 1)
        self.assertRegex(r.err, rf"{TIME} ERROR 404: Not Found\.\n")

    def test_error_statuses_are_not_retried(self):
        r = self.vorn("-t", "5", self.url("/nothing-here"))
        self.assertExit(r, 1)
        self.assertRegex(r.err, rf"{TIME} ERROR 404: Not Found\.\n")
        self.assertEqual(len(self.srv.wait_log(1)), 1)
        self.assertEqual(self.local_files(), [])

    def test_url_errors(self):
        self.serve("x", b"never fetched\n")
        # Ports that wrap round to the server's own port in 16 bits.
        wrapped = self.srv.port + 65536
        cases = [
            ("gopher://127.0.0.1/x", "gopher://127.0.0.1/x: Unknown/unsupported protocol.\n"),
            ("https://[::1/x", "https://[::1/x: Invalid host name.\n"),
            ("http://127.0.0.1:12a/x", "http://127.0.0.1:12a/x: Invalid port specification.\n"),
            ("http://", "http://: Invalid host name.\n"),
            (f"http://127.0.0.1:{wrapped}/x",
             f"http://127.0.0.1:{wrapped}/x: Invalid port specification.\n"),
            (f"127.0.0.1:{wrapped + 65536}/x",
             f"127.0.0.1:{wrapped + 65536}/x: Invalid port specification.\n"),
            ("http://127.0.0.1:99999/x", "http://127.0.0.1:99999/x: Invalid port specification.\n"),
        ]
        for url, message in cases:
            with self.subTest(url):
                r = self.vorn(url)
                self.assertExit(r, 1)
                self.assertIn(message, r.err)
        self.assertEqual(self.srv.access_log(), [])
        self.assertEqual(self.local_files(), [])

    def test_refused_connection(self):
        from servers import free_port
        port = free_port()
        r = self.vorn("-t", "3", f"http://127.0.0.1:{port}/x")
        self.assertExit(r, 1)
        self.assertIn(f"Connection to 127.0.0.1:{port} refused.\n", r.err)
        self.assertNotIn("Retrying", r.err)   # refused is not retried


if __name__ == "__main__":
    unittest.main()
