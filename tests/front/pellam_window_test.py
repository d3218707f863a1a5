#!/usr/bin/env python3
"""The real Pellam window under Xvfb, driven the way a person would drive it.

Downloads from the tests' nginx and from a fault server of our own on 127.0.0.1, in the order
a person might try them: a start whose engine gives up at once (the strip says why, and the
window goes on), a download to completion typed and started with the keyboard alone (checksum),
one paused and resumed with the keyboard (the engine process really stops and goes on, and the
pause is not counted as transfer time), a chosen file that exists (replaced only after asking),
a name proposed without the query in the folder chosen last, failures that leave no empty file
(404, refused connection) or keep what came (a transfer cut short, which says why), a quit with
"Continue later" and then a ranged continuation, the same for an FTP download from the tests'
proftpd (paused and resumed, then continued with REST), a quit with "Erase file" (the file is
gone, and so is the engine), and the same for a download started with arguments. Then the run
of a walk (-r: each file under its own name with the files done, the question while it goes
on, the end only when the run has ended) and of two URLs whose last fails; a server that goes
quiet in the body and one that never answers (the strip says how long it has waited, the
title shows no log line); a certificate that cannot be verified (the reason, not the advice);
a quit question that the end of the download closes; a command line left for later and
started again (its file is continued); the keyboard (Tab around the entry, the focus back in
the URL field after a cancelled dialog, Ctrl+Q); and a long URL, shortened in the middle, in a
strip made wider. The window's icon and the titles of the about and question windows are
checked on the way. Screenshots of the running progress strip are kept in the artifacts
directory.

The strip's texts are read from the program's trace (PELLAM_TRACE), which repeats on the
standard error stream what the window draws, its titles and the moves of the keyboard focus.

Usage: pellam_window_test.py PATH_TO_PELLAM ARTIFACTS_DIR
"""

import ctypes
import hashlib
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from faultserver import FaultServer, cut_body, cut_then_serve, stall
from servers import NginxServer, ProftpdServer, TestPKI, free_port

WAIT = 60.0  # seconds: the limit of every wait for a window or a title
ENTRY_TITLE = "Pellam - Enter URL to download from and press Go"


class Failure(Exception):
    pass


def poll(what, probe, limit=WAIT):
    """probe() until it gives something true; its value, or Failure naming `what` (a text, or
    a function giving one at the time of failure)."""
    deadline = time.monotonic() + limit
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out waiting for {what() if callable(what) else what}")
        time.sleep(0.1)


def start_xvfb():
    """Xvfb on a display number it picks itself; (process, display)."""
    read_end, write_end = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x600x24",
                             "-nolisten", "tcp"], pass_fds=(write_end,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    digits = b""
    try:
        with os.fdopen(read_end, "rb") as r:
            while not digits.endswith(b"\n"):
                chunk = r.read(1)
                if not chunk:
                    break
                digits += chunk
    except OSError:
        pass
    if not digits.strip():
        proc.kill()
        proc.wait()
        raise Failure("Xvfb did not start")
    return proc, ":" + digits.decode().strip()


class Desktop:
    def __init__(self, display):
        self.env = dict(os.environ, DISPLAY=display, NO_AT_BRIDGE="1")
        self.env.pop("XAUTHORITY", None)

    def xdotool(self, *args):
        out = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True,
                             timeout=WAIT)
        return out.stdout.rstrip("\n") if out.returncode == 0 else None

    def windows(self, *search):
        found = self.xdotool("search", "--onlyvisible", *search)
        return found.split() if found else []

    def title(self, window):
        return self.xdotool("getwindowname", window)

    def geometry(self, window):
        out = self.xdotool("getwindowgeometry", "--shell", window) or ""
        values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
        return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))

    def click(self, x, y):
        self.xdotool("mousemove", "--sync", str(x), str(y), "click", "1")

    def type(self, text):
        self.xdotool("type", "--delay", "20", text)

    def key(self, *keys):
        self.xdotool("key", *keys)

    def wait_title(self, window, pattern, limit=WAIT, partial=False):
        match = re.search if partial else re.fullmatch
        return poll(lambda: f"a title matching {pattern!r} (last: {self.title(window)!r})",
                    lambda: match(pattern, self.title(window) or ""), limit)

    def screenshot(self, path, box=None):
        args = ["import", "-window", "root"]
        if box:
            x, y, w, h = box
            args += ["-crop", f"{w}x{h}+{x}+{y}", "+repage"]
        subprocess.run(args + [path], env=self.env, check=True, timeout=WAIT)

    def focus(self, window):
        self.xdotool("windowfocus", "--sync", window)

    def icon_sizes(self, window):
        """The sizes of the window's _NET_WM_ICON images, as (width, height) pairs."""
        out = subprocess.run(["xprop", "-id", window, "_NET_WM_ICON"], env=self.env,
                             capture_output=True, text=True, timeout=WAIT).stdout
        return [(int(w), int(h)) for w, h in re.findall(r"Icon \((\d+) x (\d+)\)", out)]

    def close(self, window):
        """What the close box of a window manager does: WM_DELETE_WINDOW to the window."""
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.c_void_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                        ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                        ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

        class Event(ctypes.Union):
            _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

        d = x11.XOpenDisplay(self.env["DISPLAY"].encode())
        if not d:
            raise Failure("cannot open the display")
        ev = Event()
        ev.xclient.type = 33  # ClientMessage
        ev.xclient.window = int(window)
        ev.xclient.message_type = x11.XInternAtom(d, b"WM_PROTOCOLS", 0)
        ev.xclient.format = 32
        ev.xclient.data[0] = x11.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
        x11.XSendEvent(d, int(window), 0, 0, ctypes.byref(ev))
        x11.XFlush(d)
        x11.XCloseDisplay(d)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def engine_runs(pid):
    """The window's engine processes: its children in the engine mode."""
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            kids = [int(p) for p in f.read().split()]
    except OSError:
        return []
    runs = []
    for kid in kids:
        try:
            with open(f"/proc/{kid}/cmdline", "rb") as f:
                if b"\0--pellam-engine-run\0" in f.read():
                    runs.append(kid)
        except OSError:
            pass
    return runs


