"""A scripted FTP server for the faults that real FTP servers never commit.

FtpFaultServer runs in the test's own process, in threads, on a free port of
127.0.0.1.  It serves FILES (a map of path to bytes; directories follow from
the paths) with the usual commands of a Unix server, and lets each test
script what goes wrong:

    with FtpFaultServer({"pub/a.bin": data},
                        replies={"PASV": "500 PASV not understood"},
                        cut=Cut(after=5000, reply=None)) as srv:
        run vorn on srv.url("pub/a.bin")
        srv.commands()   -> ["USER anonymous", "PASS x@y", "TYPE I", ...]

What can be scripted:
  greeting   the greeting reply, raw (multi-line replies are written with
             their line ends, "220-a\\r\\n220 b"), or ENDLESS
  replies    command -> reply: a text sent in place of the normal answer
             (one line or several, CR LF added at the end), or a callable
             (session, argument) -> text or None (None: the normal answer).
             "PASV": "500 no" refuses passive mode, "REST": "502 no" refuses
             restarts, "CWD": "550 no" and "RETR": "550 no" refuse those,
             "USER": ENDLESS streams a reply line that never ends.
  skey       (prefix, sequence, seed, answer): USER is answered with
             "331 PREFIX SEQUENCE SEED" and only ANSWER is taken as password.
  users      user -> password for named logins (anonymous takes anything).
  listings   directory ("" is the top) -> the raw listing LIST sends, for
             hostile listings, or a callable that gives an iterable of byte chunks
             sent one after the other until it ends or the client stops reading (an
             endless listing); other directories get a Unix listing.
  cut        a Cut: the next RETR (or every one, each=True) sends only AFTER
             bytes of the file (from the restart offset), closes the data
             connection and then sends REPLY ("426 ..." or "226 ...") or, with
             reply=None, closes the control connection without a word.
  pasv_address  the address a PASV reply names (the data socket listens on
             127.0.0.1 whatever it says); keep it on this machine, 127.0.0.2
             by default for that fault.
  port_source   the address active-mode data connections come from (127.0.0.1
             unless set), 127.0.0.2 for a third party slipping in a data stream.
  host       the address to listen on: "127.0.0.1", or "::1" for IPv6, where
             the server takes EPSV and EPRT (RFC 2428) as well.

Everything received is recorded: commands() gives the command lines of all
sessions in order (PASS arguments included: these are test fixtures),
sessions the number of control connections, data_peers the addresses data
connections came from or went to.  Active mode (PORT) connects only to
addresses in 127.0.0.0/8.  Only the standard library is used.
"""

import socket
import threading
import time

ENDLESS = object()   # a reply line that never ends
CHUNK = 64 * 1024
LISTING_DATE = "Sep  9  2001"


class Cut:
    """How a retrieval is cut short; see the module text."""

    def __init__(self, after, reply="426 Connection closed; transfer aborted.", each=False):
        self.after = after
        self.reply = reply
        self.each = each


