"""FTP from proftpd as a user sees it: files, logins, index pages, wildcards, time-stamps,
continuation, recursive walks with their modes, times and links, and squid as FTP proxy."""

import os
import re
import stat
import time
import unittest

from harness import TIME, VornTestCase, sha256
from servers import FTP_PASSWORD, FTP_USER, ProftpdServer, SquidServer, ftp_sample_tree

# A listing shows a date without a time for files older than half a year; the local file
# then carries midnight (UTC, the tests' zone) of that day.
SAMPLE_MTIME = 1_000_000_000
SAMPLE_DAY = SAMPLE_MTIME - SAMPLE_MTIME % 86400
# Passwords of the anonymous logins, so no test depends on the machine's host name.
ANON = ["-e", "passwd=tester@example.org"]


class ProftpdCase(VornTestCase):
    """proftpd serving the sample tree anonymously and FTP_USER's home (not "/")."""

    def setUp(self):
        super().setUp()
        self.anon = self.mkdir("anon")
        self.user_home = self.mkdir("uma")
        self.files = ftp_sample_tree(self.anon, large_size=3 << 20, mtime=SAMPLE_MTIME)
        os.makedirs(os.path.join(self.user_home, "pub/d"))
        self.user_files = {"mine.txt": b"only for uma\n", "pub/d/x.txt": b"x marks\n"}
        for rel, data in self.user_files.items():
            with open(os.path.join(self.user_home, rel), "wb") as fh:
                fh.write(data)
        self.srv = ProftpdServer(self.anon, self.user_home).start()
        self.addCleanup(self.srv.stop)

    def vorn(self, *args, **kwargs):
        return super().vorn(*ANON, *args, **kwargs)

    def commands(self, count_of=None, at_least=1):
        """The server's command log, once it holds AT_LEAST commands COUNT_OF (or any)."""
        def ready(recs):
            return sum(1 for r in recs if count_of is None or r["command"] == count_of) >= at_least
        return self.srv.wait_commands(ready)

    def sequence(self, records):
        return [(r["command"], r["argument"]) for r in records]

    def assertTree(self, root, expected):
        """ROOT holds exactly the files of EXPECTED ({relpath: bytes}), byte for byte."""
        found = {}
        for dirpath, _dirs, names in os.walk(root):
            for n in names:
                path = os.path.join(dirpath, n)
                if not os.path.islink(path):
                    with open(path, "rb") as fh:
                        found[os.path.relpath(path, root)] = sha256(fh.read())
        self.assertEqual(found, {k: sha256(v) for k, v in expected.items()})