def process_stat(pid):
    """The fields of /proc/PID/stat after the command name: state first, then parent, group..."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None


def process_state(pid):
    stat = process_stat(pid)
    return stat[0] if stat else None


def group_states(pgid):
    """The states of every process in the process group."""
    states = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            stat = process_stat(int(entry))
            if stat and int(stat[2]) == pgid:
                states.append(stat[0])
    return states


class Strip:
    """The Pellam window and where a person would click on it."""

    def __init__(self, desk, window):
        self.desk, self.window = desk, window
        self.x, self.y, self.w, self.h = desk.geometry(window)

    def click_url_field(self):
        self.desk.click(self.x + 200, self.y + 20)

    def click_right_button(self):  # Go, then pause / resume / back at the same place
        self.desk.click(self.x + self.w - 15, self.y + 17)

    def title(self):
        return self.desk.title(self.window)

    def wait_title(self, pattern, limit=WAIT, partial=False):
        return self.desk.wait_title(self.window, pattern, limit, partial)


def save_dialog(desk):
    dialog = poll("the save dialog", lambda: desk.windows("--name", "^Save file as...$"))[0]
    x, y, w, h = desk.geometry(dialog)
    desk.xdotool("mousemove", "--sync", str(x + w // 2), str(y + h // 2))
    desk.focus(dialog)
    return dialog


def save_dialog_closed(desk):
    poll("the save dialog to close", lambda: not desk.windows("--name", "^Save file as...$"))


def answer_save_dialog(desk, path=None):
    """Types a full path over the proposed name (which the name field holds, selected), or
    with no path takes the proposed name in the folder the dialog opened in."""
    save_dialog(desk)
    if path is not None:
        desk.key("ctrl+a")
        desk.type(path)
    desk.key("Return")
    save_dialog_closed(desk)


def cancel_replace(desk):
    """Return on the question to replace a file takes its safe default, Cancel: the save
    dialog comes back, and Escape closes it."""
    question = poll("the replace question", lambda: desk.windows("--name", "^Replace file$"))[0]
    desk.focus(question)
    desk.key("Return")
    save_dialog(desk)
    desk.key("Escape")
    save_dialog_closed(desk)


def answer_question(desk, title, tabs):
    """Answers the question window of that title with the button `tabs` steps from button 0,
    the safe default."""
    question = poll(f"the question {title!r}", lambda: desk.windows("--name", f"^{title}$"))[0]
    qx, qy, _qw, _qh = desk.geometry(question)
    desk.xdotool("mousemove", "--sync", str(qx + 5), str(qy + 5))
    desk.focus(question)
    for _ in range(tabs):
        desk.key("Tab")
    desk.key("space")
    poll(f"the question {title!r} to close", lambda: not desk.windows("--name", f"^{title}$"))


def run(pellam, artifacts):
    work = tempfile.mkdtemp(prefix="pellam-window-")
    home = os.path.join(work, "home")
    keep = os.path.join(home, "keep")
    docroot = os.path.join(work, "doc")
    os.makedirs(os.path.join(home, ".local", "share"))  # where the save dialog keeps its history
    os.makedirs(keep)
    os.makedirs(os.path.join(docroot, "slow"))
    long_dir = "d" * 60
    os.makedirs(os.path.join(docroot, "slow", long_dir))
    files = {"small.bin": 200_000, "get.php": 3_000, "slow/medium.bin": 4_500_000,
             "slow/later.bin": 3_000_000, "slow/large.bin": 60_000_000,
             "slow/walk.bin": 3_000_000, "slow/finish.bin": 1_200_000,
             "slow/cmdline.bin": 2_400_000, f"slow/{long_dir}/the-file-name.bin": 6_000_000}
    for name, size in files.items():
        with open(os.path.join(docroot, name), "wb") as f:
            f.write(os.urandom(size))
    cut_doc = os.urandom(300_000)
    os.makedirs(os.path.join(docroot, "walk"))
    with open(os.path.join(docroot, "walk", "index.html"), "w") as f:
        f.write('<html><body><a href="page2.html">2</a> <a href="missing.html">gone</a> '
                '<a href="../slow/walk.bin">big</a></body></html>\n')
    with open(os.path.join(docroot, "walk", "page2.html"), "w") as f:
        f.write("<html><body>the second page</body></html>\n")
    ftproot = os.path.join(work, "ftp")
    os.makedirs(os.path.join(ftproot, "pub"))
    ftp_size = 3_000_000
    with open(os.path.join(ftproot, "pub", "ftp.bin"), "wb") as f:
        f.write(os.urandom(ftp_size))

    pki = None
    xvfb, display = start_xvfb()
    desk = Desktop(display)
    desk.env["HOME"] = home
    desk.env["PELLAM_TRACE"] = "1"
    started = []  # every Pellam process, so that none outlives the test
    out_path = os.path.join(work, "pellam.out")

    def output():
        try:
            with open(out_path, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def mark():
        return len(output())

    def wait_output(pattern, since, limit=WAIT):
        """The first match of pattern in what the program wrote after `since`."""
        return poll(f"the output to show {pattern!r}",
                    lambda: re.search(pattern, output()[since:], re.M), limit)

    def launch(*args, cwd=work):
        with open(out_path, "ab") as out:
            proc = subprocess.Popen([pellam, *args], cwd=cwd, env=desk.env,
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        started.append(proc)
        window = poll("the Pellam window", lambda: desk.windows("--name", "^Pellam"))[0]
        strip = Strip(desk, window)
        if (strip.w, strip.h) != (600, 32):
            raise Failure(f"the strip is {strip.w}x{strip.h}, not 600x32")
        return proc, strip

    def download(strip, url, path=None, keyboard=False):
        """Types the URL and asks for the download with Go or Return, then answers the save
        dialog (see answer_save_dialog)."""
        if keyboard:
            desk.focus(strip.window)  # the URL field has the keyboard already
        else:
            strip.click_url_field()
        desk.type(url)
        if keyboard:
            desk.key("Return")
        else:
            strip.click_right_button()
        answer_save_dialog(desk, path)

    def back(strip):
        """The back button, with the keyboard: it has the focus once the download ended."""
        desk.focus(strip.window)
        desk.key("Return")
        strip.wait_title(re.escape(ENTRY_TITLE))

    def done(strip, name):
        strip.wait_title(re.escape(f"Pellam - {name} - This download completed succesfully."))

    def aborted(strip, reason, since):
        """The strip shows why the download was aborted, in its bar and in the title."""
        strip.wait_title(re.escape(f" - {reason} -- DOWNLOAD ABORTED"), partial=True)
        wait_output(r"^pellam: bar: " + re.escape(reason) + r" \| ", since)

    def traced(kind, since):
        """The texts the trace shows of one kind ("bar", "line", "title", ...) after `since`."""
        # (A trace line may follow a log line of the engine's that has no line end yet.)
        return re.findall(r"pellam: " + kind + r": (.*)$", output()[since:], re.M)

    def same_file(path, served, root=docroot):
        if sha256(path) != sha256(os.path.join(root, served)):
            raise Failure(f"{path} differs from the served file")

    def quit_with(proc, strip, tabs):
        """Closes the window and answers the question with the button `tabs` steps from
        "Cancel"."""
        desk.close(strip.window)
        answer_question(desk, "Quit Pellam", tabs)
        try:
            code = proc.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            raise Failure("Pellam did not quit after the answer")
        if code != 0:
            raise Failure(f"Pellam ended with status {code}")

    try:
        stalled_head = (b"HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n" +
                        os.urandom(5000))
        routes = {"/cut": cut_body(cut_doc, 5000), "/cut-then": cut_then_serve(cut_doc, 5000),
                  "/stall-body": stall(120, stalled_head), "/silent": stall(120)}
        with NginxServer(docroot, extra_locations="location /slow/ { limit_rate 300k; }") as web, \
                FaultServer(routes) as faults, \
                ProftpdServer(ftproot, extra_config="TransferRate RETR 300") as ftp:
            # 0. Started with arguments that make the engine give up at once (the output
            # directory is missing): the strip says why, and the window goes on working.
            missing = os.path.join(work, "missing", "x.bin")
            since = mark()
            app, strip = launch(f"--output-document={missing}", web.url("/small.bin"))
            aborted(strip, f"{missing}: No such file or directory", since)
            sizes = desk.icon_sizes(strip.window)
            if not {(16, 16), (32, 32)} <= set(sizes):
                raise Failure(f"the window's icons are {sizes}")
            strip.click_right_button()
            strip.wait_title(re.escape(ENTRY_TITLE))

            # 1. A download to completion, with the keyboard alone: after the way back the URL
            # field has the keyboard, and Return means Go.
            url = web.url("/small.bin")
            download(strip, url, os.path.join(home, "small.bin"), keyboard=True)
            done(strip, "small.bin")
            same_file(os.path.join(home, "small.bin"), "small.bin")
            expected = ("\n\nArguments passed to the original Vorn main function \n0: Pellam\n"
                        f"1: {url}\n2: --output-document={home}/small.bin\n3: --continue\n")
            if expected not in output():
                raise Failure(f"the argument list was not printed as expected:\n{output()}")

            # 2. A slow download paused with Space and resumed with Return on the strip's
            # button. The pause is no transfer time: the elapsed time and the average speed
            # leave it out.
            back(strip)
            # On the way: the about window has a title, and Return closes it.
            desk.click(strip.x + 8, strip.y + 16)
            about = poll("the about window", lambda: desk.windows("--name", "^About Pellam$"))[0]
            desk.focus(about)
            desk.key("Return")
            poll("the about window to close", lambda: not desk.windows("--name", "^About Pellam$"))
            download(strip, web.url("/slow/medium.bin"), os.path.join(home, "medium.bin"))
            began = time.monotonic()
            # The speed line needs five seconds of transfer; the picture should show it.
            strip.wait_title(r"Pellam - medium\.bin -  ([3-9]\d)\.\d\d% ", limit=60)
            os.makedirs(artifacts, exist_ok=True)
            desk.screenshot(os.path.join(artifacts, "pellam-progress.png"),
                            (strip.x, strip.y, strip.w, strip.h))
            engine = poll("the engine process", lambda: engine_runs(app.pid))[0]
            # The run is a process group of its own, and a pause stops all of it.
            if int(process_stat(engine)[2]) != engine:
                raise Failure("the engine does not lead a process group of its own")
            desk.focus(strip.window)
            desk.key("Tab")  # the button is the strip's only stop: the focus stays on it
            desk.key("space")
            paused = time.monotonic()
            strip.wait_title(re.escape("Pellam - medium.bin - (PAUSED)"))
            poll("the engine to stop", lambda: set(group_states(engine)) == {"T"})
            time.sleep(6)
            since = mark()
            desk.key("Return")
            pause = time.monotonic() - paused
            # nginx makes up for the pause at full speed, so the run may well be over already.
            poll("the engine to go on", lambda: process_state(engine) != "T")
            done(strip, "medium.bin")
            wall = time.monotonic() - began
            same_file(os.path.join(home, "medium.bin"), "slow/medium.bin")
            wait_output(r"^pellam: line: Average download speed: ", since)
            # The last elapsed time shown: the one of the complete download.
            minutes, seconds = re.findall(r"^pellam: line: Elapsed time:  0 h (\d+) min (\d+) s$",
                                          output()[since:], re.M)[-1]
            elapsed = int(minutes) * 60 + int(seconds)
            if elapsed > wall - pause + 2:
                raise Failure(f"the strip counts {elapsed} s of transfer in {wall:.1f} s with a "
                              f"pause of {pause:.1f} s")

            # 3. A chosen file that exists and is no partial file of this URL: the question
            # comes, Cancel (Return) leads back to the dialog, and Replace replaces it whole.
            back(strip)
            other = os.path.join(keep, "other.bin")
            with open(other, "wb") as f:
                f.write(b"a file of the person's own")
            strip.click_url_field()
            desk.type(url)
            strip.click_right_button()
            answer_save_dialog(desk, other)
            cancel_replace(desk)
            with open(other, "rb") as f:
                if f.read() != b"a file of the person's own":
                    raise Failure("the file was touched although the person said Cancel")
            if engine_runs(app.pid):
                raise Failure("a download started although the person said Cancel")
            strip.click_right_button()
            answer_save_dialog(desk, other)
            answer_question(desk, "Replace file", tabs=1)
            done(strip, "other.bin")
            same_file(other, "small.bin")

            # 4. The dialog opens in the folder chosen last and proposes the name without the
            # query: Return alone saves keep/get.php.
            back(strip)
            download(strip, web.url("/get.php?file=report.pdf&lang=en"))
            done(strip, "get.php")
            same_file(os.path.join(keep, "get.php"), "get.php")

            # 5. Failures that leave no empty file, and a transfer cut short that keeps what came;
            # each says why in the strip.
            port = free_port()
            for path, name, reason, kept in (
                    ("/nothere.bin", "nothere.bin", "ERROR 404: Not Found.", False),
                    (f"http://127.0.0.1:{port}/x.bin", "x.bin",
                     f"Connection to 127.0.0.1:{port} refused.", False),
                    (faults.url("/cut"), "cut.bin", "Connection closed at byte 5000. Giving up.",
                     True)):
                back(strip)
                since = mark()
                target = os.path.join(keep, name)
                download(strip, path if "://" in path else web.url(path), target)
                aborted(strip, reason, since)
                if os.path.exists(target) != kept:
                    raise Failure(f"after {reason!r} {name} is {'gone' if kept else 'left'}")
                if kept and os.path.getsize(target) != 5000:
                    raise Failure(f"{name} holds {os.path.getsize(target)} bytes, not 5000")

            # 6. Quit with "Continue later" during a download, then download the same URL into
            # the same file: it goes on from where it stopped, with no question.
            back(strip)
            later_url = web.url("/slow/later.bin")
            later = os.path.join(home, "later.bin")
            download(strip, later_url, later)
            strip.wait_title(r"Pellam - later\.bin -  ([2-9]\d)\.\d\d% ", limit=60)
            quit_with(app, strip, tabs=2)
            kept = os.path.getsize(later)
            if not 0 < kept < files["slow/later.bin"]:
                raise Failure(f"\"Continue later\" kept {kept} bytes of later.bin")
            app, strip = launch()
            strip.wait_title(re.escape(ENTRY_TITLE))
            download(strip, later_url, later)
            done(strip, "later.bin")
            same_file(later, "slow/later.bin")
            ranges = [r["range"] for r in web.access_log() if "/slow/later.bin" in r["request"]]
            if ranges[-1:] != [f"bytes={kept}-"]:
                raise Failure(f"the second download of later.bin asked for {ranges}")

            # 7. An FTP download, paused and resumed with the keyboard, quit with "Continue
            # later", then continued from where it stopped with REST.
            back(strip)
            ftp_url = ftp.url("pub/ftp.bin")
            ftp_file = os.path.join(home, "ftp.bin")
            download(strip, ftp_url, ftp_file)
            strip.wait_title(r"Pellam - ftp\.bin -  ([1-9]\d)\.\d\d% ", limit=60)
            engine = poll("the engine process", lambda: engine_runs(app.pid))[0]
            desk.focus(strip.window)
            desk.key("Tab")
            desk.key("space")
            strip.wait_title(re.escape("Pellam - ftp.bin - (PAUSED)"))
            poll("the engine to stop", lambda: process_state(engine) == "T")
            paused_at = os.path.getsize(ftp_file)
            time.sleep(1)
            if os.path.getsize(ftp_file) != paused_at:
                raise Failure("ftp.bin grew while the download was paused")
            desk.key("Return")
            poll("the engine to go on", lambda: process_state(engine) != "T")
            strip.wait_title(r"Pellam - ftp\.bin -  ([3-9]\d)\.\d\d% ", limit=60)
            quit_with(app, strip, tabs=2)
            kept = os.path.getsize(ftp_file)
            if not 0 < kept < ftp_size:
                raise Failure(f"\"Continue later\" kept {kept} bytes of ftp.bin")
            app, strip = launch()
            strip.wait_title(re.escape(ENTRY_TITLE))
            download(strip, ftp_url, ftp_file)
            done(strip, "ftp.bin")
            same_file(ftp_file, "pub/ftp.bin", ftproot)
            records = ftp.wait_commands(lambda recs: sum(r["command"] == "RETR" for r in recs) >= 2)
            rests = [r["argument"] for r in records if r["command"] == "REST"]
            if rests != [str(kept)]:
                raise Failure(f"the second download of ftp.bin restarted at {rests}, not {kept}")

            # 8. Another download, quit with "Erase file" while it runs.
            back(strip)
            large = os.path.join(home, "large.bin")
            download(strip, web.url("/slow/large.bin"), large)
            strip.wait_title(r"Pellam - large\.bin -  \d+\.\d\d% ")
            poll("large.bin to appear", lambda: os.path.exists(large))
            engine = poll("the engine process", lambda: engine_runs(app.pid))[0]
            quit_with(app, strip, tabs=1)
            if os.path.exists(large):
                raise Failure("large.bin is still there after \"Erase file\"")
            if process_state(engine) is not None:
                raise Failure("the engine process outlived the window")

            # 9. Started with arguments: a transfer cut short is continued by the engine's
            # retry and ends complete; and "Erase file" erases the file the engine writes.
            app, strip = launch(faults.url("/cut-then"))
            done(strip, "cut-then")
            with open(os.path.join(work, "cut-then"), "rb") as f:
                if f.read() != cut_doc:
                    raise Failure("cut-then differs from the served document")
            desk.close(strip.window)
            app.wait(timeout=WAIT)
            app, strip = launch(web.url("/slow/large.bin"))
            strip.wait_title(r"Pellam - large\.bin -  \d+\.\d\d% ")
            quit_with(app, strip, tabs=1)
            if os.path.exists(os.path.join(work, "large.bin")):
                raise Failure("large.bin is still there after \"Erase file\"")

            # 10. Started with -r: while the walk goes on, the strip shows the file being
            # transferred under its own name and the files done so far, a 404 among the links
            # is never shown with another file's counts, closing the window asks, and the strip
            # turns green only when the run has ended, for the run as a whole.
            since = mark()
            walk_url = web.url("/walk/index.html")
            # (A second between retrievals lets the pulses see each of them.)
            app, strip = launch("-r", "--wait=1", walk_url)
            wait_output(r"^pellam: bar: " + re.escape(web.url("/slow/walk.bin")) +
                        r" \| 2 files done  \(\d+ / 3000000\)$", since, limit=60)
            desk.close(strip.window)
            answer_question(desk, "Quit Pellam", tabs=0)
            done(strip, "index.html")
            wait_output(r"^pellam: bar: " + re.escape(walk_url) + r" \| \(3 files, \d+ bytes\)$",
                        since)
            titles = traced("title", since)
            bars = traced("bar", since)
            first_done = next(i for i, t in enumerate(titles) if "completed succesfully" in t)
            if any("walk.bin" in t for t in titles[first_done:]):
                raise Failure(f"the strip said completed while the walk went on: {titles}")
            if [b for b in bars if re.search(r"missing\.html \|.*/", b)]:
                raise Failure(f"missing.html was shown with another file's counts: {bars}")
            if not any(b.startswith(web.url("/walk/missing.html") + " | ") for b in bars):
                raise Failure(f"the walk's 404 was never shown under its own name: {bars}")
            same_file(glob.glob(os.path.join(work, "*", "slow", "walk.bin"))[0], "slow/walk.bin")
            back(strip)
            download(strip, url, os.path.join(home, "after-walk.bin"))
            done(strip, "after-walk.bin")
            same_file(os.path.join(home, "after-walk.bin"), "small.bin")
            desk.close(strip.window)
            app.wait(timeout=WAIT)

            # The same walk with two retrievals at once: the engine alone tells the window,
            # each file still under its own name, and the strip ends with the run.
            since = mark()
            app_j, strip_j = launch("-r", "-j", "2", walk_url)
            done(strip_j, "index.html")
            wait_output(r"^pellam: bar: " + re.escape(walk_url) + r" \| \(3 files, \d+ bytes\)$",
                        since)
            if not any(b.startswith(web.url("/slow/walk.bin") + " | ") for b in traced("bar", since)):
                raise Failure(f"the file of the walk was never shown: {traced('bar', since)}")
            desk.close(strip_j.window)
            app_j.wait(timeout=WAIT)

            # Two URLs, the last of which fails: the run failed, although its first file is
            # complete.
            since = mark()
            app, strip = launch(url, web.url("/nothere.bin"))
            aborted(strip, "ERROR 404: Not Found.", since)
            if any("completed succesfully" in t for t in traced("title", since)):
                raise Failure("a failed run of two URLs was shown as completed")
            desk.close(strip.window)
            app.wait(timeout=WAIT)

            # 11. A server that goes quiet in the body, and one that never answers: the strip
            # shows the URL at once and how long the transfer has waited, never a remaining
            # time, and the title never a line of the engine's log.
            for path in ("/stall-body", "/silent"):
                since = mark()
                app, strip = launch(faults.url(path))
                # (The engine's log line waiting for the answer has no line end yet.)
                wait_output(r"pellam: bar: " + re.escape(faults.url(path)) + r" \| ", since)
                wait_output(r"^pellam: line: Download speed: no data for [3-9] s$", since)
                strip.wait_title(re.escape(f"Pellam - {path[1:]} - no data for ") + r"\d+ s")
                wait_output(r"^pellam: line: Elapsed time:  0 h 0 min [3-9] s$", since)
                titles = traced("title", since)
                allowed = (r"Pellam|" + re.escape(ENTRY_TITLE) + r"|Pellam - Connecting\.\.\.|"
                           r"Pellam - " + re.escape(path[1:]) +
                           r" - (Connecting\.\.\.|no data for \d+ s|  ?\d+\.\d\d% )")
                if [t for t in titles if not re.fullmatch(allowed, t)]:
                    raise Failure(f"the title showed other texts: {titles}")
                if traced("bar", since)[-1].startswith("(URL)"):
                    raise Failure("the strip still shows its placeholder for the URL")
                quit_with(app, strip, tabs=1)

            # 12. A certificate that cannot be verified: the strip gives the reason, not the
            # advice about an option the window cannot take.
            pki = TestPKI()
            with NginxServer(docroot, tls=pki.cert("self-signed")) as secure:
                since = mark()
                app, strip = launch(secure.url("/small.bin"))
                aborted(strip, "ERROR: cannot verify the certificate of 127.0.0.1: "
                        "self-signed certificate.", since)
                desk.close(strip.window)
                app.wait(timeout=WAIT)

            # 13. The download ends while the quit question is open: the question closes by
            # itself and the program quits, the file complete.
            app, strip = launch(web.url("/slow/finish.bin"))
            strip.wait_title(r"Pellam - finish\.bin -  \d+\.\d\d% ")
            desk.close(strip.window)
            poll("the quit question", lambda: desk.windows("--name", "^Quit Pellam$"))
            poll("the quit question to close by itself",
                 lambda: not desk.windows("--name", "^Quit Pellam$"), limit=60)
            if app.wait(timeout=WAIT) != 0:
                raise Failure("Pellam did not quit well after the download ended")
            same_file(os.path.join(work, "finish.bin"), "slow/finish.bin")

            # 14. "Continue later" for a download started with arguments, then the same command
            # line again: the file is continued, not started anew under another name.
            cmd_url = web.url("/slow/cmdline.bin")
            app, strip = launch(cmd_url)
            strip.wait_title(r"Pellam - cmdline\.bin -  ([2-9]\d)\.\d\d% ", limit=60)
            quit_with(app, strip, tabs=2)
            kept = os.path.getsize(os.path.join(work, "cmdline.bin"))
            app, strip = launch(cmd_url)
            done(strip, "cmdline.bin")
            same_file(os.path.join(work, "cmdline.bin"), "slow/cmdline.bin")
            if os.path.exists(os.path.join(work, "cmdline.bin.1")):
                raise Failure("the command line started cmdline.bin.1 instead of continuing")
            ranges = [r["range"] for r in web.access_log() if "/slow/cmdline.bin" in r["request"]]
            if ranges[-1:] != [f"bytes={kept}-"]:
                raise Failure(f"the second run of cmdline.bin asked for {ranges}")
            desk.close(strip.window)
            app.wait(timeout=WAIT)

            # 15. The keyboard: Tab goes around the entry as the screen reads (? -> URL -> Go),
            # the keys go to the URL field again after the save dialog or the question to
            # replace was cancelled, and Ctrl+Q quits (through the question during a download).
            app, strip = launch()
            strip.wait_title(re.escape(ENTRY_TITLE))
            desk.focus(strip.window)
            for name in ("Go", "?", "URL:", "Go"):
                since = mark()
                desk.key("Tab")
                wait_output(r"^pellam: focus: " + re.escape(name) + "$", since)
            since = mark()
            desk.key("shift+Tab")
            wait_output(r"^pellam: focus: URL:$", since)
            desk.type(url)
            desk.key("Return")
            save_dialog(desk)
            desk.key("Escape")
            save_dialog_closed(desk)
            since = mark()
            desk.type("#a")
            wait_output(r"^pellam: field: .*#a$", since)
            mine = os.path.join(keep, "mine.bin")
            with open(mine, "wb") as f:
                f.write(b"the person's own")
            desk.key("Return")
            answer_save_dialog(desk, mine)
            cancel_replace(desk)
            since = mark()
            desk.type("b")
            wait_output(r"^pellam: field: .*#ab$", since)
            desk.key("ctrl+q")
            if app.wait(timeout=WAIT) != 0:
                raise Failure("Ctrl+Q at the URL entry did not quit")
            large_cmd = os.path.join(work, "large.bin")
            app, strip = launch(web.url("/slow/large.bin"))
            strip.wait_title(r"Pellam - large\.bin -  \d+\.\d\d% ")
            desk.focus(strip.window)
            desk.key("ctrl+q")
            answer_question(desk, "Quit Pellam", tabs=1)
            if app.wait(timeout=WAIT) != 0 or os.path.exists(large_cmd):
                raise Failure("Ctrl+Q and \"Erase file\" left the program or the file")

            # 16. A long URL is shortened in the middle, its file name in view; made wider, the
            # strip shows it whole, and the button follows the right edge.
            long_url = web.url(f"/slow/{long_dir}/the-file-name.bin")
            since = mark()
            app, strip = launch(long_url)
            wait_output(r"^pellam: bar: " + re.escape(web.url("/slow/")) + "d+\u2026d+" +
                        re.escape("/the-file-name.bin") + r" \| \(\d+ / 6000000\)$", since)
            since = mark()
            # (Its left edge is at 100 on a screen 1024 wide.)
            desk.xdotool("windowsize", strip.window, "900", "32")
            poll("the strip to widen", lambda: desk.geometry(strip.window)[2] == 900)
            wait_output(r"^pellam: bar: " + re.escape(long_url) + r" \| \(\d+ / 6000000\)$", since)
            strip = Strip(desk, strip.window)
            os.makedirs(artifacts, exist_ok=True)
            desk.screenshot(os.path.join(artifacts, "pellam-wide.png"),
                            (strip.x, strip.y, strip.w, strip.h))
            strip.click_right_button()
            strip.wait_title(re.escape("Pellam - the-file-name.bin - (PAUSED)"))
            desk.close(strip.window)
            if app.wait(timeout=WAIT) != 0:
                raise Failure("Pellam did not quit while paused")
        print("pellam window test: passed")
        return 0
    except Failure as e:
        try:
            os.makedirs(artifacts, exist_ok=True)
            desk.screenshot(os.path.join(artifacts, "pellam-failure.png"))
        except Exception:
            pass
        print(f"pellam window test: FAILED: {e}", file=sys.stderr)
        print(output()[-4000:], file=sys.stderr)
        return 1
    finally:
        for proc in started:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        if pki is not None:
            pki.remove()
        xvfb.send_signal(signal.SIGTERM)
        try:
            xvfb.wait(timeout=10)
        except subprocess.TimeoutExpired:
            xvfb.kill()
            xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(run(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])))
