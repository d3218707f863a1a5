"""FTP against a server that misbehaves on purpose: refused and malformed replies, cut
transfers, hostile listings, injected line breaks, planted symbolic links, a deep tree."""

import os
import stat
import time
import unittest

from harness import VornTestCase, sha256
from ftpfault import ENDLESS, LISTING_DATE, Cut, FtpFaultServer

DATA = bytes(range(256)) * 400          # 102,400 bytes
ANON = ["-e", "passwd=tester@example.org"]
# The day the fault server's listings show, as the local time-stamp it gives (TZ=UTC).
LISTING_DAY = 999_993_600


def read(path):
    with open(path, "rb") as fh:
        return fh.read()


def listing(*lines):
    return "".join(line + "\r\n" for line in lines)


def file_line(name, size, mode="-rw-r--r--"):
    return f"{mode}   1 ftp      ftp      {size:>8} {LISTING_DATE} {name}"


def dir_line(name, mode="drwxr-xr-x"):
    return f"{mode}   2 ftp      ftp          4096 {LISTING_DATE} {name}"


class FaultCase(VornTestCase):

    def fault(self, **kwargs):
        kwargs.setdefault("files", {"pub/a.bin": DATA})
        srv = FtpFaultServer(**kwargs).start()
        self.addCleanup(srv.stop)
        return srv

    def vorn(self, *args, **kwargs):
        return super().vorn(*ANON, *args, **kwargs)

    def retrs(self, srv):
        return [c for c in srv.commands() if c.startswith("RETR")]


class DataConnections(FaultCase):

    def test_pasv_refused_or_unreadable_falls_back_to_port(self):
        cases = [
            ("500 PASV not understood.", "\nCannot initiate PASV transfer.\n"),
            ("227 Entering Passive Mode (127,0,0,1).", "\nCannot parse PASV response.\n"),
        ]
        for reply, message in cases:
            with self.subTest(reply=reply):
                srv = self.fault(replies={"PASV": reply})
                cwd = self.mkdir(f"pasv-{len(reply)}")
                r = self.vorn("--passive-ftp", srv.url("pub/a.bin"), cwd=cwd)
                self.assertExit(r, 0)
                self.assertLogHas(r, "==> PASV ... " + message + "==> PORT ... done.")
                self.assertEqual(read(os.path.join(cwd, "a.bin")), DATA)
                cmds = srv.commands()
                self.assertEqual(cmds[cmds.index("PASV") + 1][:5], "PORT ")

    def test_pasv_address_is_not_trusted(self):
        srv = self.fault(pasv_address="127.0.0.2")
        r = self.vorn("-d", "--passive-ftp", srv.url("pub/a.bin"))
        self.assertExit(r, 0)
        self.assertSaved("a.bin", DATA, result=r)
        self.assertEqual(srv.data_peers, ["127.0.0.1"])
        self.assertLogHas(r, "The PASV reply names 127.0.0.2; the data connection goes to the server, 127.0.0.1.\n")
        self.assertLogMatches(r, r"Will try connecting to 127\.0\.0\.1:\d+\.\n")

    def test_active_data_connection_only_from_the_server(self):
        srv = self.fault(port_source="127.0.0.2")
        r = self.vorn("-t", "2", srv.url("pub/a.bin"))
        self.assertExit(r, 1)
        self.assertEqual(r.err.count("accept: "), 2, r)
        self.assertLogHas(r, "Giving up.\n\n")
        self.assertEqual(self.local_files(), [])
        # A failed accept leaves no half-used control connection behind: each try logs in.
        self.assertEqual(srv.sessions, 2)
        self.assertEqual(len(self.retrs(srv)), 2)


    def test_a_server_that_cannot_connect_is_not_waited_for(self):
        # The transfer starts, the server's connection fails, and it says so on the control
        # connection: that ends the wait, not the time limit.
        def retr(session, arg):
            session.reply("150 Opening BINARY mode data connection.")
            time.sleep(0.3)
            return "425 Cannot open data connection."

        srv = self.fault(replies={"RETR": retr})
        start = time.monotonic()
        r = self.vorn("-t", "2", "-T", "600", srv.url("pub/a.bin"))
        self.assertExit(r, 1)
        self.assertLess(time.monotonic() - start, 60)
        self.assertEqual(r.err.count("accept: 425 Cannot open data connection.\n"), 2, r)
        self.assertEqual(srv.sessions, 2)
        self.assertEqual(self.local_files(), [])


