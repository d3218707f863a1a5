"""The command line as a user meets it: help, version, every early exit, -e and the startup file."""

import os
import unittest

from harness import TRY_HELP, USAGE, VornTestCase, payload
from servers import NginxServer

HELP_START = (
    "Zorp Vorn 1.5.2, a non-interactive network retriever.\n"
    "Usage: vorn [OPTION]... [URL]...\n"
    "\nMandatory arguments to long options are mandatory for short options too.\n\n"
    "Startup:\n"
    "  -V,  --version           display the version of Vorn and exit.\n"
    "  -h,  --help              print this help.\n"
    "  -b,  --background        go to background after startup.\n"
    "  -e,  --execute=COMMAND   execute a `.vornrc' command.\n"
    "  -E,  --email-address     print the mail address of anonymous FTP and exit.\n"
    "  -n,  --no=LETTERS        one -n option per letter (-nvd is -nv -nd).\n\n"
    "Logging and input file:\n"
)
HELP_DOWNLOAD = (
    "Download:\n"
    "  -t,  --tries=NUMBER           set number of retries to NUMBER (0 unlimits).\n"
    "  -O   --output-document=FILE   write documents to FILE.\n"
    "  -nc, --no-clobber             don't clobber existing files.\n"
    "       --backups=NUMBER         keep NUMBER backups of an overwritten file.\n"
    "  -c,  --continue               restart getting an existing file.\n"
    "       --dot-style=STYLE        set retrieval display style.\n"
    "       --progress=bar/none      progress bar on a terminal, or none.\n"
    "  -N,  --timestamping           don't retrieve files if older than local.\n"
    "  -S,  --server-response        print server response.\n"
    "       --spider                 don't download anything.\n"
    "  -T,  --timeout=SECONDS        set the read timeout to SECONDS.\n"
    "  -w,  --wait=SECONDS           wait SECONDS between retrievals.\n"
    "  -Y,  --proxy=on/off           turn proxy on or off.\n"
    "  -Y,  --use-proxy=on/off       the same as --proxy.\n"
    "  -Q,  --quota=NUMBER           set retrieval quota to NUMBER.\n"
    "  -j,  --jobs=NUMBER            run up to NUMBER retrievals at once.\n\n"
)
HELP_HTTP = (
    "HTTP options:\n"
    "       --http-user=USER      set http user to USER.\n"
    "       --http-passwd=PASS    set http password to PASS.\n"
    "  -C,  --cache=on/off        (dis)allow server-cached data (normally allowed).\n"
    "       --ignore-length       ignore `Content-Length' header field.\n"
    "       --header=STRING       insert STRING among the headers.\n"
    "       --proxy-user=USER     set USER as proxy username.\n"
    "       --proxy-passwd=PASS   set PASS as proxy password.\n"
    "  -s,  --save-headers        save the HTTP headers to file.\n"
    "  -U,  --user-agent=AGENT    identify as AGENT instead of Vorn/VERSION.\n"
    "       --no-keep-alive       one connection per request.\n\n"
)