class SingleFiles(ProftpdCase):

    def test_one_file_active_by_default_and_passive(self):
        data = self.files["pub/large.bin"]
        port = self.srv.port
        r = self.vorn(self.srv.url("pub/large.bin"))
        self.assertExit(r, 0)
        self.assertSaved("large.bin", data, result=r)
        self.assertRegex(r.err, (
            rf"^--{TIME}--  ftp://127\.0\.0\.1:{port}/pub/large\.bin\n"
            rf"  {' ' * 8} => `large\.bin'\n"
            rf"Connecting to 127\.0\.0\.1:{port}\.\.\. connected!\n"
            rf"Logging in as anonymous \.\.\. Logged in!\n"
            rf"==> TYPE I \.\.\. done\.  ==> CWD pub \.\.\. done\.\n"
            rf"==> PORT \.\.\. done\.    ==> RETR large\.bin \.\.\. done\.\n"
            rf"Length: 3,145,728 \(unauthoritative\)\n"))
        self.assertRegex(r.err, rf"\n{TIME} \([\d.]+ [KM]?B/s\) - `large\.bin' saved \[3145728\]\n\n$")

        r = self.vorn("--passive-ftp", "-O", "passive.bin", self.srv.url("pub/large.bin"))
        self.assertExit(r, 0)
        self.assertSaved("passive.bin", data, result=r)
        self.assertLogHas(r, "==> PASV ... done.    ==> RETR large.bin ... done.\n")
        records = self.commands("RETR", 2)
        self.assertEqual(self.sequence(records)[:4],
                         [("USER", "anonymous"), ("PASS", "(hidden)"), ("TYPE", "I"), ("CWD", "pub")])
        self.assertEqual([r["command"] for r in records if r["command"] in ("PORT", "PASV")],
                         ["PORT", "PASV"])
        self.assertEqual(sum(r["command"] == "USER" for r in records), 2)

    def test_non_verbose_and_quiet(self):
        r = self.vorn("-nv", self.srv.url("pub/readme.txt"))
        self.assertExit(r, 0)
        self.assertRegex(r.err, rf'\A{TIME} URL: ftp://127\.0\.0\.1:{self.srv.port}/pub/readme\.txt '
                                rf'\[15\] -> "readme\.txt" \[1\]\n\Z')
        r = self.vorn("-q", self.srv.url("pub/name with spaces.txt"))
        self.assertExit(r, 0)
        self.assertEqual((r.out, r.err), ("", ""))
        self.assertSaved("name with spaces.txt", self.files["pub/name with spaces.txt"])

    def test_password_user_from_the_url_netrc_and_the_log_never_shows_the_password(self):
        url = self.srv.url("mine.txt", FTP_USER, FTP_PASSWORD)
        for args in (["-nv"], ["-d"], ["-S"]):
            with self.subTest(args=args):
                cwd = self.mkdir("url" + args[0])
                r = self.vorn(*args, url, cwd=cwd)
                self.assertExit(r, 0)
                with open(os.path.join(cwd, "mine.txt"), "rb") as fh:
                    self.assertEqual(fh.read(), b"only for uma\n")
                self.assertNotIn(FTP_PASSWORD, r.err + r.out)
        self.assertIn(f"ftp://{FTP_USER}:{'x' * len(FTP_PASSWORD)}@127.0.0.1:{self.srv.port}/mine.txt",
                      r.err)
        self.assertIn("--> PASS Ejtiyg Yxqxl!", r.err)

        with open(os.path.join(self.home, ".netrc"), "w") as fh:
            fh.write(f"machine 127.0.0.1 login {FTP_USER} password {FTP_PASSWORD}\n")
        os.chmod(os.path.join(self.home, ".netrc"), 0o600)
        r = self.vorn("-O", "netrc.txt", self.srv.url("mine.txt"))
        self.assertExit(r, 0)
        self.assertSaved("netrc.txt", b"only for uma\n", result=r)
        self.assertLogHas(r, f"Logging in as {FTP_USER} ... Logged in!")

        r = self.vorn(self.srv.url("mine.txt", FTP_USER, "wrong"))
        self.assertExit(r, 1)
        self.assertLogHas(r, "Login incorrect.\n")
        self.assertLogLacks(r, "Retrying")

    def test_missing_file_and_directory_fail_at_once(self):
        r = self.vorn(self.srv.url("pub/missing.bin"))
        self.assertExit(r, 1)
        self.assertLogHas(r, "==> RETR missing.bin ... \nNo such file `missing.bin'.\n\n")
        r = self.vorn(self.srv.url("nodir/file.bin"))
        self.assertExit(r, 1)
        self.assertLogHas(r, "==> CWD nodir ... \nNo such directory `nodir'.\n\n")
        self.assertEqual(self.local_files(), [])
        records = self.commands("CWD", 2)
        self.assertEqual(sum(r["command"] == "RETR" for r in records), 1)

    def test_continue_with_rest(self):
        data = self.files["pub/large.bin"]
        self.put_local("large.bin", data[:1 << 20])
        r = self.vorn("-c", self.srv.url("pub/large.bin"))
        self.assertExit(r, 0)
        self.assertSaved("large.bin", data, result=r)
        # proftpd counts what is left in its transfer reply; the whole size comes from SIZE.
        self.assertLogHas(r, f"==> SIZE large.bin ... done.  ==> REST {1 << 20} ... done.    \n"
                             "==> RETR large.bin ... done.\nLength: 3,145,728 [2,097,152 to go]\n")
        self.assertLogHas(r, "[ skipping 1000K ]")
        self.assertIn(("REST", str(1 << 20)), self.sequence(self.commands("RETR")))


