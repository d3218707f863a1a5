"""Where the log goes: -o and -a files, the move to vorn-log on a signal, and the background."""

import os
import pty
import signal
import subprocess
import threading
import time
import unittest

# harness first: it puts the test servers on the import path.
from harness import TIME, VORN, VornTestCase, payload, saved_line
from faultserver import FaultServer
from servers import NginxServer


def gated(body, gate):
    """Head and the first kilobyte at once; the rest once GATE is set."""

    def behave(conn, _req, _index):
        head = (b"HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n"
                b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n")
        conn.send(head + body[:1000])
        gate.wait(60)
        conn.send(body[1000:])

    return behave


def wait_for(predicate, limit=20.0):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.02)
    return predicate()


class LogFiles(VornTestCase):

    def test_output_and_append(self):
        self.serve("l.bin", payload(900))
        log = os.path.join(self.tmp, "vorn.log")
        with NginxServer(self.docroot) as srv:
            url = srv.url("/l.bin")
            cases = [
                # (name, args, number of runs the log holds afterwards)
                ("-o starts the log", ["-o", log], 1),
                ("-a appends", ["-a", log], 2),
                ("--append-output appends", [f"--append-output={log}"], 3),
                ("--output-file starts again", [f"--output-file={log}"], 1),
            ]
            for name, args, runs in cases:
                with self.subTest(name):
                    r = self.vorn(*args, "-O", "out.bin", url)
                    self.assertExit(r, 0)
                    self.assertEqual((r.out, r.err), ("", ""))
                    with open(log) as fh:
                        text = fh.read()
                    self.assertEqual(text.count(f"Connecting to 127.0.0.1:{srv.port}... connected!\n"),
                                     runs, text)
                    self.assertRegex(text, saved_line("out.bin", 900) + r"\Z")


class SignalMovesTheLog(VornTestCase):
    """On SIGHUP or SIGUSR1 a log shown on a terminal moves into vorn-log, history included."""

    def run_with_signal(self, signum, stderr_is_terminal):
        body = payload(50_000, 41)
        gate = threading.Event()
        with FaultServer({"/g.bin": gated(body, gate)}) as srv:
            if stderr_is_terminal:
                master, slave = pty.openpty()
                stderr = slave
            else:
                master, slave, stderr = None, None, subprocess.PIPE
            proc = subprocess.Popen([VORN, srv.url("/g.bin")], cwd=self.cwd, env=self.env(),
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=stderr)
            terminal = []
            reader = None
            if master is not None:
                os.close(slave)

                def drain():
                    while True:
                        try:
                            data = os.read(master, 4096)
                        except OSError:
                            break
                        if not data:
                            break
                        terminal.append(data)
                reader = threading.Thread(target=drain, daemon=True)
                reader.start()
            try:
                self.assertTrue(wait_for(lambda: len(srv.requests) == 1), "vorn sent no request")
                if master is not None:
                    # Let the head be logged first, so the history holds more than one line.
                    wait_for(lambda: b"Length:" in b"".join(terminal), 5.0)
                # The signal is pending before the rest of the body leaves, so
                # everything from here on is logged after vorn has seen it.
                proc.send_signal(signum)
                gate.set()
                out, err = proc.communicate(timeout=60)
            finally:
                gate.set()
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
                if reader is not None:
                    reader.join(timeout=5)
                    os.close(master)
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(self.read_local("g.bin"), body)
        shown = b"".join(terminal).decode("latin-1") if master is not None else err.decode("latin-1")
        return out.decode("latin-1"), shown

    def test_signals_on_a_terminal(self):
        cases = [(signal.SIGUSR1, "SIGUSR1", None, "vorn-log"),
                 (signal.SIGHUP, "SIGHUP", None, "vorn-log"),
                 (signal.SIGUSR1, "SIGUSR1", b"earlier log", "vorn-log.1")]
        for signum, name, existing, logname in cases:
            with self.subTest(f"{name}, into {logname}"):
                for f in os.listdir(self.cwd):
                    os.remove(os.path.join(self.cwd, f))
                if existing is not None:
                    self.put_local("vorn-log", existing)
                out, shown = self.run_with_signal(signum, True)
                self.assertEqual(out, f"{name} received, redirecting output to `{logname}'.\n")
                with open(self.local(logname)) as fh:
                    moved = fh.read()
                # The file starts with what the terminal had shown, and goes on alone.
                self.assertRegex(moved, rf"\A--{TIME}--  http://127\.0\.0\.1:\d+/g\.bin\n")
                self.assertIn("Connecting to 127.0.0.1:", moved)
                self.assertRegex(moved, saved_line("g.bin", 50000) + r"\Z")
                self.assertIn("Connecting to 127.0.0.1:", shown)
                self.assertNotIn("saved", shown)
                if existing is not None:
                    self.assertEqual(self.read_local("vorn-log"), existing)

    def test_signal_when_the_log_is_no_terminal(self):
        out, shown = self.run_with_signal(signal.SIGUSR1, False)
        self.assertEqual(out, "")
        self.assertRegex(shown, saved_line("g.bin", 50000))
        self.assertEqual(self.local_files(), ["g.bin"])


class Background(VornTestCase):

    def test_background_run_logs_into_a_file(self):
        body = payload(3000, 43)
        self.serve("b.bin", body)
        with NginxServer(self.docroot) as srv:
            cases = [
                ("chosen log file", [], "Continuing in background.\n"
                 "Output will be written to `vorn-log'.\n", "vorn-log"),
                ("own log file", ["-o", "mine.log"], "Continuing in background.\n", "mine.log"),
            ]
            for i, (name, args, announced, logname) in enumerate(cases):
                with self.subTest(name):
                    cwd = self.mkdir(f"bg-{i}")
                    r = self.vorn("-b", *args, srv.url("/b.bin"), cwd=cwd)
                    self.assertExit(r, 0)
                    self.assertEqual(r.out, announced)
                    logpath = os.path.join(cwd, logname)

                    def finished():
                        try:
                            with open(logpath) as fh:
                                return "saved [3000/3000]" in fh.read()
                        except FileNotFoundError:
                            return False
                    self.assertTrue(wait_for(finished, 30), "the background run did not finish")
                    with open(os.path.join(cwd, "b.bin"), "rb") as fh:
                        self.assertEqual(fh.read(), body)


if __name__ == "__main__":
    unittest.main()