class EarlyExits(VornTestCase):
    """Every exit of the driver: exact output, exact status, and no request made."""

    def test_exits(self):
        self.serve("f.txt", b"never fetched\n")
        with NginxServer(self.docroot) as srv:
            url = srv.url("/f.txt")
            missing_rc = os.path.join(self.tmp, "no-such-rc")
            cases = [
                # (name, args, env, status, stdout or None, stderr text expected in it or None)
                ("no URL", [], None, 1,
                 "vorn: missing URL\n" + USAGE + "\n" + TRY_HELP, None),
                # A problem with the options is told on the standard error, usage included.
                ("bad -n letter", ["-nx", url], None, 1, "",
                 "vorn: illegal option -- `-nx'\n" + USAGE + "\n" + TRY_HELP),
                ("bad letter after good ones", ["-nvx", url], None, 1, "",
                 "vorn: illegal option -- `-nx'\n" + USAGE + "\n" + TRY_HELP),
                ("verbose and quiet", ["-q", "-v", url], None, 1,
                 "Can't be verbose and quiet at the same time.\n" + USAGE, None),
                ("timestamp and no-clobber", ["-N", "-nc", url], None, 1,
                 "Can't timestamp and not clobber old files at the same time.\n" + USAGE, None),
                ("unknown option", ["--bogus", url], None, 1, "",
                 "unrecognized option '--bogus'\n" + USAGE + "\n" + TRY_HELP),
                ("unknown letter", ["-Z", url], None, 1, "",
                 "invalid option -- 'Z'\n" + USAGE + "\n" + TRY_HELP),
                ("option without its argument", [url, "--tries"], None, 1, "",
                 "option '--tries' requires an argument\n" + USAGE + "\n" + TRY_HELP),
                ("-e unknown command", ["-e", "foo=1", url], None, 1, "",
                 "vorn: foo=1: invalid command\n"),
                ("-e malformed line", ["-e", "tries 3", url], None, 1, "",
                 "vorn: tries 3: invalid command\n"),
                ("-e bad number", ["-e", "tries=x", url], None, 1, "",
                 "vorn: tries: Invalid specification `x'.\n"),
                ("-e bad boolean", ["-e", "verbose=yes", url], None, 1, "",
                 "vorn: verbose: Please specify on or off.\n"),
                ("-e quota beyond 64 bits", ["-e", "quota=99999999999999999999", url], None, 1,
                 "", "vorn: quota: Invalid specification `99999999999999999999'.\n"),
                ("-e wait beyond 64 bits", ["-e", "wait=99999999999999999999d", url], None, 1,
                 "", "vorn: wait: Invalid specification `99999999999999999999d'.\n"),
                ("-e tries beyond range", ["-e", "tries=99999999999999999999", url], None, 1,
                 "", "vorn: tries: Invalid specification `99999999999999999999'.\n"),
                ("input file that cannot be read", ["-i", "nosuchfile.txt"], None, 1, "",
                 "nosuchfile.txt: No such file or directory\nNo URLs found in nosuchfile.txt.\n"),
                ("HTML input file that cannot be read", ["-F", "-i", "nosuchfile.html"], None, 1,
                 "", "nosuchfile.html: No such file or directory\n"),
                ("output document in a missing directory", ["-O", "nodir/out", url], None, 1,
                 None, "nodir/out: No such file or directory\n"),
                ("log file in a missing directory", ["-o", "nodir/log", url], None, 1,
                 None, "nodir/log: No such file or directory\n"),
                ("VORNRC names a missing file", [url], {"VORNRC": missing_rc}, 1, None,
                 f"vorn: {missing_rc}: No such file or directory.\n"),
            ]
            # A value an option does not take ends the run before any retrieval, as -e
            # does: the handler's message alone, on the standard error.
            bad_values = [
                (["-T", "abc"], "vorn: timeout: Invalid specification `abc'.\n"),
                (["-w", "1x"], "vorn: wait: Invalid specification `1x'.\n"),
                (["-Q", "1q"], "vorn: quota: Invalid specification `1q'.\n"),
                (["-l", "foo"], "vorn: reclevel: Invalid specification `foo'.\n"),
                (["-t", "x"], "vorn: tries: Invalid specification `x'.\n"),
                (["-t", "4", "--tries=abc"], "vorn: tries: Invalid specification `abc'.\n"),
                (["--backups=-1"], "vorn: backups: Invalid specification `-1'.\n"),
                (["--cut-dirs=two"], "vorn: cutdirs: Invalid specification `two'.\n"),
                (["-g", "yes"], "vorn: glob: Please specify on or off.\n"),
                (["-Y", "maybe"], "vorn: useproxy: Please specify on or off.\n"),
                (["-C", "maybe"], "vorn: cache: Please specify on or off.\n"),
                (["--htmlify=2"], "vorn: htmlify: Please specify on or off.\n"),
                (["--dot-style=huge"], "vorn: dotstyle: Invalid specification `huge'.\n"),
                (["--progress=dots"], "vorn: progress: Invalid specification `dots'.\n"),
                (["--header=Bad Header: x"], "vorn: header: Invalid specification `Bad Header: x'.\n"),
                (["-U", ""], "vorn: useragent: Invalid specification `'.\n"),
            ]
            for name, args, env, status, out, err in cases:
                with self.subTest(name):
                    r = self.vorn(*args, env=env)
                    self.assertExit(r, status)
                    if out is not None:
                        self.assertEqual(r.out, out, repr(r))
                    if err is not None:
                        self.assertIn(err, r.err, repr(r))
            for args, message in bad_values:
                with self.subTest(" ".join(args)):
                    r = self.vorn(*args, url)
                    self.assertExit(r, 1)
                    self.assertEqual((r.out, r.err), ("", message))
            self.assertEqual(srv.access_log(), [], "an early exit still made a request")
            self.assertEqual(self.local_files(), [])

    def test_help_and_version(self):
        r = self.vorn("--help")
        self.assertExit(r, 0)
        self.assertTrue(r.out.startswith(HELP_START), repr(r))
        for section in (HELP_DOWNLOAD, HELP_HTTP):
            self.assertIn(section, r.out)
        self.assertEqual(self.vorn("-h").out, r.out)

        r = self.vorn("--version")
        self.assertExit(r, 0)
        self.assertTrue(r.out.startswith("Zorp Vorn 1.5.2\n\n"), repr(r))
        self.assertEqual(self.vorn("-V").out, r.out)

    def test_mail_address(self):
        r = self.vorn("-E")
        self.assertExit(r, 0)
        self.assertRegex(r.out, r"^\S+@\S*\n$")