class _Session:
    def __init__(self, server, conn):
        self.server = server
        self.conn = conn
        self.cwd = []            # path components below the top
        self.user = None
        self.logged_in = False
        self.rest = 0
        self.pasv_sock = None
        self.port_addr = None
        self.rfile = conn.makefile("rb")

    # Replies

    def send(self, text):
        data = text.encode("latin-1") if isinstance(text, str) else text
        self.conn.sendall(data)

    def reply(self, text):
        self.send(text.rstrip("\r\n") + "\r\n")

    def send_endless(self):
        chunk = b"x" * CHUNK
        deadline = time.monotonic() + 60
        try:
            self.send(b"220 ")
            while time.monotonic() < deadline and not self.server.stopping:
                self.conn.sendall(chunk)
                self.server.endless_bytes += len(chunk)
        except OSError:
            pass

    # Paths

    def resolve(self, arg):
        parts = [] if arg.startswith("/") else list(self.cwd)
        for piece in arg.split("/"):
            if piece in ("", "."):
                continue
            if piece == "..":
                if parts:
                    parts.pop()
            else:
                parts.append(piece)
        return "/".join(parts)

    # Data connections

    def open_data(self):
        if self.pasv_sock is not None:
            self.pasv_sock.settimeout(10)
            try:
                data, peer = self.pasv_sock.accept()
            finally:
                self.pasv_sock.close()
                self.pasv_sock = None
            self.server.data_peers.append(peer[0])
            return data
        if self.port_addr is not None:
            addr, self.port_addr = self.port_addr, None
            source = (self.server.port_source, 0) if self.server.port_source else None
            data = socket.create_connection(addr, timeout=10, source_address=source)
            self.server.data_peers.append(addr[0])
            return data
        return None

    def transfer(self, payload, announce, cuttable):
        data = self.open_data()
        if data is None:
            self.reply("425 Use PORT or PASV first.")
            return
        self.reply(announce)
        cut = self.server.take_cut() if cuttable else None
        try:
            if cut is not None:
                data.sendall(payload[:cut.after])
            elif isinstance(payload, bytes):
                data.sendall(payload)
            else:
                for chunk in payload:
                    if self.server.stopping:
                        break
                    data.sendall(chunk)
                    self.server.listing_bytes += len(chunk)
        except OSError:
            pass
        finally:
            data.close()
        if cut is not None and cut.reply is None:
            raise ConnectionAbortedError("cut without a closing reply")
        self.reply(cut.reply if cut is not None else "226 Transfer complete.")

    # Commands

    def handle(self, cmd, arg):
        srv = self.server
        override = srv.replies.get(cmd)
        if callable(override):
            override = override(self, arg)
        if override is ENDLESS:
            self.send_endless()
            raise ConnectionAbortedError("endless reply")
        if override is not None:
            self.reply(override)
            return
        method = getattr(self, "cmd_" + cmd, None)
        if method is None:
            self.reply("500 '%s' not understood." % cmd)
        elif cmd not in ("USER", "PASS", "QUIT") and not self.logged_in:
            self.reply("530 Please login with USER and PASS.")
        else:
            method(arg)

    def cmd_USER(self, arg):
        self.user = arg
        self.logged_in = False
        if self.server.skey:
            prefix, seq, seed, _answer = self.server.skey
            self.reply(f"331 {prefix} {seq} {seed}")
        else:
            self.reply(f"331 Password required for {arg}.")

    def cmd_PASS(self, arg):
        srv = self.server
        if srv.skey:
            ok = arg == srv.skey[3]
        elif self.user in ("anonymous", "ftp"):
            ok = True
        else:
            ok = srv.users.get(self.user) == arg
        self.logged_in = ok
        self.reply("230 Logged in." if ok else "530 Login incorrect.")

    def cmd_SYST(self, arg):
        self.reply("215 UNIX Type: L8")

    def cmd_NOOP(self, arg):
        self.reply("200 NOOP ok.")

    def cmd_PWD(self, arg):
        self.reply('257 "/%s" is the current directory.' % "/".join(self.cwd))

    def cmd_TYPE(self, arg):
        if arg.upper() in ("A", "I", "L 8"):
            self.reply(f"200 Type set to {arg.upper()}.")
        else:
            self.reply(f"504 Type {arg} not implemented.")

    def cmd_CWD(self, arg):
        path = self.resolve(arg)
        if path == "" or self.server.is_dir(path):
            self.cwd = path.split("/") if path else []
            self.reply("250 CWD command successful.")
        else:
            self.reply(f"550 {arg}: No such file or directory.")

    def cmd_CDUP(self, arg):
        self.cmd_CWD("..")

    def cmd_PASV(self, arg):
        if self.pasv_sock is not None:
            self.pasv_sock.close()
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.bind(("127.0.0.1", 0))
        sock.listen(1)
        self.pasv_sock = sock
        port = sock.getsockname()[1]
        h = self.server.pasv_address.split(".")
        self.reply("227 Entering Passive Mode (%s,%s,%s,%s,%d,%d)." % (*h, port >> 8, port & 255))

    def cmd_EPSV(self, arg):
        if self.pasv_sock is not None:
            self.pasv_sock.close()
        host = self.server.host
        sock = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET, socket.SOCK_STREAM)
        sock.bind((host, 0))
        sock.listen(1)
        self.pasv_sock = sock
        self.reply("229 Entering Extended Passive Mode (|||%d|)" % sock.getsockname()[1])

    def cmd_EPRT(self, arg):
        parts = arg.split(arg[:1]) if arg else []
        # "|2|::1|PORT|" splits into "", "2", "::1", "PORT", "".
        ok = len(parts) == 5 and parts[1] in ("1", "2") and parts[3].isdigit()
        if ok and parts[2] not in ("::1",) and not parts[2].startswith("127."):
            ok = False   # never connect anywhere but this machine
        if not ok:
            self.reply("500 Illegal EPRT command.")
            return
        self.port_addr = (parts[2], int(parts[3]))
        self.reply("200 EPRT command successful.")

    def cmd_PORT(self, arg):
        try:
            nums = [int(x) for x in arg.split(",")]
        except ValueError:
            nums = []
        if len(nums) != 6 or any(n < 0 or n > 255 for n in nums) or nums[0] != 127:
            # Never connect anywhere but this machine.
            self.reply("500 Illegal PORT command.")
            return
        self.port_addr = (".".join(map(str, nums[:4])), nums[4] * 256 + nums[5])
        self.reply("200 PORT command successful.")

    def cmd_REST(self, arg):
        if not arg.isdigit():
            self.reply("501 REST requires a value.")
            return
        self.rest = int(arg)
        self.reply(f"350 Restarting at {self.rest}. Send STORE or RETRIEVE.")

    def cmd_SIZE(self, arg):
        data = self.server.files.get(self.resolve(arg))
        if data is None:
            self.reply(f"550 {arg}: No such file.")
        else:
            self.reply(f"213 {len(data)}")

    def cmd_RETR(self, arg):
        data = self.server.files.get(self.resolve(arg))
        rest, self.rest = self.rest, 0
        if data is None:
            self.reply(f"550 {arg}: No such file or directory.")
            return
        self.transfer(data[rest:], "150 Opening BINARY mode data connection for %s (%d bytes)."
                      % (arg, len(data)), True)

    def cmd_LIST(self, arg):
        path = self.resolve(arg) if arg and not arg.startswith("-") else "/".join(self.cwd)
        listing = self.server.listing_of(path)
        if listing is None:
            self.reply(f"550 {arg or path}: No such file or directory.")
            return
        self.transfer(listing, "150 Opening ASCII mode data connection for file list.", False)

    def cmd_QUIT(self, arg):
        self.reply("221 Goodbye.")
        raise ConnectionAbortedError("quit")

    def run(self):
        srv = self.server
        try:
            if srv.greeting is ENDLESS:
                self.send_endless()
                return
            self.send(srv.greeting if srv.greeting.endswith("\n") else srv.greeting + "\r\n")
            while not srv.stopping:
                line = self.rfile.readline(CHUNK)
                if not line:
                    break
                text = line.decode("latin-1").rstrip("\r\n")
                with srv.lock:
                    srv.received.append(text)
                cmd, _, arg = text.partition(" ")
                self.handle(cmd.upper(), arg)
        except (OSError, ConnectionAbortedError):
            pass
        finally:
            if self.pasv_sock is not None:
                self.pasv_sock.close()
            try:
                self.conn.close()
            except OSError:
                pass


