"""Real test servers (nginx, lighttpd, squid, proftpd) on a free 127.0.0.1 port, for the tests.

Each class is a context manager: entering writes a configuration into a fresh
temporary directory, starts the server in the foreground as our own child (in
its own session, so a test runner's signals do not reach it), and waits until
the port accepts; leaving stops it by its PID and removes the directory, also
when the test body raised.  Every server exposes .port, .url(path) and the
records of its access log, so a test can see what actually reached it.

Only the Python standard library is used; the binaries come from Debian
(scripts/install-deps).
"""

import base64
import hashlib
import json
import os
import pwd
import grp
import shutil
import signal
import socket
import subprocess
import tempfile
import time

# Credentials the generated password files hold.  They are test fixtures for
# servers that listen on 127.0.0.1 only and live for one test.
BASIC_USER = "alice"
BASIC_PASSWORD = "open-sesame"
DIGEST_USER = "dora"
DIGEST_PASSWORD = "digest:pw"
DIGEST_REALM = "vault"
PROXY_USER = "percy"
PROXY_PASSWORD = "proxy-pw"
FTP_USER = "uma"
FTP_PASSWORD = "ftp-secret"

START_TIMEOUT = 20.0   # seconds; squid is the slow one, about a second here
STOP_TIMEOUT = 10.0


