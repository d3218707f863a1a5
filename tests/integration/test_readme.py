"""The README's examples of vorn, run as a reader runs them, against local servers.

Every `./run` line of the README's "Using vorn" section is taken from the README itself,
its example hosts rewritten to servers on this machine (nginx for http and https,
proftpd for ftp), and run with the real vorn.  Each example then has to do what its
comment says, and every local file or directory the comment names must be there.  An
example added to the README without a check here fails, and so does a check whose example
the README no longer has: the two stay together.  Every option the README names anywhere
must be one that vorn takes.
"""

import os
import re
import shlex
import stat
import subprocess
import unittest

from harness import OLD_TIME, VORN, VornTestCase, payload, sha256
from servers import (FTP_PASSWORD, FTP_USER, NginxServer, ProftpdServer, TestPKI, age_tree,
                     write_tree)

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
# An old file's listing shows its day only: the local copy gets midnight (UTC here).
LISTED_DAY = OLD_TIME - OLD_TIME % 86400


# Options the README names that belong to other programs: ./run's own, cmake's.
NOT_VORN_OPTIONS = {"gui", "install", "prefix", "list"}  # of ./run, cmake, install-deps


def readme_text():
    with open(README) as fh:
        return fh.read()


def readme_examples():
    """The examples of the "Using vorn" section: (words after `./run`, comment)."""
    text = readme_text()
    start = text.index("\n## Using vorn\n")
    end = text.index("\n## ", start + 1)
    examples = []
    for line in text[start:end].splitlines():
        if line.startswith("    ./run "):
            comment = line.partition(" # ")[2]
            examples.append((shlex.split(line, comments=True)[1:], comment))
    return examples


def named_paths(comment):
    """The local files and directories a comment names ("into ./x", "into pub/"), with
    the example hosts' directories as the local servers give them."""
    paths = []
    for word in comment.split():
        word = word.rstrip(",.;:)")
        if "/" in word and "://" not in word and not word.startswith(("/", "(")):
            word = word.replace("www.example.org/", "localhost/")
            paths.append(word.replace("example.org/", "127.0.0.1/"))
    return paths


def page(*links):
    return "".join(f'<a href="{link}">{link}</a>\n' for link in links).encode()


