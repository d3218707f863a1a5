"""A scripted HTTP server for the faults that real servers never commit.

FaultServer runs in the test's own process, in threads, on a free port of
127.0.0.1.  Each path of its route table names a behaviour; a behaviour sees
the parsed request and how many requests for that path came before it, so a
script can cut the body on the first connection and serve the rest properly
on the next.  Every request head is recorded byte for byte (.requests), so a
test can assert the exact request lines a client sent.

    with FaultServer({"/f": cut_then_serve(body, 5000)}) as srv:
        run vorn on srv.url("/f")
        srv.requests[1].header("Range") == "bytes=5000-"

Behaviours are plain callables (conn, request, index) -> None that write a
response with conn.send() and return; the server closes the connection
afterwards (HTTP/1.0, one exchange per connection), unless the behaviour set
conn.keep: then the next request is read from the same connection.  Each
request records the connection it came on (.connection, numbered from 0) and
how many came on it before (.on_connection).  Only the standard library is
used.
"""

import base64
import email.utils
import re
import socket
import threading
import time

# A request head larger than this is not a client we test; refusing it keeps
# a confused client from growing our memory.
MAX_REQUEST_HEAD = 1 << 20
CHUNK = 64 * 1024


class Request:
    """One request as received: the raw head bytes and its parsed pieces."""

    def __init__(self, raw):
        self.raw = raw
        text = raw.decode("latin-1")
        lines = text.split("\r\n")
        self.request_line = lines[0] if lines else ""
        parts = self.request_line.split(" ")
        self.method = parts[0] if parts else ""
        self.target = parts[1] if len(parts) > 1 else ""
        self.version = parts[2] if len(parts) > 2 else ""
        self.path = self.target
        if self.path.startswith("http://"):
            # A proxy request names the whole URL.
            self.path = "/" + self.path.split("/", 3)[3] if self.path.count("/") >= 3 else "/"
        self.lines = [l for l in lines[1:] if l]
        self.headers = []
        for line in self.lines:
            name, _, value = line.partition(":")
            self.headers.append((name, value.lstrip(" ")))

    def header(self, name, default=None):
        """The value of the first header called NAME (any letter case)."""
        for n, v in self.headers:
            if n.lower() == name.lower():
                return v
        return default

    def range_start(self):
        m = re.fullmatch(r"bytes=(\d+)-", self.header("Range", "") or "")
        return int(m.group(1)) if m else None

    def __repr__(self):
        return f"Request({self.raw!r})"


def http_date(t):
    return email.utils.formatdate(t, usegmt=True)


class Connection:
    """The server's side of one client connection, as a behaviour sees it."""

    def __init__(self, sock, stopped):
        self.sock = sock
        self.stopped = stopped      # set when the server is being stopped
        self.keep = False           # set by a behaviour: read another request on it
        self.linger = None          # and how long to wait for it (None: as for the first)

    def send(self, data):
        """Send all of DATA; False once the client has gone."""
        try:
            self.sock.sendall(data)
            return True
        except OSError:
            return False


def _send(conn, data):
    return conn.send(data)


def _head(status, reason, headers):
    lines = [f"HTTP/1.0 {status} {reason}"]
    lines += [f"{k}: {v}" for k, v in headers]
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")


def _doc_headers(length, last_modified, content_type, extra):
    headers = [("Content-Type", content_type)]
    if length is not None:
        headers.append(("Content-Length", str(length)))
    if last_modified is not None:
        headers.append(("Last-Modified", http_date(last_modified)))
    headers += list(extra)
    return headers