class OverIPv6(FaultCase):

    def test_passive_and_active_data_over_ipv6(self):
        cases = [
            # (args, the data connection's command)
            (["--passive-ftp"], "EPSV"),
            ([], "EPRT |2|::1|"),
        ]
        for i, (args, command) in enumerate(cases):
            with self.subTest(args=args):
                srv = self.fault(host="::1")
                cwd = self.mkdir(f"v6-{i}")
                r = self.vorn(*args, srv.url("pub/a.bin"), cwd=cwd)
                self.assertExit(r, 0)
                self.assertEqual(read(os.path.join(cwd, "a.bin")), DATA)
                self.assertLogHas(r, f"Connecting to [::1]:{srv.port}... connected!\n")
                self.assertLogHas(r, f"==> {command[:4]} ... done.    ==> RETR a.bin ... done.\n")
                cmds = srv.commands()
                self.assertTrue(any(c.startswith(command) for c in cmds), cmds)
                self.assertFalse([c for c in cmds if c.startswith(("PASV", "PORT"))])
                self.assertEqual(srv.data_peers, ["::1"])

    def test_refused_epsv_falls_back_to_eprt(self):
        srv = self.fault(host="::1", replies={"EPSV": "500 EPSV not understood."})
        r = self.vorn("--passive-ftp", srv.url("pub/a.bin"))
        self.assertExit(r, 0)
        self.assertLogHas(r, "==> EPSV ... \nCannot initiate EPSV transfer.\n==> EPRT ... done.")
        self.assertSaved("a.bin", DATA, result=r)


class Continuation(FaultCase):

    def test_cut_transfers_are_continued(self):
        cases = [
            ("426 Transfer aborted.", "Data transfer aborted.\n"),
            (None, "Control connection closed.\n"),
        ]
        for reply, message in cases:
            with self.subTest(reply=reply):
                srv = self.fault(cut=Cut(after=5000, reply=reply))
                cwd = self.mkdir(f"cut-{reply is None}")
                r = self.vorn("--passive-ftp", srv.url("pub/a.bin"), cwd=cwd)
                self.assertExit(r, 0)
                self.assertLogMatches(r, r"\d\d:\d\d:\d\d \([\d.]+ [KM]?B/s\) - " + message + "Retrying.\n\n")
                self.assertLogHas(r, "  (try: 2) => `a.bin'\n")
                self.assertLogHas(r, "==> REST 5000 ... done.")
                self.assertEqual(sha256(read(os.path.join(cwd, "a.bin"))), sha256(DATA))
                login = ["USER anonymous", "PASS tester@example.org", "TYPE I", "CWD pub"]
                again = ([] if reply else login) + ["PASV", "SIZE a.bin", "REST 5000", "RETR a.bin"]
                self.assertEqual(srv.commands(), login + ["PASV", "RETR a.bin"] + again)

    def test_refused_rest_rewrites_the_file_from_its_start(self):
        srv = self.fault(cut=Cut(after=5000), replies={"REST": "502 REST not implemented."})
        r = self.vorn(srv.url("pub/a.bin"))
        self.assertExit(r, 0)
        self.assertLogHas(r, "==> REST 5000 ... \nREST failed, starting from scratch.\n")
        self.assertSaved("a.bin", DATA, result=r)

    def test_only_bytes_of_this_retrieval_are_continued(self):
        old = b"an older file of another size\n" * 10
        # The first RETR fails before any byte is written; the retry must not take the old
        # local file for a part of this one.
        calls = []

        def retr_once(session, arg):
            calls.append(arg)
            return "425 Cannot open data connection." if len(calls) == 1 else None

        srv = self.fault(replies={"RETR": retr_once})
        self.put_local("a.bin", old)
        r = self.vorn("-N", srv.url("pub/a.bin"))
        self.assertExit(r, 0)
        self.assertLogHas(r, "Error in server response, closing control connection.\n")
        self.assertSaved("a.bin", DATA, mtime=LISTING_DAY, result=r)
        self.assertFalse([c for c in srv.commands() if c.startswith("REST")])

        # With -O the offset is the output document's, whatever lies at the URL's own name.
        srv = self.fault(cut=Cut(after=7000))
        self.put_local("a.bin", old)
        r = self.vorn("-O", "out.bin", "-t", "2", srv.url("pub/a.bin"))
        self.assertExit(r, 0)
        self.assertSaved("out.bin", DATA, result=r)
        self.assertEqual(self.read_local("a.bin"), old)
        self.assertIn("REST 7000", srv.commands())

        # Backups are made when a file starts, never when it continues.
        srv = self.fault(cut=Cut(after=3000))
        host = f"127.0.0.1:{srv.port}"
        self.put_local(f"{host}/pub/a.bin", old)
        r = self.vorn("-x", "--backups=1", srv.url("pub/a.bin"))
        self.assertExit(r, 0)
        self.assertSaved(f"{host}/pub/a.bin", DATA, result=r)
        self.assertEqual(self.read_local(f"{host}/pub/a.bin.1"), old)
        self.assertIn("REST 3000", srv.commands())


