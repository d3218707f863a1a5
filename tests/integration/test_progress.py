"""The progress bar as a user at a terminal meets it: vorn on a pseudo-terminal against a slowed server.

The terminal's own line-feed translation is off, so the bytes read are the
bytes vorn wrote.  Every piece the bar writes starts with a carriage return
and ends with one carriage return or line feed, and the log never writes a
carriage return: taking those pieces out must leave exactly what vorn logs
when no terminal is involved (times and rates masked, since two runs differ
there).
"""

import fcntl
import os
import pty
import re
import select
import signal
import struct
import termios
import time
import unittest

# harness first: it puts the test servers on the import path.
from harness import TIME, VORN, VornTestCase, payload, saved_line
from faultserver import FaultServer, document, sequence
from servers import NginxServer, TestPKI

BAR_PIECE = re.compile(r"\r([^\r\n]*)([\r\n])")


def paced(body, pieces=20, pause=0.06, send_length=True, stall_at=None, stall=0.0):
    """BODY (from a 'Range: bytes=N-' start, as 206) in PIECES parts, PAUSE seconds apart;
    silent for STALL seconds once STALL_AT bytes of it have gone."""

    def behave(conn, req, _index):
        start = req.range_start() or 0
        part = body[start:]
        lines = ["HTTP/1.0 206 Partial Content" if start else "HTTP/1.0 200 OK",
                 "Content-Type: application/octet-stream"]
        if send_length:
            lines.append(f"Content-Length: {len(part)}")
        if start:
            lines.append(f"Content-Range: bytes {start}-{len(body) - 1}/{len(body)}")
        if not conn.send(("\r\n".join(lines) + "\r\n\r\n").encode()):
            return
        step = len(part) // pieces + 1
        for at in range(0, len(part), step):
            if stall_at is not None and at <= stall_at < at + step:
                cut = stall_at - at
                if not conn.send(part[at:at + cut]) or conn.stopped.wait(stall):
                    return
                if not conn.send(part[at + cut:at + step]):
                    return
            elif not conn.send(part[at:at + step]):
                return
            time.sleep(pause)

    return behave


def masked(text):
    """TEXT with what differs between two runs (clock times, rates, server ports) masked."""
    text = re.sub(TIME, "hh:mm:ss", text)
    text = re.sub(r"127\.0\.0\.1:\d+", "127.0.0.1:port", text)
    return re.sub(r"\([\d.]+ [KM]?B/s\)", "(rate)", text)


def bar_pieces(shown):
    """The bar's pieces in SHOWN: (text, ending) pairs, line-feed breaks left out."""
    return [(m.group(1), m.group(2)) for m in BAR_PIECE.finditer(shown) if m.group(1)]


def without_bar(shown):
    return BAR_PIECE.sub("", shown)