class DirectoriesAndWildcards(ProftpdCase):

    def test_directory_url_writes_an_index_page(self):
        r = self.vorn(self.srv.url("pub/"))
        self.assertExit(r, 0)
        self.assertEqual(self.local_files(), ["index.html"])
        self.assertRegex(r.err, r"Removed `\.listing'\.\nWrote HTML-ized index to `index\.html' \[\d+\]\.\n$")
        page = self.read_local("index.html").decode()
        base = f"ftp://127.0.0.1:{self.srv.port}/pub/"
        self.assertIn(f"<title>Index of /pub on 127.0.0.1:{self.srv.port}</title>", page)
        self.assertIn(f'  2001 Sep 09        File        <a href="{base}large.bin">large.bin</a>  (3,145,728 bytes)\n', page)
        self.assertIn(f'Directory   <a href="{base}sub/">sub/</a> \n', page)
        self.assertIn(f'Link        <a href="{base}latest">latest</a> -> readme.txt\n', page)
        self.assertIn(f'<a href="{base}name with spaces.txt">name with spaces.txt</a>', page)

        r = self.vorn("--dont-remove-listing", "-O", "page.html", self.srv.url("pub/"))
        self.assertExit(r, 0)
        self.assertLogHas(r, "Wrote HTML-ized index to `page.html'.\n")
        self.assertIn("latest -> readme.txt", self.read_local(".listing").decode())
        self.assertIn(f'<a href="{base}tool.sh">', self.read_local("page.html").decode())

    def test_listing_lines_are_shown_without_their_line_ends(self):
        # proftpd ends listing lines with CR LF; the CR is the line's end, not its text.
        readme = r"\n-rw-r--r-- +1 \S+ +\S+ +15 Sep +9 +2001 readme\.txt\n"
        for args in (["-S"], ["-d"]):
            with self.subTest(args=args):
                r = self.vorn(*args, self.srv.url("pub/"), cwd=self.mkdir("shown" + args[0]))
                self.assertExit(r, 0)
                self.assertRegex(r.err, readme)
                self.assertLogLacks(r, "\\x0D")

    def test_wildcards(self):
        cases = [
            # (args, URL path, files saved, log text)
            ([], "pub/*.txt", ["name with spaces.txt", "readme.txt"], None),
            ([], "pub/[rt]*", ["readme.txt", "tool.sh"], None),
            ([], "pub/*.none", [], "No matches on pattern `*.none'.\n"),
            (["-g", "off"], "pub/*.txt", [], "No such file `*.txt'.\n"),
        ]
        for i, (args, path, saved, text) in enumerate(cases):
            with self.subTest(path=path, args=args):
                cwd = self.mkdir(f"glob-{i}")
                r = self.vorn(*args, self.srv.url(path), cwd=cwd)
                self.assertExit(r, 1 if args else 0)
                self.assertEqual(sorted(os.listdir(cwd)), saved)
                for name in saved:
                    with open(os.path.join(cwd, name), "rb") as fh:
                        self.assertEqual(fh.read(), self.files["pub/" + name])
                if text:
                    self.assertLogHas(r, text)
        # A pattern is matched against the listing, one login for all its files.
        records = self.commands("RETR", 4)
        self.assertEqual(sum(r["command"] == "USER" for r in records), 4)

    def test_timestamping_against_the_listing(self):
        url = self.srv.url("pub/readme.txt")
        r = self.vorn("-N", url)
        self.assertExit(r, 0)
        self.assertSaved("readme.txt", self.files["pub/readme.txt"], mtime=SAMPLE_DAY, result=r)
        self.assertEqual(stat.S_IMODE(os.stat(self.local("readme.txt")).st_mode), 0o644)

        r = self.vorn("-N", url)
        self.assertExit(r, 0)
        self.assertLogHas(r, "Local file `readme.txt' is more recent, not retrieving.\n\n")
        self.assertLogLacks(r, "RETR")

        changed = b"changed locally, longer than the original\n"
        self.put_local("readme.txt", changed, mtime=SAMPLE_DAY + 5)
        r = self.vorn("-N", url)
        self.assertExit(r, 0)
        self.assertLogHas(r, f"The sizes do not match (local {len(changed)}), retrieving.\n")
        self.assertSaved("readme.txt", self.files["pub/readme.txt"], mtime=SAMPLE_DAY, result=r)

        # A file the listing does not show is fetched by its name all the same.
        r = self.vorn("-N", self.srv.url("pub/missing.txt"))
        self.assertExit(r, 1)
        self.assertLogHas(r, "No such file `missing.txt'.")

    def test_listing_times_of_day(self):
        recent = int(time.time()) - 3 * 86400
        recent -= recent % 60
        os.utime(os.path.join(self.anon, "pub/readme.txt"), (recent, recent))
        r = self.vorn("-N", self.srv.url("pub/readme.txt"))
        self.assertExit(r, 0)
        self.assertSaved("readme.txt", self.files["pub/readme.txt"], mtime=recent, result=r)