class Replies(FaultCase):

    def test_refusals_end_at_once_and_transient_failures_are_retried(self):
        cases = [
            # (replies, message, RETRs sent, retried)
            ({"RETR": "550 Permission denied."}, "No such file `a.bin'.\n\n", 1, False),
            ({"CWD": "550 No such directory."}, "No such directory `pub'.\n\n", 0, False),
            ({"RETR": "451 Local error."},
             "Error in server response, closing control connection.\n", 2, True),
            ({"TYPE": "504 Type not supported."},
             "Unknown type `I', closing control connection.\n", 0, True),
            ({"USER": "421 Too many users."}, "The server refuses login.\n", 0, True),
            ({"PORT": "500 Illegal PORT command."}, "Invalid PORT.\n", 0, True),
        ]
        for i, (replies, message, retrs, retried) in enumerate(cases):
            with self.subTest(replies=replies):
                srv = self.fault(replies=replies)
                r = self.vorn("-t", "2", srv.url("pub/a.bin"), cwd=self.mkdir(f"case-{i}"))
                self.assertExit(r, 1)
                self.assertLogHas(r, message)
                self.assertEqual(len(self.retrs(srv)), retrs)
                self.assertEqual(r.err.count("Retrying.\n\n"), 1 if retried else 0, r)
                self.assertEqual(r.err.count("Giving up.\n\n"), 1 if retried else 0, r)

    def test_a_refused_directory_of_a_walk_is_named_as_asked_for(self):
        # The walk names a directory below the top by its whole path from the login
        # directory; the refusal must show that path, not the one relative to the top.
        srv = self.fault(files={"d/ok.txt": b"ok\n", "d/z/last.txt": b"last\n"},
                         listings={"d": listing(dir_line("bad"), file_line("ok.txt", 3),
                                                dir_line("z"))})
        r = self.vorn("-r", "-nH", srv.url("d/"))
        self.assertExit(r, 0)
        self.assertLogHas(r, "==> CWD /d/bad ... \nNo such directory `/d/bad'.\n\n")
        self.assertEqual(self.local_files(), ["d/ok.txt", "d/z/last.txt"])

    def test_multi_line_and_malformed_replies(self):
        srv = self.fault(greeting="220-Welcome\r\n220-to the\r\n220 fault server\r\n",
                         replies={"TYPE": "200-first\r\nnot a reply line\r\n20\r\n200 Type set."})
        r = self.vorn(srv.url("pub/a.bin"))
        self.assertExit(r, 0)
        self.assertSaved("a.bin", DATA, result=r)

    def test_endless_reply_is_a_read_failure(self):
        srv = self.fault(replies={"USER": ENDLESS})
        start = time.monotonic()
        r = self.vorn("-t", "1", srv.url("pub/a.bin"))
        self.assertExit(r, 1)
        self.assertLogHas(r, "Error in server response, closing control connection.\n")
        self.assertLess(time.monotonic() - start, 30)

    def test_skey_challenge(self):
        srv = self.fault(skey=("s/key", 97, "ab12345", "DAVE WHOA TINE RITE ERIC RENA"))
        r = self.vorn("-S", srv.url("pub/a.bin", "bob", "secret"))
        self.assertExit(r, 0)
        self.assertSaved("a.bin", DATA, result=r)
        self.assertIn("PASS DAVE WHOA TINE RITE ERIC RENA", srv.commands())
        self.assertLogHas(r, "--> PASS Ejtiyg Yxqxl!")
        self.assertLogLacks(r, "secret")

        srv = self.fault(skey=("s/key", 10000, "ab12345", "never"))
        r = self.vorn("-t", "1", srv.url("pub/a.bin", "bob", "secret"))
        self.assertExit(r, 1)
        self.assertLogHas(r, "The server refuses login.\n")
        self.assertFalse([c for c in srv.commands() if c.startswith("PASS")])

    def test_line_breaks_are_never_sent(self):
        srv = self.fault()
        base = f"ftp://127.0.0.1:{srv.port}"
        cases = [
            (f"{base}/pub/a.bin%0D%0ADELE%20a.bin", "file name"),
            (f"{base}/pub%0ADELE%20x/a.bin", "directory"),
            (f"ftp://bob%0D%0AQUIT:pw@127.0.0.1:{srv.port}/pub/a.bin", "user name"),
            (f"ftp://bob:pw%0AQUIT@127.0.0.1:{srv.port}/pub/a.bin", "password"),
            (f"{base}/pub/a%00b", "file name"),
        ]
        for url, field in cases:
            with self.subTest(field=field, url=url):
                r = self.vorn(url)
                self.assertExit(r, 1)
                self.assertLogHas(r, f"the {field} holds a line break or a NUL byte; not sent.\n")
                self.assertLogLacks(r, "Retrying")
        self.assertEqual(srv.sessions, 0)
        self.assertEqual(self.local_files(), [])