class Terminal:
    """vorn with its standard streams on a pseudo-terminal of COLS columns; as a job in the
    background (a process group of its own, not the terminal's) when BACKGROUND."""

    def __init__(self, test, args, cols=80, env=None, background=False):
        self.output = b""
        pid, self.fd = pty.fork()
        if pid == 0:
            try:
                attrs = termios.tcgetattr(0)
                attrs[1] &= ~termios.ONLCR
                termios.tcsetattr(0, termios.TCSANOW, attrs)
                fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 24, cols, 0, 0))
                os.chdir(test.cwd)
                if background and os.fork() != 0:
                    os._exit(os.waitstatus_to_exitcode(os.wait()[1]) & 0xFF)
                if background:
                    os.setpgid(0, 0)
                os.execve(VORN, [VORN, *args], test.env(dict({"TERM": "xterm"}, **(env or {}))))
            finally:
                os._exit(127)
        self.pid = pid
        self.status = None
        self.started = time.monotonic()
        self.seconds = None  # how long vorn ran, once it has ended
        test.addCleanup(self.stop)

    def read_until(self, predicate, limit=60.0):
        """Take in output until PREDICATE(output) holds or vorn has ended; the output."""
        deadline = time.monotonic() + limit
        while self.fd is not None and not predicate(self.output):
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"vorn did not get there in time; it wrote {self.output!r}")
            ready, _, _ = select.select([self.fd], [], [], left)
            if not ready:
                continue
            try:
                data = os.read(self.fd, 65536)
            except OSError:  # the terminal's other side has closed
                data = b""
            if not data:
                os.close(self.fd)
                self.fd = None
            self.output += data
        return self.output

    def resize(self, cols):
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, cols, 0, 0))

    def finish(self):
        """Waits for vorn to end; its exit status and everything it wrote, as text."""
        self.read_until(lambda _out: False)
        _, st = os.waitpid(self.pid, 0)
        self.seconds = time.monotonic() - self.started
        self.pid = None
        self.status = os.waitstatus_to_exitcode(st)
        return self.status, self.output.decode("latin-1")

    def stop(self):
        if self.pid is not None:
            try:
                os.kill(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            os.waitpid(self.pid, 0)
            self.pid = None
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None


class ProgressBar(VornTestCase):

    def on_terminal(self, *args, cols=80, env=None, background=False):
        term = Terminal(self, list(args), cols, env, background)
        self.last_run_seconds = None
        result = term.finish()
        self.last_run_seconds = term.seconds
        return result

    def fresh(self):
        for f in os.listdir(self.cwd):
            os.remove(os.path.join(self.cwd, f))

    def assertSameLog(self, shown, plain):
        """The terminal's text without the bar is the log of a run without a terminal."""
        self.assertNotIn("\r", plain)
        self.assertEqual(masked(without_bar(shown)), masked(plain))

    def test_bar_on_a_terminal_and_the_log_unchanged(self):
        body = payload(300_000, 51)
        with FaultServer({"/f.bin": paced(body)}) as srv:
            url = srv.url("/f.bin")
            code, shown = self.on_terminal(url)
            seconds = self.last_run_seconds
            self.assertEqual(code, 0)
            self.assertSaved("f.bin", body)
            self.fresh()
            plain = self.vorn(url)
        self.assertExit(plain, 0)
        self.assertSameLog(shown, plain.err)
        self.assertRegex(plain.err, saved_line("f.bin", 300000))

        pieces = bar_pieces(shown)
        self.assertGreaterEqual(len(pieces), 3, repr(shown))
        line = re.compile(r"([ \d]{3})% \[([#.]+)\] +([\d.]+ (?:B|KiB)) +([\d.]+ (?:B|KiB|MiB)/s|--)"
                          r"  (\d+s left|stalled|\d+s total)? *")
        percents = []
        for text, ending in pieces:
            m = line.fullmatch(text)
            self.assertIsNotNone(m, repr(text))
            self.assertEqual(len(text), 79, repr(text))
            percents.append(int(m.group(1)))
        self.assertEqual(percents, sorted(percents))
        # Drawn in place while it runs, and left standing with the whole figures at the end.
        self.assertEqual([e for _t, e in pieces], ["\r"] * (len(pieces) - 1) + ["\n"])
        final = line.fullmatch(pieces[-1][0])
        self.assertEqual((final.group(1), final.group(3)), ("100", "293 KiB"))
        self.assertEqual(set(final.group(2)), {"#"})
        self.assertTrue(final.group(5).endswith("total"), pieces[-1][0])
        # No more than four drawings a second, and the final one.
        self.assertLessEqual(len(pieces), 4 * seconds + 1, repr(shown))
        # The bar's line comes where the body is, between the length and the end report.
        self.assertRegex(without_bar(shown), r"Length: 300,000 \[application/octet-stream\]\n {8}\n\n")
        self.assertRegex(shown, r"Length: 300,000 \[application/octet-stream\]\n\r 0?\d+% \[")

    def test_several_at_once_one_bar_for_the_whole_run(self):
        bodies = {f"/f{i}.bin": payload(150_000, 60 + i) for i in range(4)}
        with FaultServer({p: paced(b) for p, b in bodies.items()}) as srv:
            urls = [srv.url(p) for p in bodies]
            code, shown = self.on_terminal("-j", "2", *urls)
            self.assertEqual(code, 0)
            for p, b in bodies.items():
                self.assertSaved(p[1:], b)
            self.fresh()
            plain = self.vorn("-j", "2", *urls)
        self.assertExit(plain, 0)
        self.assertSameLog(shown, plain.err)
        pieces = bar_pieces(shown)
        self.assertGreaterEqual(len(pieces), 2, repr(shown))
        # One bar of the run's bytes, drawn in place and left at its end with the total.
        self.assertEqual([e for _t, e in pieces], ["\r"] * (len(pieces) - 1) + ["\n"])
        self.assertRegex(pieces[-1][0], r"586 KiB .*total")

    def test_nothing_drawn_where_no_bar_belongs(self):
        body = b"a text document\n" * 2000
        with open(os.path.join(self.home, "rc-none"), "w") as fh:
            fh.write("progress = none\n")
        with FaultServer({"/t.txt": document(body)}) as srv:
            url = srv.url("/t.txt")
            log = os.path.join(self.tmp, "vorn.log")
            cases = [
                # (name, args, environment)
                ("a job in the background", [url], "background"),
                ("--progress=none", ["--progress=none", url], None),
                ("upper case value", ["--progress=NONE", url], None),
                ("-e progress=none", ["-e", "progress=none", url], None),
                ("startup file", [url], {"VORNRC": os.path.join(self.home, "rc-none")}),
                ("-nv", ["-nv", url], None),
                ("-q", ["-q", url], None),
                ("-o", ["-o", log, url], None),
                ("-a", ["-a", log, url], None),
                ("the document on the terminal", ["-O", "-", url], None),
            ]
            for name, args, env in cases:
                with self.subTest(name):
                    self.fresh()
                    if os.path.exists(log):
                        os.remove(log)
                    background = env == "background"
                    env = None if background else env
                    code, shown = self.on_terminal(*args, env=env, background=background)
                    self.assertEqual(code, 0)
                    logged = None
                    if os.path.exists(log):
                        with open(log) as fh:
                            logged = fh.read()
                    self.fresh()
                    if logged is not None:
                        os.remove(log)
                    plain = self.vorn(*args, env=env)
                    self.assertExit(plain, 0)
                    self.assertNotIn("\r", shown)
                    expected = plain.out + plain.err
                    if "-O" in args:
                        # The document comes between the log's lines, where its body is.
                        self.assertEqual(plain.out, body.decode())
                        self.assertIn(plain.out, shown)
                        shown, expected = shown.replace(plain.out, "", 1), plain.err
                    self.assertEqual(masked(shown), masked(expected))
                    if logged is not None:
                        self.assertEqual(shown, "")
                        with open(log) as fh:
                            self.assertEqual(masked(logged), masked(fh.read()))

    def test_a_continued_file_shows_the_part_it_had(self):
        body = payload(300_000, 52)
        with FaultServer({"/c.bin": paced(body, pieces=10, pause=0.1)}) as srv:
            url = srv.url("/c.bin")
            self.put_local("c.bin", body[:150_000])
            code, shown = self.on_terminal("-c", url)
            self.assertEqual(code, 0)
            self.assertSaved("c.bin", body)
            self.put_local("c.bin", body[:150_000])
            plain = self.vorn("-c", url)
        self.assertSameLog(shown, plain.err)
        self.assertIn("Length: 300,000 (150,000 to go)", plain.err)
        pieces = bar_pieces(shown)
        self.assertGreaterEqual(len(pieces), 2, repr(shown))
        for text, _ending in pieces:
            bar = re.search(r"\[([+#.]+)\]", text).group(1)
            # Half the file was there: the first half of the bar, drawn apart from what came.
            self.assertEqual(bar[:len(bar) // 2], "+" * (len(bar) // 2), repr(text))
            self.assertRegex(bar, r"\A\+++#*\.*\Z", repr(text))
        self.assertEqual(pieces[-1][0][:4], "100%")
        # The skipping line stays on its own; the bar takes the line below it.
        self.assertIn("\n          [ skipping 100K ]\r\n\r", shown)

    def test_an_unknown_length_shows_a_moving_marker(self):
        body = payload(200_000, 53)
        with FaultServer({"/u.bin": paced(body, send_length=False)}) as srv:
            url = srv.url("/u.bin")
            code, shown = self.on_terminal(url)
            self.assertEqual(code, 0)
            self.fresh()
            plain = self.vorn(url)
        self.assertSameLog(shown, plain.err)
        self.assertIn("Length: unspecified", plain.err)
        pieces = bar_pieces(shown)
        self.assertGreaterEqual(len(pieces), 3, repr(shown))
        places = []
        for text, _ending in pieces[:-1]:
            m = re.fullmatch(r" {5}\[(\.*)###\.*\] +[\d.]+ (?:B|KiB) +\S+ \S+/s  \d+s so far *", text)
            self.assertIsNotNone(m, repr(text))
            places.append(len(m.group(1)))
        # The marker moves on with the bytes (and stays while none come).
        self.assertEqual(places, sorted(places))
        self.assertGreater(places[-1], places[0])
        self.assertRegex(pieces[-1][0], r"\A {5}\[#+\]  195 KiB +\S+ \S+/s  \d+s total *\Z")

    def test_the_bar_fits_the_terminal_and_follows_a_resize(self):
        body = payload(400_000, 54)
        with FaultServer({"/w.bin": paced(body, pieces=30, pause=0.06)}) as srv:
            term = Terminal(self, [srv.url("/w.bin")], cols=60)
            term.read_until(lambda out: len(bar_pieces(out.decode("latin-1"))) >= 2)
            term.resize(120)
            code, shown = term.finish()
        self.assertEqual(code, 0)
        self.assertSaved("w.bin", body)
        widths = [len(text) for text, _e in bar_pieces(shown)]
        self.assertEqual(widths[:2], [59, 59])
        self.assertEqual(widths[-1], 119)
        self.assertEqual(sorted(widths), widths)
        # A terminal too narrow for a bar keeps the figures.
        self.fresh()
        with FaultServer({"/w.bin": paced(body, pieces=8, pause=0.06)}) as srv:
            code, shown = self.on_terminal(srv.url("/w.bin"), cols=30)
        self.assertEqual(code, 0)
        self.assertEqual(bar_pieces(shown)[-1][1], "\n")
        self.assertRegex(bar_pieces(shown)[-1][0], r"\A100%  391 KiB +[\d.]+ [KM]iB/s\Z")

    def test_a_silent_server_the_bar_goes_on_and_the_time_out_is_the_same(self):
        body = payload(200_000, 55)

        def server():
            # The first attempt falls silent halfway for longer than the time-out; the retry
            # gets the rest.
            return FaultServer({"/s.bin": sequence(
                paced(body, pieces=4, pause=0.05, stall_at=100_000, stall=30),
                document(body))})

        with server() as srv:
            code, shown = self.on_terminal("-T", "2", srv.url("/s.bin"))
        self.assertEqual(code, 0)
        self.assertSaved("s.bin", body)
        self.fresh()
        with server() as srv:
            plain = self.vorn("-T", "2", srv.url("/s.bin"))
        self.assertExit(plain, 0)
        self.assertSameLog(shown, plain.err)
        self.assertIn("Read error at byte 100000/200000 (Connection timed out). Retrying.", plain.err)
        # While nothing came, the bar was drawn on with a falling speed.
        first_try = shown[:shown.index(" - Read error")]
        speeds = []
        for text, _e in bar_pieces(first_try):
            if text.startswith(" 50%"):
                m = re.search(r"([\d.]+) (B|KiB|MiB)/s", text)
                speeds.append(float(m.group(1)) * {"B": 1, "KiB": 1024, "MiB": 1 << 20}[m.group(2)])
        self.assertGreaterEqual(len(speeds), 5, repr(first_try))
        self.assertEqual(speeds[:-1], sorted(speeds[:-1], reverse=True))
        self.assertLess(speeds[-2], speeds[0])

    def test_https_through_its_layer(self):
        body = payload(300_000, 57)
        self.serve("slow/h.bin", body)
        pki = TestPKI()
        self.addCleanup(pki.remove)
        ca = f"--ca-certificate={pki.ca_file}"
        with NginxServer(self.docroot, tls=pki.cert("good"),
                         extra_locations="        location /slow/ { limit_rate 200k; }") as srv:
            url = srv.url("/slow/h.bin")
            code, shown = self.on_terminal(ca, url)
            self.assertEqual(code, 0)
            self.assertSaved("h.bin", body)
            self.fresh()
            plain = self.vorn(ca, url)
        self.assertExit(plain, 0)
        self.assertSameLog(shown, plain.err)
        pieces = bar_pieces(shown)
        self.assertGreaterEqual(len(pieces), 3, repr(shown))
        self.assertRegex(pieces[-1][0], r"\A100% \[#+\]  293 KiB ")
        self.assertEqual(pieces[-1][1], "\n")

    def test_the_bar_stops_when_the_log_moves_into_a_file(self):
        body = payload(300_000, 56)
        with FaultServer({"/m.bin": paced(body, pieces=30, pause=0.05)}) as srv:
            term = Terminal(self, [srv.url("/m.bin")])
            term.read_until(lambda out: len(bar_pieces(out.decode("latin-1"))) >= 1)
            os.kill(term.pid, signal.SIGUSR1)
            code, shown = term.finish()
            self.assertEqual(code, 0)
            self.assertSaved("m.bin", body)
            with open(self.local("vorn-log")) as fh:
                moved = fh.read()
            os.remove(self.local("m.bin"))
            plain = self.vorn(srv.url("/m.bin"))
        # The bar's line is cleared before the message, and nothing is drawn after it.
        before, message, after = shown.partition("SIGUSR1 received, redirecting output to `vorn-log'.\n")
        self.assertTrue(message, repr(shown))
        self.assertEqual(after, "")
        self.assertRegex(before, r"\r +\r\Z")
        self.assertNotIn("\r", moved)
        self.assertEqual(masked(moved), masked(plain.err))


if __name__ == "__main__":
    unittest.main()
