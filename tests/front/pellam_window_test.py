#!/usr/bin/env python3
"""The real Pellam window under Xvfb, driven the way a person would drive it.

Downloads from the tests' nginx on 127.0.0.1: one whose engine gives up at once (aborted, and
the window goes on), one to completion (checksum), one paused and resumed (the engine process
really stops and goes on), one quit with "Continue later" and then continued with a range
request, and one quit with "Erase file" (the file is gone, and so is the engine). A screenshot of the running progress strip is kept
in the artifacts directory.

Usage: pellam_window_test.py PATH_TO_PELLAM ARTIFACTS_DIR
"""

import ctypes
import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from servers import NginxServer

WAIT = 30.0  # seconds: the limit of every wait for a window or a title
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

    def wait_title(self, window, pattern, limit=WAIT):
        return poll(lambda: f"a title matching {pattern!r} (last: {self.title(window)!r})",
                    lambda: re.fullmatch(pattern, self.title(window) or ""), limit)

    def screenshot(self, path, box=None):
        args = ["import", "-window", "root"]
        if box:
            x, y, w, h = box
            args += ["-crop", f"{w}x{h}+{x}+{y}", "+repage"]
        subprocess.run(args + [path], env=self.env, check=True, timeout=WAIT)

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


def process_state(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None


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

    def wait_title(self, pattern, limit=WAIT):
        return self.desk.wait_title(self.window, pattern, limit)


def answer_save_dialog(desk, path):
    dialog = poll("the save dialog", lambda: desk.windows("--name", "^Save file as...$"))[0]
    x, y, w, h = desk.geometry(dialog)
    desk.xdotool("mousemove", "--sync", str(x + w // 2), str(y + h // 2))
    desk.xdotool("windowfocus", "--sync", dialog)
    # The name field has the focus, with the proposed name selected: a full path replaces it.
    desk.key("ctrl+a")
    desk.type(path)
    desk.key("Return")
    poll("the save dialog to close", lambda: not desk.windows("--name", "^Save file as...$"))


def run(pellam, artifacts):
    work = tempfile.mkdtemp(prefix="pellam-window-")
    home = os.path.join(work, "home")
    docroot = os.path.join(work, "doc")
    os.makedirs(os.path.join(home, ".local", "share"))  # where the save dialog keeps its history
    os.makedirs(os.path.join(docroot, "slow"))
    files = {"small.bin": 200_000, "slow/medium.bin": 4_500_000, "slow/later.bin": 3_000_000,
             "slow/large.bin": 60_000_000}
    for name, size in files.items():
        with open(os.path.join(docroot, name), "wb") as f:
            f.write(os.urandom(size))

    xvfb, display = start_xvfb()
    desk = Desktop(display)
    desk.env["HOME"] = home
    started = []  # every Pellam process, so that none outlives the test
    out_path = os.path.join(work, "pellam.out")

    def launch(*args):
        with open(out_path, "ab") as out:
            proc = subprocess.Popen([pellam, *args], cwd=work, env=desk.env,
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        started.append(proc)
        window = poll("the Pellam window", lambda: desk.windows("--name", "^Pellam"))[0]
        strip = Strip(desk, window)
        if (strip.w, strip.h) != (600, 32):
            raise Failure(f"the strip is {strip.w}x{strip.h}, not 600x32")
        return proc, strip

    def download(strip, url, name, press_go):
        strip.click_url_field()
        desk.type(url)
        if press_go:
            strip.click_right_button()
        else:
            desk.key("Return")
        answer_save_dialog(desk, os.path.join(home, name))

    def done(strip, name):
        strip.wait_title(re.escape(f"Pellam - {name} - This download completed succesfully."))

    def same_file(name, served):
        if sha256(os.path.join(home, name)) != sha256(os.path.join(docroot, served)):
            raise Failure(f"{name} differs from the served file")

    def quit_with(proc, strip, tabs):
        """Closes the window and answers the question with the button `tabs` steps from
        "Cancel", the safe default."""
        desk.close(strip.window)
        question = poll("the quit question",
                        lambda: [w for w in desk.windows("--classname", "pellam")
                                 if w != strip.window])[0]
        qx, qy, _qw, _qh = desk.geometry(question)
        desk.xdotool("mousemove", "--sync", str(qx + 5), str(qy + 5))
        desk.xdotool("windowfocus", "--sync", question)
        for _ in range(tabs):
            desk.key("Tab")
        desk.key("space")
        try:
            code = proc.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            raise Failure("Pellam did not quit after the answer")
        if code != 0:
            raise Failure(f"Pellam ended with status {code}")

    try:
        with NginxServer(docroot, extra_locations="location /slow/ { limit_rate 300k; }") as web:
            # 0. Started with arguments that make the engine give up at once (the output
            # directory is missing): the download is aborted and the window goes on working.
            missing = os.path.join(work, "missing", "x.bin")
            app, strip = launch(f"--output-document={missing}", web.url("/small.bin"))
            strip.wait_title(r"Pellam - .* -- DOWNLOAD ABORTED")
            strip.click_right_button()
            strip.wait_title(re.escape(ENTRY_TITLE))

            # 1. A download to completion: type the URL, press Go, name the file.
            url = web.url("/small.bin")
            download(strip, url, "small.bin", press_go=True)
            done(strip, "small.bin")
            same_file("small.bin", "small.bin")
            with open(out_path, errors="replace") as f:
                printed = f.read()
            expected = ("\n\nArguments passed to the original Vorn main function \n0: Pellam\n"
                        f"1: {url}\n2: --output-document={home}/small.bin\n3: --continue\n")
            if expected not in printed:
                raise Failure(f"the argument list was not printed as expected:\n{printed}")

            # 2. Back to the URL entry; a slow download, paused and resumed.
            strip.click_right_button()
            strip.wait_title(re.escape(ENTRY_TITLE))
            download(strip, web.url("/slow/medium.bin"), "medium.bin", press_go=False)
            # The speed line needs five seconds of transfer; the picture should show it.
            strip.wait_title(r"Pellam - medium\.bin -  ([6-9]\d)\.\d\d% ", limit=60)
            os.makedirs(artifacts, exist_ok=True)
            desk.screenshot(os.path.join(artifacts, "pellam-progress.png"),
                            (strip.x, strip.y, strip.w, strip.h))
            engine = poll("the engine process", lambda: engine_runs(app.pid))[0]
            strip.click_right_button()
            strip.wait_title(re.escape("Pellam - medium.bin - (PAUSED)"))
            poll("the engine to stop", lambda: process_state(engine) == "T")
            strip.click_right_button()
            # nginx makes up for the pause at full speed, so the run may well be over already.
            poll("the engine to go on", lambda: process_state(engine) != "T")
            done(strip, "medium.bin")
            same_file("medium.bin", "slow/medium.bin")

            # 3. Quit with "Continue later" during a download, then download the same URL into
            # the same file: it goes on from where it stopped.
            strip.click_right_button()
            strip.wait_title(re.escape(ENTRY_TITLE))
            later_url = web.url("/slow/later.bin")
            download(strip, later_url, "later.bin", press_go=False)
            strip.wait_title(r"Pellam - later\.bin -  ([2-9]\d)\.\d\d% ", limit=60)
            quit_with(app, strip, tabs=2)
            kept = os.path.getsize(os.path.join(home, "later.bin"))
            if not 0 < kept < files["slow/later.bin"]:
                raise Failure(f"\"Continue later\" kept {kept} bytes of later.bin")
            app, strip = launch()
            strip.wait_title(re.escape(ENTRY_TITLE))
            download(strip, later_url, "later.bin", press_go=False)
            done(strip, "later.bin")
            same_file("later.bin", "slow/later.bin")
            ranges = [r["range"] for r in web.access_log() if "/slow/later.bin" in r["request"]]
            if ranges[-1:] != [f"bytes={kept}-"]:
                raise Failure(f"the second download of later.bin asked for {ranges}")

            # 4. Another download, quit with "Erase file" while it runs.
            strip.click_right_button()
            strip.wait_title(re.escape(ENTRY_TITLE))
            large = os.path.join(home, "large.bin")
            download(strip, web.url("/slow/large.bin"), "large.bin", press_go=False)
            strip.wait_title(r"Pellam - large\.bin -  \d+\.\d\d% ")
            poll("large.bin to appear", lambda: os.path.exists(large))
            engine = poll("the engine process", lambda: engine_runs(app.pid))[0]
            quit_with(app, strip, tabs=1)
            if os.path.exists(large):
                raise Failure("large.bin is still there after \"Erase file\"")
            if process_state(engine) is not None:
                raise Failure("the engine process outlived the window")
        print("pellam window test: passed")
        return 0
    except Failure as e:
        try:
            os.makedirs(artifacts, exist_ok=True)
            desk.screenshot(os.path.join(artifacts, "pellam-failure.png"))
        except Exception:
            pass
        print(f"pellam window test: FAILED: {e}", file=sys.stderr)
        try:
            with open(out_path, errors="replace") as f:
                print(f.read()[-3000:], file=sys.stderr)
        except OSError:
            pass
        return 1
    finally:
        for proc in started:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        xvfb.send_signal(signal.SIGTERM)
        try:
            xvfb.wait(timeout=10)
        except subprocess.TimeoutExpired:
            xvfb.kill()
            xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(run(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])))