class FtpFaultServer:
    """The scripted server; see the module text."""

    def __init__(self, files=None, greeting="220 vorn fault server ready.", replies=None,
                 skey=None, users=None, listings=None, cut=None, pasv_address="127.0.0.1",
                 port_source=None, host="127.0.0.1"):
        self.files = dict(files or {})
        self.greeting = greeting
        self.replies = dict(replies or {})
        self.skey = skey
        self.users = dict(users or {})
        self.listings = dict(listings or {})
        self.cut = cut
        self.pasv_address = pasv_address
        self.port_source = port_source
        self.host = host
        self.received = []
        self.sessions = 0
        self.data_peers = []
        self.endless_bytes = 0
        self.listing_bytes = 0   # sent of listings given as chunks
        self.stopping = False
        self.lock = threading.Lock()
        self._sock = None
        self._threads = []
        self.port = None

    def url(self, path="/", user=None, password=None):
        if not path.startswith("/"):
            path = "/" + path
        cred = ""
        if user is not None:
            cred = user + (f":{password}" if password is not None else "") + "@"
        host = f"[{self.host}]" if ":" in self.host else self.host
        return f"ftp://{cred}{host}:{self.port}{path}"

    def commands(self):
        with self.lock:
            return list(self.received)

    # The tree

    def is_dir(self, path):
        prefix = path + "/"
        return any(f.startswith(prefix) for f in self.files) or path in self.listings

    def take_cut(self):
        with self.lock:
            cut = self.cut
            if cut is not None and not cut.each:
                self.cut = None
            return cut

    def listing_of(self, path):
        if path in self.listings:
            text = self.listings[path]
            if callable(text):
                return text()
            return text.encode("latin-1") if isinstance(text, str) else text
        if path and not self.is_dir(path):
            return None
        prefix = path + "/" if path else ""
        entries = {}
        for name, data in self.files.items():
            if not name.startswith(prefix):
                continue
            rest = name[len(prefix):]
            head, sep, _ = rest.partition("/")
            entries[head] = None if sep else len(data)
        lines = []
        for name in sorted(entries):
            size = entries[name]
            if size is None:
                lines.append(f"drwxr-xr-x   2 ftp      ftp          4096 {LISTING_DATE} {name}")
            else:
                lines.append(f"-rw-r--r--   1 ftp      ftp      {size:>8} {LISTING_DATE} {name}")
        return ("total %d\r\n" % len(lines) + "".join(l + "\r\n" for l in lines)).encode("latin-1")

    # Life cycle

    def start(self):
        family = socket.AF_INET6 if ":" in self.host else socket.AF_INET
        self._sock = socket.socket(family, socket.SOCK_STREAM)
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._sock.bind((self.host, 0))
        self._sock.listen(16)
        self._sock.settimeout(0.2)
        self.port = self._sock.getsockname()[1]
        t = threading.Thread(target=self._accept_loop, daemon=True)
        t.start()
        self._threads.append(t)
        return self

    def _accept_loop(self):
        while not self.stopping:
            try:
                conn, _peer = self._sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            conn.settimeout(30)
            # Replies go out at once: with Nagle's algorithm the closing reply of a transfer
            # would wait for the client's delayed acknowledgement of the one before it.
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with self.lock:
                self.sessions += 1
            t = threading.Thread(target=_Session(self, conn).run, daemon=True)
            t.start()
            self._threads.append(t)

    def stop(self):
        self.stopping = True
        if self._sock is not None:
            self._sock.close()
            self._sock = None
        for t in self._threads:
            t.join(timeout=5)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False