class ReadmeExamples(VornTestCase):

    # The check of each example, by its words as the README has them.
    CHECKS = {
        "http://example.org/file.tar.gz": "check_one_file",
        "-c http://example.org/big.iso": "check_continue",
        "-N -x http://example.org/dir/page.html": "check_timestamps_into_host_directory",
        "-O - http://example.org/notes.txt": "check_standard_output",
        "-i urls.txt": "check_input_file",
        "https://example.org/report.pdf": "check_https",
        "-6 http://[2001:db8::8]:8080/file.tar.gz": "check_ipv6",
        "ftp://ftp.example.org/pub/file.tar.gz": "check_anonymous_ftp_active",
        "--passive-ftp ftp://user:pw@host/f.iso": "check_ftp_login_passive",
        "ftp://ftp.example.org/pub/": "check_ftp_directory_index",
        "ftp://ftp.example.org/pub/*.txt": "check_ftp_wildcard",
        "-r -l 0 -nH ftp://ftp.example.org/pub/": "check_ftp_tree",
        "-m ftp://ftp.example.org/pub/": "check_ftp_mirror",
        "--help": "check_help",
        "-r http://example.org/": "check_site_five_deep",
        "-r -k -l inf http://example.org/docs/": "check_site_converted",
        "-m http://example.org/": "check_site_mirror",
        "-r -np http://example.org/a/b/": "check_no_parent",
        "-r -A *.pdf http://example.org/papers/": "check_accept_pdf",
        "-r -H -D example.org http://www.example.org/": "check_domains",
        "-r --delete-after http://example.org/": "check_delete_after",
        "-i pages.html -F -B http://example.org/": "check_html_input",
        "-j 8 -i urls.txt": "check_input_file_at_once",
        "-r -j 8 http://example.org/": "check_site_at_once",
        "--no-keep-alive http://example.org/x http://example.org/y": "check_no_keep_alive",
        "-r http://example.org/login": "check_cookies_of_a_walk",
        "--save-cookies=jar.txt --keep-session-cookies http://example.org/login": "check_save_cookies",
        "--load-cookies=jar.txt http://example.org/members/report.pdf": "check_load_cookies",
        "--no-cookies http://example.org/": "check_no_cookies",
        "--compression=auto http://example.org/": "check_compression",
        "--limit-rate=100k http://example.org/file.tar.gz": "check_limit_rate",
        "--content-disposition http://example.org/download.php?id=7": "check_content_disposition",
        "--connect-timeout=10 --read-timeout=60 http://example.org/big.iso": "check_timeouts",
        "--max-redirect=5 http://example.org/moved": "check_max_redirect",
    }

    # The session a login page starts, and the pages that want it.
    WEB_LOCATIONS = """
        location = /login {
            default_type text/html;
            add_header Set-Cookie "sid=abc123; Path=/";
            return 200 '<a href="/members/report.pdf">report</a>\\n';
        }
        location /members/ {
            if ($cookie_sid != "abc123") { return 403; }
        }
        location = /moved { return 302 /notes.txt; }
        location = /download.php {
            add_header Content-Disposition 'attachment; filename="report.pdf"';
            rewrite ^ /report.pdf break;
        }
        gzip on;
        gzip_http_version 1.0;
        gzip_min_length 1;
"""

    def test_every_example_has_its_check(self):
        examples = [" ".join(words) for words, _comment in readme_examples()]
        self.assertEqual(len(examples), len(set(examples)))
        self.assertEqual(sorted(examples), sorted(self.CHECKS))

    def test_options_named_are_vorn_options(self):
        helped = subprocess.run([VORN, "--help"], capture_output=True, text=True, check=True).stdout
        options = set(re.findall(r"^ +(?:-\w+,? +)?--([a-z][a-z0-9-]*)", helped, re.M))
        self.assertIn("dont-remove-listing", options)
        for name in sorted(set(re.findall(r"(?<![\w-])--([a-z][a-z0-9-]*)", readme_text()))):
            if name in NOT_VORN_OPTIONS:
                continue
            with self.subTest(name):
                # As the scanner takes them: whole, or shortened to an unambiguous prefix.
                self.assertTrue(name in options or
                                len([o for o in options if o.startswith(name)]) == 1, name)

    # The servers and what they serve.

    def web_site(self):
        files = {
            "file.tar.gz": payload(200_000, 1),
            "big.iso": payload(3 << 20, 2),
            "dir/page.html": b"<p>a page</p>\n",
            "notes.txt": b"some notes\n",
            "report.pdf": payload(50_000, 3),
            # The front page starts a chain seven links long.
            "index.html": page("l1.html"),
            "a/up.html": b"above\n",
            "a/b/index.html": page("../up.html", "c/deep.html"),
            "a/b/c/deep.html": b"<p>deep</p>\n",
            "papers/index.html": page("one.pdf", "more.html", "notes.txt"),
            "papers/more.html": page("two.pdf"),
            "papers/one.pdf": payload(1000, 4),
            "papers/two.pdf": payload(1000, 5),
            "papers/notes.txt": b"not a pdf\n",
            "members/report.pdf": payload(20_000, 8),
            "x": b"x\n",
            "y": b"y\n",
        }
        for n in range(1, 8):
            files[f"l{n}.html"] = page(f"l{n + 1}.html") if n < 7 else b"<p>the end</p>\n"
        for rel, data in files.items():
            self.serve(rel, data)
        return files

    def ftp_tree(self):
        root = self.mkdir("ftp-anon")
        files = {"pub/file.tar.gz": payload(100_000, 6), "pub/a.txt": b"a\n", "pub/b.txt": b"b\n",
                 "pub/tool.sh": b"#!/bin/sh\necho tool\n", "pub/sub/deep.txt": b"deep\n"}
        write_tree(root, files)
        os.chmod(os.path.join(root, "pub/tool.sh"), 0o755)
        os.symlink("a.txt", os.path.join(root, "pub/latest"))
        os.symlink("sub", os.path.join(root, "pub/sublink"))
        age_tree(root, OLD_TIME)
        home = self.mkdir("ftp-home")
        self.user_file = payload(80_000, 7)
        with open(os.path.join(home, "f.iso"), "wb") as fh:
            fh.write(self.user_file)
        return root, home, files

    def start(self, server):
        server.start()
        self.addCleanup(server.stop)
        return server

    def test_examples(self):
        self.site = self.web_site()
        anon, home, self.ftp_files = self.ftp_tree()
        pki = TestPKI()
        self.addCleanup(pki.remove)
        self.ca_file = pki.ca_file
        self.web = self.start(NginxServer(self.docroot, extra_locations=self.WEB_LOCATIONS))
        self.tls = self.start(NginxServer(self.docroot, tls=pki.cert("good")))
        self.v6 = self.start(NginxServer(self.docroot, ipv6=True))
        www_root = self.mkdir("www-host")
        self.www = self.start(NginxServer(www_root))
        self.ftp = self.start(ProftpdServer(anon, home))
        # Pages whose links name the servers, known only now.
        for n in range(1, 8):
            link = self.web.url(f"/docs/p{n + 1}.html") if n < 7 else None
            self.serve(f"docs/p{n}.html", page(link) if link else b"<p>last</p>\n")
        self.serve("docs/index.html", page(self.web.url("/docs/p1.html")))
        with open(os.path.join(www_root, "index.html"), "wb") as fh:
            fh.write(page(self.web.url("/dir/page.html", host="localhost"),
                          self.web.url("/notes.txt")))

        work = self.cwd
        for i, (words, comment) in enumerate(readme_examples()):
            key = " ".join(words)
            with self.subTest(key):
                self.cwd = os.path.join(work, f"example-{i}")
                os.makedirs(self.cwd)
                args = self.rewrite(words)
                getattr(self, self.CHECKS[key])(lambda **kw: self.vorn(*args, **kw))
                for path in named_paths(comment):
                    path = path.replace("127.0.0.1/", self.web_dir(), 1).replace(
                        "localhost/", f"localhost:{self.www.port}/", 1)
                    self.assertTrue(os.path.exists(self.local(path)),
                                    f"{path} of `{comment}' is not there: {self.local_files()}")

    def rewrite(self, words):
        """The words with the example hosts replaced by the local servers."""
        hosts = [
            ("ftp://user:pw@host/", self.ftp.url("/", FTP_USER, FTP_PASSWORD)),
            ("ftp://ftp.example.org/", self.ftp.url("/")),
            ("https://example.org/", self.tls.url("/", host="localhost")),
            ("http://www.example.org/", self.www.url("/", host="localhost")),
            ("http://example.org/", self.web.url("/")),
            ("http://[2001:db8::8]:8080/", self.v6.url("/", host="::1")),
        ]
        out = []
        for word in words:
            for example, local in hosts:
                word = word.replace(example, local)
            out.append("localhost" if word == "example.org" else word)
        self.assertFalse([w for w in out if "example" in w or "host/" in w], out)
        return out

    # Helpers of the checks.

    def gets(self, before, robots=True):
        """The paths GET asked the main web server for since BEFORE requests."""
        paths = [e["request"].split()[1] for e in self.web.access_log()[before:]
                 if e["request"].startswith("GET ")]
        return paths if robots else [p for p in paths if p != "/robots.txt"]

    def web_dir(self, rel=""):
        """REL in the web server's host directory: a server on a port of its own has one."""
        return f"127.0.0.1:{self.web.port}/{rel}"

    def ftp_dir(self, rel=""):
        return f"127.0.0.1:{self.ftp.port}/{rel}"

    def site_files(self, prefix=None):
        prefix = prefix or self.web_dir()
        return sorted(f[len(prefix):] for f in self.local_files() if f.startswith(prefix))

    def ftp_session_commands(self, before_users):
        """The FTP commands of the sessions after the first BEFORE_USERS logins."""
        records = self.ftp.wait_commands(
            lambda recs: sum(r["command"] == "USER" for r in recs) > before_users)
        starts = [i for i, r in enumerate(records) if r["command"] == "USER"]
        return records[starts[before_users]:]

    def runs_and_saves(self, run, name, served=None):
        """Runs the example, which must succeed and save NAME as the site serves SERVED
        (NAME itself when not given); its Result."""
        r = run()
        self.assertExit(r, 0)
        self.assertSaved(name, self.site[served or name], result=r)
        return r

    def ftp_users(self):
        return sum(r["command"] == "USER" for r in self.ftp.command_log())

    def assertFtpTree(self, root):
        for rel, data in self.ftp_files.items():
            path = os.path.join(root, rel[len("pub/"):])
            with open(path, "rb") as fh:
                self.assertEqual(sha256(fh.read()), sha256(data), rel)
        self.assertEqual(os.readlink(os.path.join(root, "latest")), "a.txt")
        self.assertEqual(os.readlink(os.path.join(root, "sublink")), "sub")

    # One check per example.

    def check_one_file(self, run):
        self.runs_and_saves(run, "file.tar.gz")
        self.assertEqual(self.local_files(), ["file.tar.gz"])

    def check_continue(self, run):
        whole = self.site["big.iso"]
        self.put_local("big.iso", whole[:1 << 20])
        before = len(self.web.access_log())
        r = run()
        self.assertExit(r, 0)
        self.assertSaved("big.iso", whole, result=r)
        self.assertEqual([e["range"] for e in self.web.access_log()[before:]], ["bytes=1048576-"])

    def check_timestamps_into_host_directory(self, run):
        r = run()
        self.assertExit(r, 0)
        self.assertSaved(self.web_dir("dir/page.html"), self.site["dir/page.html"], mtime=OLD_TIME,
                         result=r)
        before = len(self.web.access_log())
        r = run()
        self.assertExit(r, 0)
        self.assertEqual(self.gets(before), [], r)

    def check_standard_output(self, run):
        r = run()
        self.assertExit(r, 0)
        self.assertEqual(r.stdout_bytes, self.site["notes.txt"])
        self.assertEqual(self.local_files(), [])

    def check_input_file(self, run):
        self.put_local("urls.txt", f"{self.web.url('/file.tar.gz')}\n{self.web.url('/notes.txt')}\n"
                       .encode())
        r = run()
        self.assertExit(r, 0)
        self.assertSaved("file.tar.gz", self.site["file.tar.gz"], result=r)
        self.assertSaved("notes.txt", self.site["notes.txt"], result=r)

    def check_https(self, run):
        # The test's authority stands in for the system's.
        r = run(env={"SSL_CERT_FILE": self.ca_file})
        self.assertExit(r, 0)
        self.assertSaved("report.pdf", self.site["report.pdf"], result=r)
        os.remove(self.local("report.pdf"))
        # Checked: without the authority the certificate is not taken.
        r = run()
        self.assertExit(r, 1)
        self.assertEqual(self.local_files(), [])

    def check_ipv6(self, run):
        r = self.runs_and_saves(run, "file.tar.gz")
        self.assertLogHas(r, f"Connecting to [::1]:{self.v6.port}... connected!")

    def check_anonymous_ftp_active(self, run):
        users = self.ftp_users()
        r = run()
        self.assertExit(r, 0)
        self.assertSaved("file.tar.gz", self.ftp_files["pub/file.tar.gz"], result=r)
        records = self.ftp_session_commands(users)
        self.assertEqual(records[0]["argument"], "anonymous")
        commands = [c["command"] for c in records]
        self.assertIn("PORT", commands)
        self.assertNotIn("PASV", commands)

    def check_ftp_login_passive(self, run):
        users = self.ftp_users()
        r = run()
        self.assertExit(r, 0)
        self.assertSaved("f.iso", self.user_file, result=r)
        records = self.ftp_session_commands(users)
        self.assertEqual(records[0]["argument"], FTP_USER)
        self.assertIn("PASV", [c["command"] for c in records])
        self.assertLogLacks(r, FTP_PASSWORD)

    def check_ftp_directory_index(self, run):
        r = run()
        self.assertExit(r, 0)
        self.assertEqual(self.local_files(), ["index.html"])
        index = self.read_local("index.html").decode()
        self.assertIn(f'<a href="{self.ftp.url("/pub/tool.sh")}">tool.sh</a>', index)

    def check_ftp_wildcard(self, run):
        r = run()
        self.assertExit(r, 0)
        self.assertEqual(self.local_files(), ["a.txt", "b.txt"])
        self.assertSaved("a.txt", self.ftp_files["pub/a.txt"], result=r)

    def check_ftp_tree(self, run):
        users = self.ftp_users()
        r = run()
        self.assertExit(r, 0)
        root = self.local("pub")
        self.assertFtpTree(root)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(root, "tool.sh")).st_mode), 0o755)
        self.assertEqual(int(os.stat(os.path.join(root, "sub/deep.txt")).st_mtime), LISTED_DAY)
        records = self.ftp.wait_commands(lambda recs: sum(c["command"] == "RETR" for c in recs) >= 5)
        self.assertEqual(sum(c["command"] == "USER" for c in records), users + 1)

    def check_ftp_mirror(self, run):
        r = run()
        self.assertExit(r, 0)
        self.assertFtpTree(self.local(self.ftp_dir("pub")))
        users = self.ftp_users()
        r = run()
        self.assertExit(r, 0)
        self.assertNotIn("RETR", [c["command"] for c in self.ftp_session_commands(users)])
        # Up to date means unchanged: no new names beside the links either.
        self.assertEqual(sorted(os.listdir(self.local(self.ftp_dir("pub")))),
                         [".listing", "a.txt", "b.txt", "file.tar.gz", "latest", "sub", "sublink",
                          "tool.sh"])

    def check_help(self, run):
        r = run()
        self.assertExit(r, 0)
        for option in ("--mirror", "--continue", "--dont-remove-listing", "--cache=on/off"):
            self.assertIn(option, r.out)

    def check_site_five_deep(self, run):
        r = run()
        self.assertExit(r, 0)
        self.assertEqual(self.site_files(),
                         ["index.html", "l1.html", "l2.html", "l3.html", "l4.html", "l5.html"])

    def check_site_converted(self, run):
        r = run()
        self.assertExit(r, 0)
        self.assertEqual(self.site_files(self.web_dir("docs/")),
                         ["index.html"] + [f"p{n}.html" for n in range(1, 8)])
        # The full URLs of the pages now lead to the saved copies.
        for name, target in (("index.html", "p1.html"), ("p6.html", "p7.html")):
            self.assertIn(f'<a href="{target}">'.encode(), self.read_local(self.web_dir("docs/" + name)))

    def check_site_mirror(self, run):
        r = run()
        self.assertExit(r, 0)
        chain = ["index.html"] + [f"l{n}.html" for n in range(1, 8)]
        self.assertEqual(self.site_files(), chain)
        before = len(self.web.access_log())
        r = run()
        self.assertExit(r, 0)
        self.assertEqual(self.gets(before, robots=False), [], r)
        # A page changed on the server is fetched again, and only that one.
        self.serve("l3.html", page("l4.html") + b"<p>changed</p>\n", mtime=OLD_TIME + 3600)
        before = len(self.web.access_log())
        r = run()
        self.assertExit(r, 0)
        self.assertEqual(self.gets(before, robots=False), ["/l3.html"], r)
        self.assertIn(b"changed", self.read_local(self.web_dir("l3.html")))

    def check_no_parent(self, run):
        r = run()
        self.assertExit(r, 0)
        self.assertEqual(self.site_files(), ["a/b/c/deep.html", "a/b/index.html"])

    def check_accept_pdf(self, run):
        before = len(self.web.access_log())
        r = run()
        self.assertExit(r, 0)
        # The page asked for stays; the pages it leads to are walked, then removed.
        self.assertEqual(self.site_files(), ["papers/index.html", "papers/one.pdf", "papers/two.pdf"])
        self.assertIn("/papers/more.html", self.gets(before))
        self.assertNotIn("/papers/notes.txt", self.gets(before))

    def check_domains(self, run):
        before = len(self.web.access_log())
        r = run()
        self.assertExit(r, 0)
        self.assertSaved(f"localhost:{self.web.port}/dir/page.html", self.site["dir/page.html"],
                         result=r)
        self.assertEqual(self.gets(before), ["/robots.txt", "/dir/page.html"])

    def check_delete_after(self, run):
        before = len(self.web.access_log())
        r = run()
        self.assertExit(r, 0)
        self.assertEqual(self.local_files(), [])
        self.assertEqual(sorted(self.gets(before)),
                         sorted(["/", "/robots.txt"] + [f"/l{n}.html" for n in range(1, 6)]))

    def check_html_input(self, run):
        self.put_local("pages.html", page("file.tar.gz", "dir/page.html"))
        r = run()
        self.assertExit(r, 0)
        self.assertSaved("file.tar.gz", self.site["file.tar.gz"], result=r)
        self.assertSaved("page.html", self.site["dir/page.html"], result=r)


    def check_input_file_at_once(self, run):
        self.check_input_file(run)

    def check_site_at_once(self, run):
        self.check_site_five_deep(run)

    def check_no_keep_alive(self, run):
        before = len(self.web.access_log())
        r = run()
        self.assertExit(r, 0)
        self.assertSaved("x", b"x\n", result=r)
        self.assertSaved("y", b"y\n", result=r)
        log = self.web.wait_log(before + 2)[before:]
        self.assertEqual(len({e["connection"] for e in log}), 2, log)

    def check_cookies_of_a_walk(self, run):
        self.runs_and_saves(run, self.web_dir("members/report.pdf"), "members/report.pdf")

    def check_save_cookies(self, run):
        r = run()
        self.assertExit(r, 0)
        jar = self.read_local("jar.txt").decode()
        self.assertRegex(jar, r"\n127\.0\.0\.1\tFALSE\t/\tFALSE\t0\tsid\tabc123\n")
        self.assertEqual(os.stat(self.local("jar.txt")).st_mode & 0o777, 0o600)

    def check_load_cookies(self, run):
        self.put_local("jar.txt", b"# Netscape HTTP Cookie File\n"
                                  b"127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\tabc123\n")
        r = run()
        self.assertExit(r, 0)
        self.assertSaved("report.pdf", self.site["members/report.pdf"], result=r)
        os.remove(self.local("report.pdf"))
        os.remove(self.local("jar.txt"))
        r = run()  # without the session the page is refused
        self.assertExit(r, 1)
        self.assertLogHas(r, "ERROR 403: Forbidden.")

    def check_no_cookies(self, run):
        self.runs_and_saves(run, "index.html")

    def check_compression(self, run):
        before = len(self.web.access_log())
        self.runs_and_saves(run, "index.html")
        # nginx sent it compressed (a page this small grows by gzip's frame), and the
        # file holds it decoded.
        sent = self.web.access_log()[before:]
        self.assertEqual(len(sent), 1)
        self.assertNotEqual(int(sent[0]["bytes"]), len(self.site["index.html"]))

    def check_limit_rate(self, run):
        self.runs_and_saves(run, "file.tar.gz")

    def check_content_disposition(self, run):
        self.runs_and_saves(run, "report.pdf")
        self.assertEqual(self.local_files(), ["report.pdf"])

    def check_timeouts(self, run):
        self.runs_and_saves(run, "big.iso")

    def check_max_redirect(self, run):
        self.runs_and_saves(run, "moved", "notes.txt")


if __name__ == "__main__":
    unittest.main()