def document(body, last_modified=None, content_type="application/octet-stream",
             headers=(), ranges=True, send_length=True):
    """A well-behaved document: 200, or 206 for 'Range: bytes=N-' when RANGES."""

    def behave(conn, req, _index):
        start = req.range_start() if ranges else None
        if start is not None and 0 < start <= len(body):
            part = body[start:]
            hdrs = _doc_headers(len(part) if send_length else None, last_modified,
                                content_type, headers)
            hdrs.append(("Content-Range", f"bytes {start}-{len(body) - 1}/{len(body)}"))
            status, reason, payload = 206, "Partial Content", part
        else:
            hdrs = _doc_headers(len(body) if send_length else None, last_modified,
                                content_type, headers)
            status, reason, payload = 200, "OK", body
        data = _head(status, reason, hdrs)
        if req.method != "HEAD":
            data += payload
        _send(conn, data)

    return behave


def cut_body(body, at, last_modified=None, content_type="application/octet-stream"):
    """200 announcing the whole length, then only the first AT bytes, then close."""

    def behave(conn, req, _index):
        data = _head(200, "OK", _doc_headers(len(body), last_modified, content_type, ()))
        if req.method != "HEAD":
            data += body[:at]
        _send(conn, data)

    return behave


def sequence(*behaviours):
    """Behaviour number i for the i-th request of the path; the last one repeats."""

    def behave(conn, req, index):
        behaviours[min(index, len(behaviours) - 1)](conn, req, index)

    return behave


def cut_then_serve(body, at, last_modified=None):
    """The body cut at byte AT on the first request, served properly afterwards."""
    return sequence(cut_body(body, at, last_modified), document(body, last_modified))


def wrong_range(body, start, last_modified=None):
    """206 for any Range request, but with a Content-Range that begins at START."""

    def behave(conn, req, _index):
        if req.range_start() is None:
            document(body, last_modified)(conn, req, _index)
            return
        part = body[start:]
        hdrs = _doc_headers(len(part), last_modified, "application/octet-stream", ())
        hdrs.append(("Content-Range", f"bytes {start}-{len(body) - 1}/{len(body)}"))
        _send(conn, _head(206, "Partial Content", hdrs) + part)

    return behave


def raw(data):
    """Send DATA exactly as given (b"" closes at once), then close."""

    def behave(conn, _req, _index):
        if data:
            _send(conn, data)

    return behave


def status(code, reason, headers=(), body=b""):
    """A bare response with the given status, headers and body."""

    def behave(conn, req, _index):
        hdrs = list(headers) + [("Content-Length", str(len(body)))]
        data = _head(code, reason, hdrs)
        if req.method != "HEAD":
            data += body
        _send(conn, data)

    return behave


def kept(behaviour, upto=None, linger=None):
    """BEHAVIOUR (whose answer should say "Connection: Keep-Alive") with the connection
    kept for the next request, for UPTO requests on one connection at most (None: any
    number).  LINGER: seconds the connection waits idle for the next request before the
    server closes it."""

    def behave(conn, req, index):
        behaviour(conn, req, index)
        conn.keep = upto is None or req.on_connection + 1 < upto
        conn.linger = linger

    return behave


def keep_alive_document(body, content_type="application/octet-stream", send_length=True,
                        extra=b""):
    """A 200 that agrees to keep the connection: with Content-Length (unless not
    SEND_LENGTH) and "Connection: Keep-Alive"; EXTRA bytes follow the body unannounced."""
    hdrs = [("Content-Type", content_type), ("Connection", "Keep-Alive")]
    if send_length:
        hdrs.append(("Content-Length", str(len(body))))

    def behave(conn, req, _index):
        data = _head(200, "OK", hdrs)
        if req.method != "HEAD":
            data += body + extra
        _send(conn, data)

    return behave


def reset():
    """Reset the connection (RST) without a word."""

    def behave(conn, _req, _index):
        import struct
        conn.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        conn.sock.close()

    return behave


def redirect(code, location, reason="Moved"):
    """A redirection; LOCATION None leaves the Location header out."""
    headers = [] if location is None else [("Location", location)]
    return status(code, reason, headers, b"<html>moved</html>")