class RecursiveWalks(ProftpdCase):

    def expected(self, prefix, files=None):
        files = self.files if files is None else files
        return {prefix + rel[len("pub/"):] if prefix is not None else rel: data
                for rel, data in files.items()}

    def test_mirror_with_modes_times_links_and_one_login(self):
        r = self.vorn("-r", "-l", "0", "-nH", self.srv.url("pub/"))
        self.assertExit(r, 0)
        self.assertTree(os.path.join(self.cwd, "pub"), self.expected(""))
        tool = os.stat(self.local("pub/tool.sh"))
        self.assertEqual(stat.S_IMODE(tool.st_mode), 0o755)
        self.assertEqual(stat.S_IMODE(os.stat(self.local("pub/readme.txt")).st_mode), 0o644)
        for rel in ("pub/readme.txt", "pub/sub/deep/leaf.txt", "pub/large.bin"):
            self.assertEqual(int(os.stat(self.local(rel)).st_mtime), SAMPLE_DAY, rel)
        self.assertEqual(os.readlink(self.local("pub/latest")), "readme.txt")
        self.assertTrue(os.path.isdir(self.local("pub/empty")))
        self.assertFalse([f for f in self.local_files() if f.endswith(".listing")])
        self.assertRegex(r.err, r"\nFINISHED --\d\d:\d\d:\d\d--\nDownloaded: 3,146,\d{3} bytes in 6 files\n$")

        records = self.commands("RETR", 6)
        self.assertEqual(sum(rec["command"] == "USER" for rec in records), 1)
        cwds = [rec["argument"] for rec in records if rec["command"] == "CWD"]
        top = os.path.realpath(self.anon)
        self.assertEqual(cwds, ["pub", f"{top}/pub/empty", f"{top}/pub/sub", f"{top}/pub/sub/deep"])
        self.assertEqual(sum(rec["command"] == "LIST" for rec in records), 4)

        # The second run finds every file current and fetches none.
        r = self.vorn("-m", "-nH", self.srv.url("pub/"))
        self.assertExit(r, 0)
        self.assertLogHas(r, "Already have correct symlink pub/latest -> readme.txt\n\n")
        self.assertEqual(r.err.count("is more recent, not retrieving."), 6)

    def test_a_listed_link_to_a_directory_keeps_its_name_run_after_run(self):
        # Followed, the link looks like a directory in the way of its own name, and every
        # run would add one more numbered link beside it.
        os.symlink("sub", os.path.join(self.anon, "pub/sublink"))
        for name, args in [("mirror", ["-m"]), ("recursive, no clobber", ["-r", "-nc"])]:
            with self.subTest(name):
                cwd = self.mkdir("links " + name)
                for _ in range(3):
                    r = self.vorn(*args, "-nH", self.srv.url("pub/"), cwd=cwd)
                    self.assertExit(r, 0)
                pub = os.path.join(cwd, "pub")
                self.assertEqual(sorted(n for n in os.listdir(pub) if n.startswith("sublink")),
                                 ["sublink"])
                self.assertEqual(os.readlink(os.path.join(pub, "sublink")), "sub")
                self.assertLogHas(r, "Already have correct symlink pub/sublink -> sub\n\n")

    def test_walk_of_a_password_user_stays_in_the_login_directory(self):
        r = self.vorn("-r", "-nH", self.srv.url("pub/", FTP_USER, FTP_PASSWORD))
        self.assertExit(r, 0)
        self.assertTree(os.path.join(self.cwd, "pub"), {"d/x.txt": b"x marks\n"})
        records = self.commands("RETR")
        home = os.path.realpath(self.user_home)
        self.assertEqual([rec["argument"] for rec in records if rec["command"] == "CWD"],
                         ["pub", f"{home}/pub/d"])
        self.assertLogLacks(r, FTP_PASSWORD)

    def test_limits_of_a_walk(self):
        cases = [
            # (name, args, files expected below pub/)
            ("level 1", ["-l", "1"], ["large.bin", "name with spaces.txt", "readme.txt", "tool.sh"]),
            ("accept", ["-A", "*.txt"],
             ["name with spaces.txt", "readme.txt", "sub/deep/leaf.txt", "sub/notes.txt"]),
            ("reject", ["-R", "*.bin,*.sh,*.txt"], []),
            ("exclude", ["-X", "/pub/sub"], ["large.bin", "name with spaces.txt", "readme.txt", "tool.sh"]),
            ("include", ["-I", "pub/sub/deep"], ["large.bin", "name with spaces.txt", "readme.txt",
                                                 "tool.sh"]),
            ("cut dirs", ["--cut-dirs=1", "-A", "leaf.txt"], None),
        ]
        for i, (name, args, files) in enumerate(cases):
            with self.subTest(name):
                cwd = self.mkdir(f"walk-{i}")
                r = self.vorn("-r", "-nH", *args, self.srv.url("pub/"), cwd=cwd)
                self.assertExit(r, 0)
                if files is None:
                    self.assertTree(cwd, {"sub/deep/leaf.txt": self.files["pub/sub/deep/leaf.txt"]})
                    continue
                self.assertTree(os.path.join(cwd, "pub"), {f: self.files["pub/" + f] for f in files})
        self.assertLogHas(r, "Rejecting `readme.txt'.\n")

    def test_quota_stops_the_walk(self):
        r = self.vorn("-r", "-nH", "-Q", "1m", self.srv.url("pub/"))
        self.assertExit(r, 0)
        self.assertLogHas(r, "Download quota (1,048,576 bytes) EXCEEDED!\n")
        self.assertEqual([f for f in self.local_files() if not f.endswith(".listing")], ["pub/large.bin"])

    def test_symbolic_links_retrieved_as_files(self):
        r = self.vorn("-r", "-nH", "--retr-symlinks", "-A", "latest", self.srv.url("pub/"))
        self.assertExit(r, 0)
        self.assertFalse(os.path.islink(self.local("pub/latest")))
        self.assertEqual(self.read_local("pub/latest"), self.files["pub/readme.txt"])