class Settings(VornTestCase):
    """Where a setting comes from, and which source wins; seen in the request vorn sends."""

    def write(self, path, text):
        with open(path, "w") as fh:
            fh.write(text)
        return path

    def test_user_agent_sources(self):
        body = payload(300)
        self.serve("ua.bin", body)
        rc = self.write(os.path.join(self.tmp, "rc"), "# settings\n\nuser_agent = FromVornrc/1\n")
        home_rc = os.path.join(self.home, ".vornrc")
        cases = [
            # (name, args, env, home .vornrc text or None, agent the server sees)
            ("built in", [], None, None, "Vorn/1.5.2"),
            ("-U", ["-U", "Short/1"], None, None, "Short/1"),
            ("--user-agent", ["--user-agent=Long/2"], None, None, "Long/2"),
            ("-e", ["-e", "useragent=Execute/3"], None, None, "Execute/3"),
            ("-e with dashes and case", ["-e", "User-Agent = Execute/4"], None, None, "Execute/4"),
            ("~/.vornrc", [], None, "useragent=HomeRc/5\n", "HomeRc/5"),
            ("VORNRC instead of ~/.vornrc", [], {"VORNRC": rc}, "useragent=HomeRc/5\n",
             "FromVornrc/1"),
            ("empty VORNRC falls back to ~/.vornrc", [], {"VORNRC": ""}, "useragent=HomeRc/6\n",
             "HomeRc/6"),
            ("command line over startup file", ["-U", "Cli/7"], {"VORNRC": rc}, None, "Cli/7"),
            ("-e after -U wins", ["-U", "Cli/8", "-e", "useragent=Later/8"], None, None,
             "Later/8"),
        ]
        with NginxServer(self.docroot) as srv:
            for name, args, env, home_text, agent in cases:
                with self.subTest(name):
                    if home_text is None:
                        if os.path.exists(home_rc):
                            os.remove(home_rc)
                    else:
                        self.write(home_rc, home_text)
                    before = len(srv.access_log())
                    r = self.vorn("-O", "out.bin", *args, srv.url("/ua.bin"), env=env)
                    self.assertExit(r, 0)
                    log = srv.access_log()[before:]
                    self.assertEqual([e["user_agent"] for e in log], [agent], repr(r))
                    self.assertSaved("out.bin", body)

    def test_values_that_do_not_stop_the_run(self):
        body = payload(500)
        self.serve("f.bin", body)
        rc = self.write(os.path.join(self.tmp, "rc"),
                        "tries=3\nverbose on\nbogus=1\nquota=9999999999999\n")
        cases = [
            ("-C is --cache", ["-C", "off"], None, None),
            ("comment through -e", ["-e", "# note"], None, None),
            ("quota that needs 64 bits", ["-Q", "9999999999999"], None, None),
            ("quota in gigabytes", ["-e", "quota=10g"], None, None),
            ("--cache=off is a long option", ["--cache=off"], None, None),
            ("bad startup lines cost only those lines", [], {"VORNRC": rc},
             f"vorn: Error in {rc} at line 2.\nvorn: Error in {rc} at line 3.\n"),
        ]
        with NginxServer(self.docroot) as srv:
            for name, args, env, message in cases:
                with self.subTest(name):
                    r = self.vorn("-O", "f.out", *args, srv.url("/f.bin"), env=env)
                    self.assertExit(r, 0)
                    self.assertSaved("f.out", body)
                    if message:
                        self.assertIn(message, r.err)
                    self.assertNotIn("Invalid specification `9999999999999'", r.out + r.err)

    def test_n_letters_combine(self):
        # -nvd: not verbose (terse line, no connection chatter) and no directories.
        body = payload(700)
        self.serve("d/e/f.bin", body)
        with NginxServer(self.docroot) as srv:
            r = self.vorn("-x", "-nvd", srv.url("/d/e/f.bin"))
        self.assertExit(r, 0)
        self.assertSaved("f.bin", body)
        self.assertNotIn("Connecting to", r.err)
        self.assertRegex(r.err, r'URL:http://127\.0\.0\.1:\d+/d/e/f\.bin \[700/700\] -> "f\.bin" \[1\]\n')


if __name__ == "__main__":
    unittest.main()