def free_port():
    """A port on 127.0.0.1 that nothing listens on right now."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


def _listening_inodes(port):
    """The socket inodes listening on PORT (any address, either family), from /proc/net."""
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as fh:
                next(fh, None)
                for line in fh:
                    f = line.split()
                    if len(f) > 9 and f[3] == "0A" and int(f[1].rsplit(":", 1)[1], 16) == port:
                        inodes.add(f"socket:[{f[9]}]")
        except OSError:
            pass
    return inodes


def _process_tree(pid):
    """PID and every process below it."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as fh:
                    # The name in parentheses may hold blanks; the parent follows the state.
                    parents[int(entry)] = int(fh.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                pass
    tree, grew = {pid}, True
    while grew:
        below = {p for p, parent in parents.items() if parent in tree} - tree
        tree |= below
        grew = bool(below)
    return tree


def listens_itself(pid, port):
    """Whether the process PID (or one below it) holds the socket listening on PORT.

    A port picked free for one test may be picked for another running beside it (the
    kernel hands the same free port to consecutive asks); a server that lost the race
    must not take the winner's answers for its own.  True when /proc cannot tell."""
    inodes = _listening_inodes(port)
    if not inodes:
        return True
    for p in _process_tree(pid):
        try:
            fds = os.listdir(f"/proc/{p}/fd")
        except OSError:
            continue
        for fd in fds:
            try:
                if os.readlink(f"/proc/{p}/fd/{fd}") in inodes:
                    return True
            except OSError:
                pass
    return False


def find_binary(name, *fallbacks):
    path = shutil.which(name)
    if path:
        return path
    for candidate in fallbacks:
        if os.access(candidate, os.X_OK):
            return candidate
    raise RuntimeError(f"{name} not found; run scripts/install-deps")


def apr1_hash(password):
    """An htpasswd line's hash, made by openssl as an admin would make it."""
    out = subprocess.run(["openssl", "passwd", "-apr1", password],
                         check=True, capture_output=True, text=True)
    return out.stdout.strip()


def running_as_root():
    return os.geteuid() == 0


class _Server:
    """Start, wait for, and stop one server process; subclasses write the config."""

    name = "server"

    def __init__(self):
        self.port = None
        self.dir = None
        self.proc = None
        self._log = None

    # Subclasses: write the configuration for self.port into self.dir and
    # return the command line that runs the server in the foreground.
    def _configure(self):
        raise NotImplementedError

    def _prepare_dir(self):
        """Hook run once before the first start attempt."""

    def _popen_options(self):
        """Hook: extra Popen arguments (the account a server runs under)."""
        return {}

    def url(self, path="/", host="127.0.0.1"):
        if not path.startswith("/"):
            path = "/" + path
        return f"http://{host}:{self.port}{path}"

    def start(self):
        self.dir = tempfile.mkdtemp(prefix=f"vorn-{self.name}-")
        try:
            self._prepare_dir()
            last_error = ""
            # A port picked free can be taken before the server binds it;
            # a few fresh picks make that race harmless.
            for _attempt in range(5):
                self.port = free_port()
                argv = self._configure()
                self._log = open(os.path.join(self.dir, "stdout.log"), "ab")
                self.proc = subprocess.Popen(argv, cwd=self.dir, stdin=subprocess.DEVNULL,
                                             stdout=self._log, stderr=subprocess.STDOUT,
                                             start_new_session=True, **self._popen_options())
                deadline = time.monotonic() + START_TIMEOUT
                while time.monotonic() < deadline:
                    if self.proc.poll() is not None:
                        break
                    if port_accepts(self.port):
                        if not listens_itself(self.proc.pid, self.port):
                            break  # another test's server has the port: pick another
                        self._wait_ready()
                        return self
                    time.sleep(0.05)
                last_error = self._diagnostics()
                self._kill()
            raise RuntimeError(f"{self.name} did not start:\n{last_error}")
        except BaseException:
            self.stop()
            raise

    def _wait_ready(self):
        """Hook: some servers accept before they answer."""

    def _diagnostics(self):
        text = []
        for root, _dirs, files in os.walk(self.dir):
            for f in files:
                if f.endswith(".log"):
                    try:
                        with open(os.path.join(root, f), errors="replace") as fh:
                            text.append(f"--- {f}\n{fh.read()[-4000:]}")
                    except OSError:
                        pass
        return "\n".join(text)

    def _kill(self):
        proc, self.proc = self.proc, None
        if proc is not None and proc.poll() is None:
            try:
                proc.send_signal(signal.SIGTERM)
                proc.wait(timeout=STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
            except ProcessLookupError:
                pass
        if self._log is not None:
            self._log.close()
            self._log = None

    def stop(self):
        self._kill()
        if self.dir is not None:
            shutil.rmtree(self.dir, ignore_errors=True)
            self.dir = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False

    def wait_log(self, count, timeout=10.0):
        """The access log once it holds COUNT records (some servers flush late)."""
        deadline = time.monotonic() + timeout
        records = self.access_log()
        while len(records) < count and time.monotonic() < deadline:
            time.sleep(0.1)
            records = self.access_log()
        return records

    def access_log(self):
        return []

    def _read_json_lines(self, path):
        records = []
        try:
            with open(path, encoding="utf-8", errors="replace") as fh:
                for line in fh:
                    line = line.strip()
                    if line:
                        records.append(json.loads(line))
        except FileNotFoundError:
            pass
        return records


class NginxServer(_Server):
    """nginx serving DOCROOT with ranges and Last-Modified, plus fixed test locations.

    Locations beside the plain files of DOCROOT:
      /auth/...        Basic authentication (BASIC_USER / BASIC_PASSWORD),
                       files from DOCROOT/auth/
      /r301/X, /r302/X a 301 or 302 redirection to /X on the same server
      /cycle/a <-> /cycle/b   a redirection cycle of two
      /chain/X         302 to /chain/X1, endlessly (no cycle, no end)
    extra_locations is pasted into the server block as it stands, for a
    test's own rules (nginx syntax); "{port}" in it is not expanded, the
    caller knows nothing of the port before start, so use relative targets
    or the redirect_to map instead.

    redirect_to maps a path to an absolute URL: a 302 answer leading there,
    for redirections to another host.

    access_log() returns one dict per request, with the request line, the
    Authorization, Range, User-Agent and Referer headers and the status.
    """

    name = "nginx"

    def __init__(self, docroot, extra_locations="", redirect_to=None, tls=None, ipv6=False):
        """TLS, a (certificate, key) pair of files, makes it an https server; IPV6 makes
        it listen on [::1] too, on the same port."""
        super().__init__()
        self.docroot = os.path.abspath(docroot)
        self.extra_locations = extra_locations
        self.redirect_to = dict(redirect_to or {})
        self.user = BASIC_USER
        self.password = BASIC_PASSWORD
        self.tls = tls
        self.ipv6 = ipv6

    def url(self, path="/", host="127.0.0.1"):
        if not path.startswith("/"):
            path = "/" + path
        scheme = "https" if self.tls else "http"
        if ":" in host:
            host = f"[{host}]"
        return f"{scheme}://{host}:{self.port}{path}"

    def _prepare_dir(self):
        with open(os.path.join(self.dir, "htpasswd"), "w") as fh:
            fh.write(f"{self.user}:{apr1_hash(self.password)}\n")
        for sub in ("tmp-body", "tmp-proxy", "tmp-fastcgi", "tmp-uwsgi", "tmp-scgi"):
            os.mkdir(os.path.join(self.dir, sub))

    def _configure(self):
        d = self.dir
        user_line = ""
        if running_as_root():
            # Workers would drop to an account that cannot read a mktemp tree.
            user_line = (f"user {pwd.getpwuid(os.getuid()).pw_name} "
                         f"{grp.getgrgid(os.getgid()).gr_name};")
        redirects = "\n".join(
            f"        location = {path} {{ return 302 {target}; }}"
            for path, target in self.redirect_to.items())
        ssl = " ssl" if self.tls else ""
        listen = f"listen 127.0.0.1:{self.port}{ssl};"
        if self.ipv6:
            listen += f"\n        listen [::1]:{self.port}{ssl};"
        if self.tls:
            cert, key = self.tls
            listen += (f"\n        ssl_certificate {cert};\n        ssl_certificate_key {key};"
                       "\n        ssl_protocols TLSv1.2 TLSv1.3;")
        conf = f"""{user_line}
worker_processes 1;
pid {d}/nginx.pid;
error_log {d}/error.log warn;
daemon off;
events {{ worker_connections 256; }}
http {{
    types {{
        text/html html htm;
        text/plain txt;
        application/octet-stream bin;
    }}
    default_type application/octet-stream;
    server_tokens off;
    client_body_temp_path {d}/tmp-body;
    proxy_temp_path {d}/tmp-proxy;
    fastcgi_temp_path {d}/tmp-fastcgi;
    uwsgi_temp_path {d}/tmp-uwsgi;
    scgi_temp_path {d}/tmp-scgi;
    log_format rec escape=json '{{"request":"$request","status":"$status",'
        '"authorization":"$http_authorization","range":"$http_range",'
        '"user_agent":"$http_user_agent","referer":"$http_referer",'
        '"host":"$http_host","bytes":"$body_bytes_sent","connection":"$connection"}}';
    access_log {d}/access.log rec;
    server {{
        {listen}
        server_name localhost;
        root {self.docroot};
        location / {{ }}
        location /auth/ {{
            auth_basic "nginx-basic";
            auth_basic_user_file {d}/htpasswd;
        }}
        location ~ ^/r301/(.*)$ {{ return 301 /$1; }}
        location ~ ^/r302/(.*)$ {{ return 302 /$1; }}
        location = /cycle/a {{ return 302 /cycle/b; }}
        location = /cycle/b {{ return 302 /cycle/a; }}
        location ~ ^/chain/(.*)$ {{ return 302 /chain/$1x; }}
{redirects}
{self.extra_locations}
    }}
}}
"""
        path = os.path.join(d, "nginx.conf")
        with open(path, "w") as fh:
            fh.write(conf)
        return [find_binary("nginx", "/usr/sbin/nginx"), "-p", d, "-e", f"{d}/error.log",
                "-c", path]

    def access_log(self):
        return self._read_json_lines(os.path.join(self.dir, "access.log"))


class LighttpdServer(_Server):
    """lighttpd serving DOCROOT, with Digest authentication on /digest/.

    The htdigest file holds DIGEST_USER in DIGEST_REALM with DIGEST_PASSWORD
    (user:realm:md5(user:realm:password)); lighttpd's mod_auth accepts the
    RFC 2069 answers without qop.  /basic/ asks for Basic with the same file.
    access_log() returns the request lines and statuses.
    """

    name = "lighttpd"

    def __init__(self, docroot, extra_config=""):
        super().__init__()
        self.docroot = os.path.abspath(docroot)
        self.extra_config = extra_config
        self.user = DIGEST_USER
        self.password = DIGEST_PASSWORD
        self.realm = DIGEST_REALM

    def _prepare_dir(self):
        ha1 = hashlib.md5(f"{self.user}:{self.realm}:{self.password}".encode()).hexdigest()
        with open(os.path.join(self.dir, "htdigest"), "w") as fh:
            fh.write(f"{self.user}:{self.realm}:{ha1}\n")

    def _configure(self):
        d = self.dir
        conf = f"""server.document-root = "{self.docroot}"
server.bind = "127.0.0.1"
server.port = {self.port}
server.pid-file = "{d}/lighttpd.pid"
server.errorlog = "{d}/error.log"
server.modules = ("mod_auth", "mod_authn_file", "mod_accesslog")
accesslog.filename = "{d}/access.log"
accesslog.format = "%r|%>s|%{{Authorization}}i"
mimetype.assign = (".html" => "text/html", ".txt" => "text/plain", "" => "application/octet-stream")
auth.backend = "htdigest"
auth.backend.htdigest.userfile = "{d}/htdigest"
auth.require = (
    "/digest/" => ("method" => "digest", "realm" => "{self.realm}", "require" => "valid-user"),
    "/basic/" => ("method" => "basic", "realm" => "{self.realm}", "require" => "valid-user"),
)
{self.extra_config}
"""
        path = os.path.join(d, "lighttpd.conf")
        with open(path, "w") as fh:
            fh.write(conf)
        return [find_binary("lighttpd", "/usr/sbin/lighttpd"), "-D", "-f", path]

    def access_log(self):
        records = []
        try:
            with open(os.path.join(self.dir, "access.log"), errors="replace") as fh:
                for line in fh:
                    request, _, rest = line.rstrip("\n").partition("|")
                    status, _, authorization = rest.partition("|")
                    records.append({"request": request, "status": status,
                                    "authorization": "" if authorization == "-" else authorization})
        except FileNotFoundError:
            pass
        return records


class SquidServer(_Server):
    """squid as an HTTP proxy for clients on 127.0.0.1, caching nothing.

    With auth=True it asks for proxy Basic authentication (PROXY_USER /
    PROXY_PASSWORD, checked by squid's basic_ncsa_auth helper against an
    htpasswd file).  access_log() returns, per request, the method, the URL
    as the client asked for it, the status and the authenticated user.
    """

    name = "squid"

    def __init__(self, auth=False):
        super().__init__()
        self.auth = auth
        self.user = PROXY_USER
        self.password = PROXY_PASSWORD

    def _prepare_dir(self):
        with open(os.path.join(self.dir, "htpasswd"), "w") as fh:
            fh.write(f"{self.user}:{apr1_hash(self.password)}\n")
        os.mkdir(os.path.join(self.dir, "logs"))
        if running_as_root():
            # squid refuses to work as root; its effective user must be able
            # to write the logs and read the password file.
            owner = pwd.getpwnam("proxy")
            os.chmod(self.dir, 0o755)
            for f in ("logs", "htpasswd"):
                os.chown(os.path.join(self.dir, f), owner.pw_uid, owner.pw_gid)
            os.chown(self.dir, owner.pw_uid, owner.pw_gid)

    def _configure(self):
        d = self.dir
        lines = [
            f"http_port 127.0.0.1:{self.port}",
            f"pid_filename {d}/logs/squid.pid",
            f"cache_log {d}/logs/cache.log",
            "logformat rec %rm %ru %>Hs %un",
            f"access_log stdio:{d}/logs/access.log rec",
            "buffered_logs off",
            "cache_store_log none",
            f"coredump_dir {d}/logs",
            "cache deny all",
            "cache_mem 8 MB",
            "shutdown_lifetime 0 seconds",
            "forwarded_for delete",
            "via off",
            "visible_hostname vorn-test-proxy",
            "httpd_suppress_version_string on",
            "pinger_enable off",
            "acl localnet src 127.0.0.0/8",
        ]
        if running_as_root():
            lines.append("cache_effective_user proxy")
        if self.auth:
            helper = find_binary("basic_ncsa_auth", "/usr/lib/squid/basic_ncsa_auth")
            lines += [
                f"auth_param basic program {helper} {d}/htpasswd",
                "auth_param basic children 2 startup=1",
                "auth_param basic realm squid-proxy",
                "acl authed proxy_auth REQUIRED",
                "http_access allow localnet authed",
            ]
        else:
            lines.append("http_access allow localnet")
        lines.append("http_access deny all")
        path = os.path.join(d, "squid.conf")
        with open(path, "w") as fh:
            fh.write("\n".join(l for l in lines if l) + "\n")
        if running_as_root():
            os.chmod(path, 0o644)
        return [find_binary("squid", "/usr/sbin/squid"), "-N", "-f", path]

    def proxy_url(self):
        return f"http://127.0.0.1:{self.port}/"

    def access_log(self):
        records = []
        try:
            with open(os.path.join(self.dir, "logs", "access.log"), errors="replace") as fh:
                for line in fh:
                    parts = line.split()
                    # The readiness probe leaves a record with no method.
                    if len(parts) >= 4 and parts[0] != "-":
                        records.append({"method": parts[0], "url": parts[1],
                                        "status": parts[2],
                                        "user": "" if parts[3] == "-" else parts[3]})
        except FileNotFoundError:
            pass
        return records


def basic_authorization(user, password):
    """The Authorization value a Basic client sends for USER and PASSWORD."""
    token = base64.b64encode(f"{user}:{password}".encode()).decode()
    return f"Basic {token}"


def write_tree(root, files):
    """Write FILES ({relpath: bytes}) below ROOT, making the directories they need."""
    for rel, data in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as fh:
            fh.write(data)


def age_tree(root, mtime):
    """Give every file, directory and symbolic link below ROOT the modification time MTIME."""
    for dirpath, dirnames, filenames in os.walk(root, topdown=False):
        for name in filenames + dirnames:
            os.utime(os.path.join(dirpath, name), (mtime, mtime), follow_symlinks=False)


def ftp_sample_tree(root, large_size=8 << 20, mtime=1_000_000_000):
    """Fill ROOT with the tree the FTP tests serve; return {relpath: bytes} of its files.

    pub/readme.txt                 a small text file
    pub/name with spaces.txt       a name with spaces
    pub/tool.sh                    an executable (mode 0755)
    pub/large.bin                  LARGE_SIZE random bytes, for continuation
    pub/sub/notes.txt, pub/sub/deep/leaf.txt   subdirectories two levels down
    pub/empty/                     an empty directory
    pub/latest -> readme.txt       a symbolic link (not in the returned map)
    Every file, directory and the link carry MTIME.
    """
    import random
    files = {
        "pub/readme.txt": b"Read me first.\n",
        "pub/name with spaces.txt": b"spaces in the name\n",
        "pub/tool.sh": b"#!/bin/sh\necho tool\n",
        "pub/large.bin": random.Random(8).randbytes(large_size),
        "pub/sub/notes.txt": b"notes\n" * 100,
        "pub/sub/deep/leaf.txt": b"a leaf\n",
    }
    write_tree(root, files)
    os.chmod(os.path.join(root, "pub/tool.sh"), 0o755)
    os.makedirs(os.path.join(root, "pub/empty"), exist_ok=True)
    os.symlink("readme.txt", os.path.join(root, "pub/latest"))
    age_tree(root, mtime)
    return files


def _open_to(path, uid):
    """Let UID reach PATH: search rights on its directories, read rights on what is below.

    Only used when the tests run as root and the server as nobody; the trees are the
    tests' own temporary directories.
    """
    path = os.path.abspath(path)
    for dirpath, dirnames, filenames in os.walk(path):
        os.chmod(dirpath, os.stat(dirpath).st_mode | 0o755)
        for f in filenames:
            full = os.path.join(dirpath, f)
            if not os.path.islink(full):
                os.chmod(full, os.stat(full).st_mode | 0o444)
    parent = os.path.dirname(path)
    while parent != "/":
        st = os.stat(parent)
        if not st.st_mode & 0o001:
            os.chmod(parent, st.st_mode | 0o711)
        parent = os.path.dirname(parent)


class ProftpdServer(_Server):
    """proftpd on a free 127.0.0.1 port, unprivileged, with a generated configuration.

    ANON_ROOT is the anonymous area: users "anonymous" and "ftp" log in there with any
    password.  USER_HOME (not "/") is the home of FTP_USER with FTP_PASSWORD.  Both are
    entries of a generated AuthUserFile: no system account is made or used.  Without root
    there is no chroot, so PWD reports the real directory and both homes are not "/".
    Passive data connections use a range of PASSIVE_PORTS ports; active mode works too.
    EXTRA_CONFIG is added to the configuration ("TransferRate RETR 300" slows downloads to
    300 KB/s, say).

    The server runs as the current user, or as nobody when the tests run as root (the
    served trees are then opened to it).  command_log() returns every command of every
    session as proftpd's ExtendedLog recorded it: dicts with "command", "code", "user"
    and "argument" (a PASS argument shows as "(hidden)").
    """

    name = "proftpd"
    passive_ports = 20

    def __init__(self, anon_root, user_home=None, extra_config=""):
        super().__init__()
        self.extra_config = extra_config
        self.anon_root = os.path.abspath(anon_root)
        self.user_home = os.path.abspath(user_home) if user_home else None
        self.user = FTP_USER
        self.password = FTP_PASSWORD
        if running_as_root():
            account = pwd.getpwnam("nobody")
            self.uid, self.gid = account.pw_uid, account.pw_gid
        else:
            self.uid, self.gid = os.getuid(), os.getgid()
        self.run_user = pwd.getpwuid(self.uid).pw_name
        self.run_group = grp.getgrgid(self.gid).gr_name

    def url(self, path="/", user=None, password=None, host="127.0.0.1"):
        if not path.startswith("/"):
            path = "/" + path
        cred = ""
        if user is not None:
            cred = user + (f":{password}" if password is not None else "") + "@"
        return f"ftp://{cred}{host}:{self.port}{path}"

    def _popen_options(self):
        if running_as_root():
            return {"user": self.uid, "group": self.gid, "extra_groups": []}
        return {}

    def _prepare_dir(self):
        d = self.dir
        hashed = subprocess.run(["openssl", "passwd", "-6", self.password], check=True,
                                capture_output=True, text=True).stdout.strip()
        entries = [f"anonymous::{self.uid}:{self.gid}::{self.anon_root}:/bin/sh",
                   f"ftp::{self.uid}:{self.gid}::{self.anon_root}:/bin/sh"]
        if self.user_home:
            entries.append(f"{self.user}:{hashed}:{self.uid}:{self.gid}::{self.user_home}:/bin/sh")
        for name, text in (("passwd", "\n".join(entries) + "\n"),
                           ("group", f"ftpusers:x:{self.gid}:\n")):
            path = os.path.join(d, name)
            with open(path, "w") as fh:
                fh.write(text)
            # proftpd refuses an AuthUserFile that others can read.
            os.chmod(path, 0o600)
        if running_as_root():
            for root in filter(None, (self.anon_root, self.user_home)):
                _open_to(root, self.uid)
            # The server writes its logs here and must read the password file, which no
            # one else may read.
            for dirpath, dirnames, filenames in os.walk(d):
                for name in dirnames + filenames + ["."]:
                    os.chown(os.path.join(dirpath, name), self.uid, self.gid)

    def _passive_range(self):
        """A run of free ports for passive data connections."""
        import random
        rng = random.Random()
        for _ in range(50):
            base = rng.randrange(20000, 60000 - self.passive_ports)
            ok = True
            for port in range(base, base + self.passive_ports):
                with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
                    try:
                        s.bind(("127.0.0.1", port))
                    except OSError:
                        ok = False
                        break
            if ok:
                return base, base + self.passive_ports - 1
        raise RuntimeError("no free passive port range")

    def _configure(self):
        d = self.dir
        low, high = self._passive_range()
        conf = f"""ServerName "vorn test ftp"
ServerType standalone
DefaultServer on
DefaultAddress 127.0.0.1
SocketBindTight on
Port {self.port}
UseIPv6 off
User {self.run_user}
Group {self.run_group}
PidFile {d}/proftpd.pid
ScoreboardFile {d}/proftpd.scoreboard
SystemLog {d}/system.log
TransferLog none
WtmpLog off
UseReverseDNS off
DelayEngine off
CapabilitiesEngine off
ControlsEngine off
AuthOrder mod_auth_file.c
AuthUserFile {d}/passwd
AuthGroupFile {d}/group
AllowEmptyPasswords on
RequireValidShell off
PassivePorts {low} {high}
TimesGMT on
Umask 022
MaxInstances 100
TimeoutIdle 120
LogFormat commands "%m %s %u %J"
ExtendedLog {d}/commands.log ALL commands
{self.extra_config}
"""
        path = os.path.join(d, "proftpd.conf")
        with open(path, "w") as fh:
            fh.write(conf)
        if running_as_root():
            os.chown(path, self.uid, self.gid)
        return [find_binary("proftpd", "/usr/sbin/proftpd"), "-n", "-q", "-c", path]

    def command_log(self):
        records = []
        try:
            with open(os.path.join(self.dir, "commands.log"), errors="replace") as fh:
                for line in fh:
                    parts = line.rstrip("\n").split(" ", 3)
                    if len(parts) >= 3:
                        records.append({"command": parts[0], "code": parts[1], "user": parts[2],
                                        "argument": parts[3] if len(parts) > 3 else ""})
        except FileNotFoundError:
            pass
        return records

    def wait_commands(self, predicate, timeout=10.0):
        """The command log once PREDICATE(records) holds (sessions log as they end)."""
        deadline = time.monotonic() + timeout
        records = self.command_log()
        while not predicate(records) and time.monotonic() < deadline:
            time.sleep(0.1)
            records = self.command_log()
        return records


class TestPKI:
    """A certificate authority of the tests and the server certificates it signed.

    Made with openssl in a fresh directory: ca.crt (the authority; also linked under its
    hash in ca-dir/ for --ca-directory) and, each with its key, the server certificates
      good          for localhost, 127.0.0.1 and ::1
      wrong-host    for wrong-host.invalid only
      expired       like good, but its time ran out a day ago
      self-signed   like good, signed by itself instead of the authority
    cert(name) gives the (certificate, key) pair for NginxServer(tls=...).
    """

    SANS = "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1"

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="vorn-pki-")
        try:
            self._make()
        except BaseException:
            self.remove()
            raise

    def _openssl(self, *args):
        subprocess.run(["openssl", *args], cwd=self.dir, check=True, capture_output=True)

    def _key_and_request(self, name, cn):
        self._openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                      "-keyout", f"{name}.key", "-out", f"{name}.csr", "-subj", f"/CN={cn}")

    def _sign(self, name, sans, days):
        with open(os.path.join(self.dir, f"{name}.ext"), "w") as fh:
            fh.write(sans + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
        self._openssl("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                      "-CAcreateserial", "-out", f"{name}.crt", "-days", str(days),
                      "-extfile", f"{name}.ext")

    def _make(self):
        self._openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                      "-nodes", "-keyout", "ca.key", "-out", "ca.crt", "-days", "30",
                      "-subj", "/CN=Vorn Test CA",
                      "-addext", "basicConstraints=critical,CA:TRUE",
                      "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        for name, cn in (("good", "localhost"), ("wrong-host", "wrong-host.invalid"),
                         ("expired", "localhost")):
            self._key_and_request(name, cn)
        self._sign("good", self.SANS, 30)
        self._sign("wrong-host", "subjectAltName=DNS:wrong-host.invalid", 30)
        # A negative count of days puts the end of validity before its start: expired now.
        self._sign("expired", self.SANS, -1)
        self._openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                      "-nodes", "-keyout", "self-signed.key", "-out", "self-signed.crt",
                      "-days", "30", "-subj", "/CN=localhost", "-addext", self.SANS)
        os.mkdir(os.path.join(self.dir, "ca-dir"))
        shutil.copy(os.path.join(self.dir, "ca.crt"), os.path.join(self.dir, "ca-dir", "ca.pem"))
        self._openssl("rehash", "ca-dir")
        if running_as_root():
            # nginx workers run as the invoking user (see NginxServer) and read the keys.
            os.chmod(self.dir, 0o755)

    @property
    def ca_file(self):
        return os.path.join(self.dir, "ca.crt")

    @property
    def ca_dir(self):
        return os.path.join(self.dir, "ca-dir")

    def cert(self, name):
        return (os.path.join(self.dir, f"{name}.crt"), os.path.join(self.dir, f"{name}.key"))

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)