class KeptSessions(ProftpdCase):
    """The URLs of a list that go to one server with one login share its control
    connection: one login, then a CWD to each file's directory, absolute under the login
    directory; keep_alive = off brings back one session per URL."""

    def urls(self):
        return [self.srv.url("pub/readme.txt"), self.srv.url("pub/sub/notes.txt"),
                self.srv.url("pub/tool.sh"), self.srv.url("mine.txt", FTP_USER, FTP_PASSWORD),
                self.srv.url("pub/sub/deep/leaf.txt"), self.srv.url("pub/d/x.txt", FTP_USER,
                                                                  FTP_PASSWORD)]

    def expected(self):
        f = self.files
        return {"readme.txt": f["pub/readme.txt"], "notes.txt": f["pub/sub/notes.txt"],
                "tool.sh": f["pub/tool.sh"], "mine.txt": self.user_files["mine.txt"],
                "leaf.txt": f["pub/sub/deep/leaf.txt"], "x.txt": self.user_files["pub/d/x.txt"]}

    def test_a_list_logs_in_once_per_login(self):
        r = self.vorn(*self.urls())
        self.assertExit(r, 0)
        self.assertTree(self.cwd, self.expected())
        records = self.commands("RETR", 6)
        users = [rec["argument"] for rec in records if rec["command"] == "USER"]
        self.assertEqual(sorted(users), ["anonymous", FTP_USER])
        top = os.path.realpath(self.anon)
        cwds = [(rec["user"], rec["argument"]) for rec in records if rec["command"] == "CWD"]
        self.assertEqual([a for u, a in cwds if u != FTP_USER],
                         ["pub", f"{top}/pub/sub", f"{top}/pub", f"{top}/pub/sub/deep"])
        # Still in the login directory after mine.txt: a relative CWD is right there.
        self.assertEqual([a for u, a in cwds if u == FTP_USER], ["pub/d"])

    def test_back_to_the_login_directory(self):
        r = self.vorn(self.srv.url("pub/readme.txt"), self.srv.url("top.txt"))
        self.assertLogHas(r, "No such file `top.txt'.")
        records = self.commands("RETR", 2)
        top = os.path.realpath(self.anon)
        self.assertEqual([rec["argument"] for rec in records if rec["command"] == "CWD"],
                         ["pub", top])
        self.assertEqual(sum(rec["command"] == "USER" for rec in records), 1)

    def test_keep_alive_off_logs_in_for_every_url(self):
        r = self.vorn("-e", "keep_alive = off", *self.urls())
        self.assertExit(r, 0)
        self.assertTree(self.cwd, self.expected())
        records = self.commands("RETR", 6)
        self.assertEqual(sum(rec["command"] == "USER" for rec in records), 6)
        self.assertEqual(sum(rec["command"] == "PWD" for rec in records), 0)


class FtpThroughSquid(ProftpdCase):

    def test_ftp_proxy(self):
        squid = SquidServer().start()
        self.addCleanup(squid.stop)
        # squid fetches text in ASCII mode (with CR LF line ends); binary data comes as it is.
        url = self.srv.url("pub/large.bin")
        r = self.vorn(url, env={"ftp_proxy": squid.proxy_url()})
        squid.wait_log(1)
        self.assertExit(r, 0)
        self.assertSaved("large.bin", self.files["pub/large.bin"], result=r)
        self.assertLogHas(r, f"Connecting to 127.0.0.1:{squid.port}... connected!\nProxy request sent")
        self.assertIn(url, [e["url"] for e in squid.access_log()])
        self.assertIn(("RETR", "large.bin"), self.sequence(self.commands("RETR")))


if __name__ == "__main__":
    unittest.main()