class Listings(FaultCase):

    def test_hostile_listing_stays_inside_the_tree(self):
        hostile = listing(
            file_line("../../etc/passwd", 10), dir_line("../"), file_line("a/b", 10),
            file_line("cr\rDELE x", 10), file_line("..", 10), dir_line("."),
            file_line("huge", 99999999999999999999999),
            dir_line("locked", "dr-xr-xr-x"), file_line("open.bin", 10240, "-rw-rw-rw-"))
        srv = self.fault(listings={"pub": hostile},
                         files={"pub/open.bin": DATA[:10240], "pub/locked/in.txt": b"in\n",
                                "pub/huge": b"h"})
        old_mask = os.umask(0o022)
        try:
            r = self.vorn("-r", "-nH", srv.url("pub/"))
        finally:
            os.umask(old_mask)
        self.assertExit(r, 0)
        self.assertEqual(self.local_files(), ["pub/huge", "pub/locked/in.txt", "pub/open.bin"])
        self.assertEqual(sorted(os.listdir(self.tmp)), ["home", "work", "www"])
        self.assertEqual(self.retrs(srv), ["RETR huge", "RETR open.bin", "RETR in.txt"])
        self.assertEqual(stat.S_IMODE(os.stat(self.local("pub/open.bin")).st_mode), 0o644)
        # A listed 'dr-xr-xr-x' leaves the owner able to fill the directory next time.
        self.assertEqual(stat.S_IMODE(os.stat(self.local("pub/locked")).st_mode), 0o755)
        self.assertEqual(int(os.stat(self.local("pub/open.bin")).st_mtime), LISTING_DAY)

    def test_control_characters_from_the_server_reach_the_log_escaped(self):
        names = listing(file_line("t\x1b]0;owned\x07.txt", 3), dir_line("d\x1b[2J"),
                        f"lrwxrwxrwx   1 ftp ftp 10 {LISTING_DATE} l -> \x1b[31mred")
        srv = self.fault(listings={"pub": names}, files={"pub/t\x1b]0;owned\x07.txt": b"t!\n"})
        r = self.vorn("-N", "-g", "on", srv.url("pub/*"))
        self.assertExit(r, 0)
        self.assertNotIn("\x1b", r.err)
        self.assertLogHas(r, "==> RETR t\\x1B]0;owned\\x07.txt ... done.")
        self.assertLogHas(r, "Skipping directory `d\\x1B[2J'.")
        self.assertLogHas(r, "Creating symlink l -> \\x1B[31mred\n")
        self.assertEqual(read(self.local("t\x1b]0;owned\x07.txt")), b"t!\n")

    def test_symbolic_links_are_never_written_through(self):
        outside = self.mkdir("outside")
        victim = os.path.join(outside, "victim")
        with open(victim, "wb") as fh:
            fh.write(b"keep me\n")
        os.chmod(victim, 0o600)
        os.utime(victim, (1_100_000_000, 1_100_000_000))
        first = listing(f"lrwxrwxrwx   1 ftp ftp 10 {LISTING_DATE} x -> {outside}",
                        f"lrwxrwxrwx   1 ftp ftp 10 {LISTING_DATE} lnk -> {victim}",
                        file_line("a.bin", len(DATA), "-rwxrwxrwx"))
        srv = self.fault(listings={"pub": first})
        r = self.vorn("-r", "-nH", srv.url("pub/"))
        self.assertExit(r, 0)
        self.assertEqual(os.readlink(self.local("pub/x")), outside)
        self.assertLogHas(r, f"Creating symlink pub/lnk -> {victim}\n")

        # The next run's listing has 'x' as a directory and 'a.bin' planted as a link.
        os.unlink(self.local("pub/a.bin"))
        os.symlink(victim, self.local("pub/a.bin"))
        second = listing(dir_line("x"), file_line("a.bin", len(DATA)))
        srv = self.fault(listings={"pub": second, "pub/x": listing(file_line("f.txt", 3))},
                         files={"pub/a.bin": DATA, "pub/x/f.txt": b"f!\n"})
        r = self.vorn("-r", "-nH", srv.url("pub/"))
        self.assertExit(r, 0)
        self.assertLogHas(r, "pub/x/.listing: not written, `pub/x' on its way is a symbolic link.\n")
        self.assertEqual(os.listdir(outside), ["victim"])
        self.assertFalse(os.path.islink(self.local("pub/a.bin")))
        self.assertSaved("pub/a.bin", DATA, result=r)
        st = os.stat(victim)
        self.assertEqual((st.st_size, stat.S_IMODE(st.st_mode), int(st.st_mtime)), (8, 0o600, 1_100_000_000))
        self.assertNotIn("RETR f.txt", srv.commands())

    def test_failed_listings_and_files_are_not_successes(self):
        cases = [
            # (args, URL path)
            ([], "pub/"),
            ([], "pub/*.bin"),
            (["-r"], "pub/"),
        ]
        for args, path in cases:
            with self.subTest(args=args, path=path):
                srv = self.fault(replies={"LIST": "550 Permission denied."})
                r = self.vorn(*args, srv.url(path), cwd=self.mkdir("fail" + str(len(args)) + path[-2]))
                self.assertExit(r, 1)
                self.assertLogHas(r, "No such file or directory `.'.\n\n")
                self.assertEqual(self.retrs(srv), [])

        # A time-stamp is never put on a file whose retrieval failed.
        srv = self.fault(cut=Cut(after=5000, each=True))
        r = self.vorn("-N", "-t", "1", srv.url("pub/a.bin"))
        self.assertExit(r, 1)
        self.assertEqual(len(self.read_local("a.bin")), 5000)
        self.assertNotEqual(int(os.stat(self.local("a.bin")).st_mtime), LISTING_DAY)

    def test_old_listing_never_taken_and_empty_matches_send_no_retr(self):
        srv = self.fault(files={"pub/a.bin": DATA, "pub/sub/b.bin": b"b"})
        self.put_local("pub/.listing", listing(file_line("ghost.bin", 10)).encode())
        r = self.vorn("-nc", "-r", "-nH", "--dont-remove-listing", srv.url("pub/"))
        self.assertExit(r, 0)
        self.assertEqual(self.retrs(srv), ["RETR a.bin", "RETR b.bin"])
        self.assertNotIn("ghost.bin", self.read_local("pub/.listing").decode())

        srv = self.fault(files={"pub/a.bin": DATA, "pub/empty/.keep": b""},
                         listings={"pub/empty": ""})
        r = self.vorn("-r", "-nH", "-R", "*.bin", srv.url("pub/"), cwd=self.mkdir("rejected"))
        self.assertExit(r, 0)
        self.assertLogHas(r, "Rejecting `a.bin'.\n")
        self.assertEqual(self.retrs(srv), [])

    def test_globbing_off_takes_the_name_literally(self):
        files = {"pub/[a].txt": b"literal\n", "pub/a.txt": b"pattern\n"}
        cases = [
            # (args, files saved)
            (["-N", "-g", "off"], {"[a].txt": b"literal\n"}),
            (["-N"], {"a.txt": b"pattern\n"}),
        ]
        for i, (args, saved) in enumerate(cases):
            with self.subTest(args=args):
                srv = self.fault(files=files)
                cwd = self.mkdir(f"glob-{i}")
                r = self.vorn(*args, srv.url("pub/[a].txt"), cwd=cwd)
                self.assertExit(r, 0)
                self.assertEqual({n: read(os.path.join(cwd, n)) for n in os.listdir(cwd)}, saved)
                self.assertEqual(self.retrs(srv), ["RETR " + n for n in saved])

    def test_index_page_escapes_what_the_server_says(self):
        names = listing(file_line("<img src=x onerror=alert(1)>", 1), file_line('say "hi" & go', 2),
                        file_line("q?x#y%z", 3), dir_line("d<i>r"))
        srv = self.fault(listings={"pub": names}, users={"us&er": "pa<ss"})
        r = self.vorn("-O", "page.html", srv.url("pub/", "us&er", "pa<ss"))
        self.assertExit(r, 0)
        page = self.read_local("page.html").decode()
        base = f"ftp://us&amp;er@127.0.0.1:{srv.port}/pub/"
        self.assertIn(f'<a href="{base}&lt;img src=x onerror=alert(1)&gt;">'
                      "&lt;img src=x onerror=alert(1)&gt;</a>", page)
        self.assertIn(f'<a href="{base}say &quot;hi&quot; &amp; go">say &quot;hi&quot; &amp; go</a>', page)
        self.assertIn(f'<a href="{base}q%3Fx%23y%25z">q?x#y%z</a>', page)
        self.assertIn(f'<a href="{base}d&lt;i&gt;r/">d&lt;i&gt;r/</a>', page)
        self.assertNotIn("<img", page)
        self.assertNotIn("pa<ss", page + r.err)