def challenge(www_authenticate):
    """401 with the given WWW-Authenticate value, whatever the request carries."""
    return status(401, "Unauthorized", [("WWW-Authenticate", www_authenticate)],
                  b"<html>401</html>")


def basic_auth(behaviour, user, password, realm="fault"):
    """BEHAVIOUR for requests with these Basic credentials, 401 for all others."""
    good = "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()
    refuse = challenge(f'Basic realm="{realm}"')

    def behave(conn, req, index):
        if req.header("Authorization") == good:
            behaviour(conn, req, index)
        else:
            refuse(conn, req, index)

    return behave


def stall(seconds, before=b""):
    """Send BEFORE (perhaps a head and some body), then stay silent for SECONDS."""

    def behave(conn, _req, _index):
        if before:
            _send(conn, before)
        # Stopping the server ends the wait early when the test is over.
        conn.stopped.wait(seconds)

    return behave


def pattern_bytes(offset, length):
    """LENGTH bytes of a fixed pattern as they stand at OFFSET of an endless file."""
    block = bytes(range(256))
    start = offset % 256
    reps = (start + length) // 256 + 1
    return (block * reps)[start:start + length]


def huge_length(total, send):
    """Announce TOTAL bytes (say 3 GiB) and send only SEND of them, then cut.

    A 'Range: bytes=N-' request gets 206 with 'Content-Range: bytes
    N-(TOTAL-1)/TOTAL' and again SEND bytes of the pattern from offset N.
    """

    def behave(conn, req, _index):
        start = req.range_start()
        if start is None or start == 0:
            hdrs = [("Content-Type", "application/octet-stream"), ("Content-Length", str(total))]
            data = _head(200, "OK", hdrs)
            start = 0
        else:
            hdrs = [("Content-Type", "application/octet-stream"),
                    ("Content-Length", str(total - start)),
                    ("Content-Range", f"bytes {start}-{total - 1}/{total}")]
            data = _head(206, "Partial Content", hdrs)
        if req.method != "HEAD":
            data += pattern_bytes(start, send)
        _send(conn, data)

    return behave


def endless_header(cap=256 << 20, start=b"HTTP/1.0 200 OK\r\nX-Filler: "):
    """START (a status line and a header's name), then a line that never ends (up to CAP bytes).

    Records how many bytes the client took before it hung up in
    .sent_before_close of the returned behaviour.
    """

    def behave(conn, _req, _index):
        sent = 0
        if _send(conn, start):
            chunk = b"a" * CHUNK
            while sent < cap and not conn.stopped.is_set():
                if not _send(conn, chunk):
                    break
                sent += len(chunk)
        behave.sent_before_close = sent

    behave.sent_before_close = None
    return behave


def chain_pages(count, prefix="/chain/"):
    """PREFIX1.html ... PREFIX<COUNT>.html, each an HTML page linking to the next.

    Pages are made on request, so a chain of any length costs nothing to set up; any
    other path gets a 404.
    """
    pattern = re.compile(re.escape(prefix) + r"(\d+)\.html")
    missing = status(404, "Not Found", body=b"not found")

    def behave(conn, req, index):
        m = pattern.fullmatch(req.path)
        n = int(m.group(1)) if m else 0
        if not 1 <= n <= count:
            missing(conn, req, index)
            return
        link = f'<a href="{n + 1}.html">next</a>' if n < count else "the end"
        body = f"<html><body>page {n}: {link}</body></html>\n".encode()
        document(body, content_type="text/html")(conn, req, index)

    return behave