class DeepTree(FaultCase):
    """A server whose every directory holds one directory more, DEPTH levels down."""

    DEPTH = int(os.environ.get("VORN_DEEP_TREE", "10000"))

    def test_a_tree_ten_thousand_directories_deep(self):
        depth = self.DEPTH

        class Deep(FtpFaultServer):
            def __init__(self):
                super().__init__(files={})
                self.received = _Discard()

            def is_dir(self, path):
                return path == "" or (path.count("/") < depth and set(path.split("/")) == {"d"})

            def listing_of(self, path):
                if not self.is_dir(path):
                    return None
                level = 0 if path == "" else path.count("/") + 1
                line = dir_line("d") if level < depth else file_line("leaf.txt", 5)
                return listing(line).encode()

        srv = Deep()
        srv.files = _Leaf(depth)
        srv.start()
        self.addCleanup(srv.stop)
        r = self.vorn("-q", "-r", "-l", "0", "-nd", "--passive-ftp", srv.url("/"), timeout=600)
        self.assertExit(r, 0)
        self.assertEqual(self.read_local("leaf.txt"), b"leaf\n")
        self.assertEqual(srv.sessions, 1)


class _Discard(list):
    """A command record that keeps nothing (the deep tree's CWD lines add up to 100 MB)."""

    def append(self, item):
        pass


class _Leaf(dict):
    """The deep tree's one file, at the bottom."""

    def __init__(self, depth):
        super().__init__()
        self.path = "/".join(["d"] * depth) + "/leaf.txt"

    def get(self, path, default=None):
        return b"leaf\n" if path == self.path else default


if __name__ == "__main__":
    unittest.main()