class FaultServer:
    """Serve ROUTES (path -> behaviour) on a free port; record every request."""

    def __init__(self, routes=None, default=None, tls=None, host="127.0.0.1", threaded=True):
        """TLS, an ssl.SSLContext for the server side, makes every connection an https
        one (the handshake runs in the connection's thread); HOST is the address to
        listen on, "::1" for IPv6."""
        self.tls = tls
        self.host = host
        self.routes = dict(routes or {})
        # One thread per connection lets a behaviour stall; serving each connection in
        # the accept loop is several times faster for long runs of quick answers.
        self.threaded = threaded
        self.default = default or status(404, "Not Found", body=b"not found")
        self.requests = []
        self.port = None
        self._counts = {}
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._sock = None
        self._thread = None
        self._workers = []
        self._conns = set()
        self._connections = 0

    def url(self, path="/", host=None):
        if not path.startswith("/"):
            path = "/" + path
        host = host or self.host
        if ":" in host:
            host = f"[{host}]"
        return f"{'https' if self.tls else 'http'}://{host}:{self.port}{path}"

    def requests_for(self, path):
        with self._lock:
            return [r for r in self.requests if r.path == path]

    def start(self):
        family = socket.AF_INET6 if ":" in self.host else socket.AF_INET
        self._sock = socket.socket(family, socket.SOCK_STREAM)
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._sock.bind((self.host, 0))
        self._sock.listen(64)
        self._sock.settimeout(0.2)
        self.port = self._sock.getsockname()[1]
        self._thread = threading.Thread(target=self._accept_loop, daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._stop.set()
        if self._thread is not None:
            self._thread.join(timeout=5)
        with self._lock:
            conns = list(self._conns)
        for c in conns:
            try:
                c.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        for w in self._workers:
            w.join(timeout=5)
        if self._sock is not None:
            self._sock.close()
            self._sock = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False

    def _accept_loop(self):
        while not self._stop.is_set():
            try:
                conn, _addr = self._sock.accept()
            except socket.timeout:
                continue
            except OSError:
                break
            if not self.threaded:
                conn.setblocking(True)
                self._serve(conn)
                continue
            w = threading.Thread(target=self._serve, args=(conn,), daemon=True)
            self._workers.append(w)
            w.start()

    def _read_head(self, conn, wait=30):
        data = b""
        conn.settimeout(wait)
        while b"\r\n\r\n" not in data and len(data) < MAX_REQUEST_HEAD:
            try:
                piece = conn.recv(4096)
            except OSError:
                break
            if not piece:
                break
            data += piece
        end = data.find(b"\r\n\r\n")
        return data[:end + 4] if end >= 0 else data

    def _serve(self, conn):
        with self._lock:
            self._conns.add(conn)
        try:
            if self.tls is not None:
                conn.settimeout(30)
                try:
                    tls_conn = self.tls.wrap_socket(conn, server_side=True)
                except (OSError, ValueError):
                    return      # the client gave up on the handshake (a refused certificate)
                with self._lock:
                    self._conns.discard(conn)
                    self._conns.add(tls_conn)
                conn = tls_conn
            with self._lock:
                number = self._connections
                self._connections += 1
            wait = 30
            for on_connection in range(1 << 30):
                head = self._read_head(conn, wait)
                if not head:
                    return
                req = Request(head)
                req.connection = number
                req.on_connection = on_connection
                with self._lock:
                    self.requests.append(req)
                    index = self._counts.get(req.path, 0)
                    self._counts[req.path] = index + 1
                behaviour = self.routes.get(req.path, self.default)
                conn.settimeout(None)
                c = Connection(conn, self._stop)
                behaviour(c, req, index)
                if not c.keep or c.sock.fileno() < 0:
                    return
                wait = 30 if c.linger is None else c.linger
        finally:
            with self._lock:
                self._conns.discard(conn)
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            conn.close()


if __name__ == "__main__":
    # A quick manual look: serve a cut body and a stall until interrupted.
    body = bytes(range(256)) * 64
    with FaultServer({"/cut": cut_then_serve(body, 5000), "/stall": stall(3600)}) as srv:
        print(f"fault server on {srv.url('/cut')} and {srv.url('/stall')}", flush=True)
        try:
            while True:
                time.sleep(1)
        except KeyboardInterrupt:
            pass
